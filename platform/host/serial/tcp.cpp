/*
 * Carries a serial line over one TCP connection at a time, as the accepting or the connecting
 * side. Both bridges run a loop that obtains a socket, turns presence on, hands the socket to
 * pump(), and turns presence off when pump() returns. An end other than Stopped leads back to
 * accepting or to a delayed reconnect. The free functions underneath make non-blocking sockets and
 * try the resolved addresses in order until one works.
 */
#include "platform/host/serial/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace pc::host {

namespace {

// A lasting connection resets the back-off of the client.
constexpr auto LASTING_CONNECTION = std::chrono::seconds(2);
// Applies to each address, not to the whole attempt: a name with three silent addresses can take
// about 9 s.
constexpr int CONNECT_TIMEOUT_MS = 3000;

struct AddrInfo {
    addrinfo* list = nullptr;
    ~AddrInfo() {
        // Runs on each return path of the callers, so the address list lives exactly as long as
        // the loop that walks it.
        if (list) ::freeaddrinfo(list);
    }
};

// Resolves host:port; returns 0 or a getaddrinfo error code.
int resolve(const std::string& host, uint16_t port, bool passive, AddrInfo& out) {
    addrinfo hints{};
    // Asks for IPv4 and IPv6 alike, which is why the callers loop over a list and read ports by
    // family.
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type, and the callers
    // would try it repeatedly.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    const std::string service = std::to_string(port);
    return ::getaddrinfo(host.c_str(), service.c_str(), &hints, &out.list);
}

void tuneConnection(int fd) {
    // Each byte of a serial line is worth sending at once (an XMODEM ACK is one byte).
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

std::string joinHostPort(const std::string& host, uint16_t port) {
    // A colon in the host can only mean an IPv6 literal: "::1" and 23 give "[::1]:23", where
    // "::1:23" would read as another address.
    if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
    return host + ":" + std::to_string(port);
}

Fd listenTcp(const std::string& address, uint16_t port, uint16_t& boundPort, std::string& error) {
    AddrInfo info;
    if (const int rc = resolve(address, port, true, info); rc != 0) {
        error = "cannot listen on " + joinHostPort(address, port) + ": " + ::gai_strerror(rc);
        return Fd();
    }
    // Keeps the reason of the last address that failed, since later calls may overwrite errno;
    // that is the one reported when none works.
    int lastErrno = 0;
    for (addrinfo* a = info.list; a; a = a->ai_next) {
        Fd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            lastErrno = errno;
            continue;
        }
        // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT.
        const int one = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // listen() runs only if bind() succeeded, so errno belongs to whichever call failed.
        if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd.get(), 1) != 0) {
            lastErrno = errno;
            continue;
        }
        // With port 0 the kernel chooses at bind time, so the real port has to be read back from
        // the socket. The storage type is large enough for either family.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
            const uint16_t p = bound.ss_family == AF_INET6
                                   ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
            // The port is in network byte order: bytes 0x17 0x70 become 6000.
            boundPort = ntohs(p);
        }
        error.clear();
        return fd;
    }
    error = "cannot listen on " + joinHostPort(address, port) + ": " + std::strerror(lastErrno);
    return Fd();
}

Fd acceptTcp(int listener) {
    // On Linux an accepted socket doesn't inherit the listener's non-blocking mode, so the flags
    // are given again. On failure nothing else runs here, which leaves errno intact for the check
    // in TcpListenBridge::run().
    Fd client(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (client) tuneConnection(client.get());
    return client;
}

TcpConnection connectTcp(const std::string& host, uint16_t port,
                         const std::function<int(int)>& wait) {
    using Failure = TcpConnection::Failure;
    TcpConnection result;
    AddrInfo info;
    if (resolve(host, port, false, info) != 0) {
        result.failure = Failure::NotFound;
        return result;
    }
    // Failures are gathered over all addresses, because the result has room for one reason only.
    bool refused = false;
    bool unreachable = false;
    for (addrinfo* a = info.list; a; a = a->ai_next) {
        Fd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) continue;
        int error = 0;
        if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            // The usual outcome on a non-blocking socket: the handshake goes on in the background.
            // Any other errno is already the final result for this address.
            if (error == EINPROGRESS) {
                const int ev = wait(fd.get());
                if (ev < 0) break;
                if (ev == 0) continue;
                // The end of the wait says that the attempt is over, not that it succeeded.
                // SO_ERROR gives the outcome and overwrites `error`, with 0 for a connection made.
                socklen_t length = sizeof error;
                if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
                    error = errno;
                }
            }
        }
        // A retried connection to a local port with no listener may come back connected to
        // itself; the machine would then hear its own output as a peer.
        if (error == 0 && connectedToItself(fd.get())) error = ECONNREFUSED;
        if (error == 0) {
            tuneConnection(fd.get());
            result.fd = std::move(fd);
            result.failure = Failure::None;
            return result;
        }
        refused = refused || error == ECONNREFUSED;
        unreachable = unreachable || error == ENETUNREACH || error == EHOSTUNREACH;
    }
    // One refusal outweighs the rest: if the IPv6 address is unreachable and the IPv4 one refuses,
    // the result is Refused. This also holds when `wait` gave up after an earlier refusal.
    result.failure = refused       ? Failure::Refused
                     : unreachable ? Failure::Unreachable
                                   : Failure::Other;
    return result;
}

