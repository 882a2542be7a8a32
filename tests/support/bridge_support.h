// Helpers for the host bridge tests: peer processes, waiting on the machine's host queue with
// a bound, test data.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/serial/stream.h"
#include "platform/host/serial/tcp.h"
#include "platform/machine/machine.h"

namespace pc::host::test {

// Real time allowed for anything a host peer does in these tests; a bridge that never
// delivers fails instead of hanging.
constexpr auto PEER_DEADLINE = std::chrono::seconds(20);

// Runs the machine's host work (what the bridges post) until `done` holds or the deadline.
inline bool serviceUntil(Machine& m, const std::function<bool()>& done,
                         std::chrono::steady_clock::duration limit = PEER_DEADLINE) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        m.host().dispatch(5 * MSEC);
    }
    return true;
}

// Takes `count` characters from a stream (bounded in time).
inline std::vector<uint8_t> readBytes(Machine& m, HostStream& s, std::size_t count) {
    std::vector<uint8_t> got;
    serviceUntil(m, [&] {
        LineChar c;
        while (got.size() < count && s.read(c)) got.push_back(c.data);
        return got.size() >= count;
    });
    return got;
}

inline void writeBytes(HostStream& s, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) s.write(b);
}

// Bytes that show loss, duplication and reordering (every value occurs).
inline std::vector<uint8_t> pattern(std::size_t count, uint32_t seed = 1) {
    std::vector<uint8_t> out(count);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// A forked peer process. The body runs in the child, which may use only async-signal-safe
// calls (open, read, write, close, execv, _exit ...): the parent has threads.
class Child {
  public:
    explicit Child(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(body());
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the child's end (bounded: killed at the deadline); its exit status, or -1.
    int wait() {
        const auto end = std::chrono::steady_clock::now() + PEER_DEADLINE;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 || std::chrono::steady_clock::now() >= end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                reaped_ = true;
                return -1;
            }
            ::usleep(1000);
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        reaped_ = true;
        return false;
    }
    void kill() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// In a child: writes all of `data` to `fd`; false on an error.
inline bool writeAll(int fd, const uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// In a child: reads exactly `count` bytes; false on EOF or an error.
inline bool readAll(int fd, uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::read(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// A peer process that opens a pty's slave and copies everything it reads back to it (cat on
// the slave).
inline std::unique_ptr<Child> echoPeer(const std::string& slave) {
    return std::make_unique<Child>([path = slave.c_str()] {
        const int fd = ::open(path, O_RDWR | O_NOCTTY);
        if (fd < 0) return 10;
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        char cat[] = "cat";
        char* args[] = {cat, nullptr};
        ::execvp("cat", args);
        return 11;
    });
}

// --- Loopback sockets of the test itself: the peers of the TCP bridges and the modem.

inline Fd connectTo(uint16_t port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fd();
    // Retried against a port nobody listens on yet, a connection may reach itself.
    if (pc::host::connectedToItself(fd.get())) return Fd();
    return fd;
}

// A listening socket on 127.0.0.1 (`port` 0: a free one, set on return).
inline Fd listenOn(uint16_t& port, int backlog = 4) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(fd.get(), backlog) != 0) {
        return Fd();
    }
    socklen_t length = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &length);
    port = ntohs(a.sin_port);
    return fd;
}

// Waits (bounded) for a connection on `listener`.
inline Fd acceptOne(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return Fd();
    return Fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

// Reads exactly `count` bytes from a socket (bounded by a receive time-out).
inline std::vector<uint8_t> receive(int fd, std::size_t count) {
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> got(count);
    if (!readAll(fd, got.data(), count)) got.clear();
    return got;
}

inline bool sendAll(int fd, const std::vector<uint8_t>& data) {
    return writeAll(fd, data.data(), data.size());
}

// What arrives on a socket until `quietMs` pass without a byte (or its end, or an error).
inline std::vector<uint8_t> receiveWhileComing(int fd, int quietMs) {
    std::vector<uint8_t> got;
    uint8_t buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, quietMs) != 1) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// True when the peer of `fd` has closed (the next read finds the end), within `ms`.
inline bool closedByPeer(int fd, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return true;
    }
    return false;
}

}  // namespace pc::host::test
