// Serial lines on raw TCP: every byte the UART sends is a byte on the connection and back, no
// protocol around them.
//
// TcpListenBridge: a server (HOST 127.0.0.1 unless given; port 0 picks a free port). One
// client at a time: a client that connects while another is served is closed at once, so it
// sees the refusal instead of hanging. CTS, DSR and DCD are on while a client is connected.
// An address that cannot be bound is reported at start and tried again every second.
//
// TcpClientBridge: connects to HOST:PORT, and again whenever the connection ends or cannot be
// made, waiting 0.1 s, then twice as long each time up to 5 s (back to 0.1 s after a
// connection that lasted). The modem inputs are on while connected.
#pragma once

#include <functional>
#include <string>

#include "platform/host/serial/stream.h"

namespace pc::host {

class TcpListenBridge : public HostStream {
  public:
    static constexpr int RETRY_BIND_MS = 1000;

    // Starts the server. When the address cannot be bound yet, `error` says why; the bridge
    // is returned all the same and keeps trying.
    TcpListenBridge(HostIo& host, std::string address, uint16_t port, std::string& error);
    ~TcpListenBridge() override;

    // "ADDRESS:PORT" as bound (the port chosen when 0 was asked for).
    std::string hostName() const override;
    uint16_t port() const { return boundPort_; }

  private:
    std::string bind();
    void run() override;

    std::string address_;
    uint16_t port_;
    std::atomic<uint16_t> boundPort_{0};
    Fd listener_;
};

class TcpClientBridge : public HostStream {
  public:
    static constexpr int FIRST_RETRY_MS = 100;
    static constexpr int LAST_RETRY_MS = 5000;

    TcpClientBridge(HostIo& host, std::string address, uint16_t port);
    ~TcpClientBridge() override;

    std::string hostName() const override;

  private:
    Fd connect();
    void run() override;

    std::string address_;
    uint16_t port_;
};

// "HOST:PORT", with brackets around an IPv6 address.
std::string joinHostPort(const std::string& host, uint16_t port);

// A non-blocking listening socket on `address`:`port` (port 0: a free one), backlog 1. On
// success `boundPort` is the port taken; otherwise the Fd is empty and `error` says why.
Fd listenTcp(const std::string& address, uint16_t port, uint16_t& boundPort, std::string& error);
// A client waiting on `listener`, non-blocking and tuned for a serial line; empty if none.
Fd acceptTcp(int listener);

// A connection to `host`:`port`, made without blocking: each address in turn is connected
// non-blocking, and `wait(fd)` waits for the attempt in progress on `fd` (more than 0: it
// ended, look at its result; 0: give this address up; less than 0: give up altogether).
struct TcpConnection {
    enum class Failure {
        None,         // connected
        NotFound,     // the name did not resolve
        Refused,      // every address answered, none accepted (a busy line)
        Unreachable,  // no route to the host or its network
        Other,        // anything else, or `wait` gave up
    };
    Fd fd;
    Failure failure = Failure::None;
};
TcpConnection connectTcp(const std::string& host, uint16_t port,
                         const std::function<int(int)>& wait);

// Whether the connected socket `fd` reached itself: a connection to a port of this host on
// which nothing listens can, when the kernel happens to pick that same port as the socket's
// own (TCP's simultaneous open), succeed with no peer at all. `connectTcp` counts it refused.
bool connectedToItself(int fd);

}  // namespace pc::host