bool connectedToItself(int fd) {
    sockaddr_storage self{}, peer{};
    socklen_t selfLength = sizeof self, peerLength = sizeof peer;
    // getpeername() fails on a socket that isn't connected, which therefore counts as not
    // connected to itself.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) {
        return false;
    }
    if (self.ss_family != peer.ss_family) return false;
    if (self.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(self);
        const auto& b = reinterpret_cast<const sockaddr_in&>(peer);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (self.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(self);
        const auto& b = reinterpret_cast<const sockaddr_in6&>(peer);
        return a.sin6_port == b.sin6_port &&
               std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

// --- Server.

TcpListenBridge::TcpListenBridge(HostIo& host, std::string address, uint16_t port,
                                 std::string& error)
    : HostStream(host), address_(std::move(address)), port_(port) {
    // Binds before start(), so that the caller gets the first error and run() finds listener_
    // already settled.
    error = bind();
    start();
}

TcpListenBridge::~TcpListenBridge() {
    // Has to happen here and not in a base destructor: run() uses this class's members, which are
    // gone by then.
    stop();
}

std::string TcpListenBridge::hostName() const {
    // Until a bind succeeds boundPort_ is 0, and the port asked for is shown instead.
    return joinHostPort(address_, boundPort_.load() ? boundPort_.load() : port_);
}

std::string TcpListenBridge::bind() {
    std::string error;
    uint16_t bound = 0;
    listener_ = listenTcp(address_, port_, bound, error);
    if (listener_) boundPort_.store(bound);
    return error;
}

void TcpListenBridge::run() {
    while (!stopping()) {
        if (!listener_) {
            if (!pause(RETRY_BIND_MS)) return;
            // The error is dropped; the constructor has handed out the first one, and a failure
            // just leaves listener_ empty for the next round.
            bind();
            continue;
        }
        // No time limit is needed, since nothing is due until a client arrives or the bridge is
        // stopped.
        const int ev = waitFor(listener_.get(), POLLIN, -1);
        if (ev < 0) return;
        if (ev == 0) continue;
        Fd client = acceptTcp(listener_.get());
        if (!client) {
            // A resource shortage (no descriptors) is not worth a busy loop.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && !pause(100)) return;
            continue;
        }
        PumpHooks hooks;
        hooks.socket = true;
        // The listener is watched during the pump too; otherwise a second client would sit in the
        // backlog, seemingly connected.
        hooks.otherFd = listener_.get();
        hooks.otherReady = [this] {
            // One client at a time: a second one is closed at once.
            Fd extra(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        };
        setPresent(true);
        const PumpEnd end = pump(client.get(), hooks);
        setPresent(false);
        if (end == PumpEnd::Stopped) return;
    }
}

// --- Client.

TcpClientBridge::TcpClientBridge(HostIo& host, std::string address, uint16_t port)
    : HostStream(host), address_(std::move(address)), port_(port) {
    start();
}

TcpClientBridge::~TcpClientBridge() {
    stop();
}

std::string TcpClientBridge::hostName() const {
    return joinHostPort(address_, port_);
}

Fd TcpClientBridge::connect() {
    // The failure reason is dropped, as run() treats all failures alike and tries again.
    return connectTcp(address_, port_,
                      [this](int fd) { return waitFor(fd, POLLOUT, CONNECT_TIMEOUT_MS); })
        .fd;
}

void TcpClientBridge::run() {
    int backoff = FIRST_RETRY_MS;
    while (!stopping()) {
        Fd fd = connect();
        if (fd) {
            const auto began = std::chrono::steady_clock::now();
            setPresent(true);
            PumpHooks hooks;
            hooks.socket = true;
            const PumpEnd end = pump(fd.get(), hooks);
            setPresent(false);
            if (end == PumpEnd::Stopped) return;
            // Judged by duration, so a server that accepts and hangs up at once still meets
            // growing delays.
            if (std::chrono::steady_clock::now() - began >= LASTING_CONNECTION) {
                backoff = FIRST_RETRY_MS;
            }
        }
        if (!pause(backoff)) return;
        // Successive waits are 100, 200, 400, 800, 1600, 3200 and then 5000 ms.
        backoff = std::min(backoff * 2, LAST_RETRY_MS);
    }
}

}  // namespace pc::host
