#include "platform/host/serial/modem_link.h"

#include <poll.h>

#include <cerrno>
#include <limits>

namespace pc::host {

namespace {
// The pump's tick runs after each wake-up (a request) and otherwise practically never.
constexpr int TICK_ONLY_WHEN_WOKEN = std::numeric_limits<int>::max();
}  // namespace

ModemLink::ModemLink(HostIo& host, const Options& options, std::string& error)
    : HostStream(host), options_(options) {
    if (options_.listen) error = bind();
    start();
}

ModemLink::~ModemLink() {
    stop();
}

std::string ModemLink::hostName() const {
    if (!options_.listen) return {};
    const uint16_t bound = boundPort_.load();
    return joinHostPort(options_.listenHost, bound ? bound : options_.listenPort);
}

std::string ModemLink::bind() {
    std::string error;
    uint16_t bound = 0;
    listener_ = listenTcp(options_.listenHost, options_.listenPort, bound, error);
    if (listener_) boundPort_.store(bound);
    return error;
}

// --- Machine thread.

uint64_t ModemLink::dial(const DialTarget& target) {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        request_ = Request{true, target};
        asked_ = true;
    }
    wake();
    return generation_;
}

uint64_t ModemLink::hangUp() {
    {
        std::lock_guard lock(mutex_);
        ++generation_;
        request_ = Request{};
        asked_ = true;
    }
    wake();
    return generation_;
}

void ModemLink::send(uint8_t byte) {
    if (!telnetOn_.load()) {
        write(byte);
        return;
    }
    uint8_t escaped[2];
    std::size_t n = 0;
    escaped[n++] = byte;
    if (byte == Telnet::IAC) {
        escaped[n++] = Telnet::IAC;
    } else if (byte == Telnet::CR && !binaryOut_.load()) {
        escaped[n++] = Telnet::NUL;
    }
    write(escaped, n);
}

// --- I/O thread.

bool ModemLink::current(uint64_t gen) {
    std::lock_guard lock(mutex_);
    return !asked_ && generation_ == gen;
}

void ModemLink::report(Event event, uint64_t gen) {
    post([this, event, gen] {
        if (events_) events_(event, gen);
    });
}

void ModemLink::closeCaller() {
    // A busy line: the caller is closed at once and sees the end of the stream.
    Fd extra = acceptTcp(listener_.get());
}

TcpConnection ModemLink::connect(const DialTarget& target, uint64_t gen) {
    return connectTcp(target.host, target.port, [this, gen](int fd) {
        for (;;) {
            const int ev = waitFor(fd, POLLOUT, -1);
            if (ev != 0) return ev;
            if (!current(gen)) return -1;  // abandoned: hung up, or dialled anew
        }
    });
}

void ModemLink::takeInput(const uint8_t* bytes, std::size_t count) {
    if (!decided_) {
        // Auto: the far end's first two bytes decide whether the call speaks telnet.
        firstBytes_.insert(firstBytes_.end(), bytes, bytes + count);
        if (firstBytes_[0] == Telnet::IAC && firstBytes_.size() < 2) return;
        decided_ = true;
        const bool on =
            firstBytes_.size() >= 2 && Telnet::startsCommand(firstBytes_[0], firstBytes_[1]);
        telnetOn_.store(on);
        std::vector<uint8_t> first;
        first.swap(firstBytes_);
        takeInput(first.data(), first.size());
        if (on) {
            reply_.clear();
            telnet_.start(reply_);
            if (!reply_.empty()) write(reply_.data(), reply_.size());
            binaryOut_.store(telnet_.binaryOut());
        }
        return;
    }
    if (!telnetOn_.load()) {
        pushInput(bytes, count);
        return;
    }
    data_.clear();
    reply_.clear();
    telnet_.decode(bytes, count, data_, reply_);
    if (!reply_.empty()) write(reply_.data(), reply_.size());
    binaryOut_.store(telnet_.binaryOut());
    pushInput(data_.data(), data_.size());
}

bool ModemLink::carry(int fd, uint64_t gen, bool incoming) {
    discard(true, true);  // nothing of an earlier call reaches this one
    telnet_ = Telnet{};
    firstBytes_.clear();
    decided_ = options_.telnet != TelnetMode::Auto;
    telnetOn_.store(options_.telnet == TelnetMode::On);
    binaryOut_.store(false);
    if (options_.telnet == TelnetMode::On) {
        reply_.clear();
        telnet_.start(reply_);
        write(reply_.data(), reply_.size());
    }
    report(incoming ? Event::Ringing : Event::Connected, gen);

    PumpHooks hooks;
    hooks.socket = true;
    hooks.input = [this](const uint8_t* bytes, std::size_t count) { takeInput(bytes, count); };
    if (listener_) {
        hooks.otherFd = listener_.get();
        hooks.otherReady = [this] { closeCaller(); };
    }
    hooks.tickMs = TICK_ONLY_WHEN_WOKEN;
    hooks.tick = [this, gen] { return current(gen); };
    const PumpEnd end = pump(fd, hooks);
    // A lone first byte 0xFF that was still deciding is data after all.
    if (!decided_ && !firstBytes_.empty()) pushInput(firstBytes_.data(), firstBytes_.size());
    telnetOn_.store(false);
    if (end == PumpEnd::Stopped) return false;  // the program ends: output may still drain
    // The call is over: what waits to go out has no one to go to. What came in stays while
    // the modem delivers it (a far end's last words before it hung up).
    const bool farEnded = current(gen);
    discard(!farEnded, true);
    return farEnded;
}

void ModemLink::run() {
    bool awaitingHangUp = false;  // the far end ended a call the modem has not hung up yet
    while (!stopping()) {
        Request request;
        uint64_t gen = 0;
        bool asked = false;
        {
            std::lock_guard lock(mutex_);
            asked = asked_;
            asked_ = false;
            request = request_;
            request_ = Request{};
            gen = generation_;
        }
        if (asked) awaitingHangUp = false;
        if (request.dial) {
            TcpConnection c = connect(request.target, gen);
            if (stopping()) return;
            if (!c.fd) {
                if (!current(gen)) continue;  // abandoned: the modem has moved on
                using Failure = TcpConnection::Failure;
                report(c.failure == Failure::Refused ? Event::Busy
                       : c.failure == Failure::NotFound || c.failure == Failure::Unreachable
                           ? Event::NotFound
                           : Event::Failed,
                       gen);
                continue;
            }
            if (carry(c.fd.get(), gen, false)) {
                report(Event::Ended, gen);
                awaitingHangUp = true;
            }
            continue;
        }
        if (!listener_) {
            if (options_.listen) {
                if (!pause(RETRY_BIND_MS)) return;
                bind();
            } else if (!pause(-1)) {
                return;
            }
            continue;
        }
        const int ev = waitFor(listener_.get(), POLLIN, -1);
        if (ev < 0) return;
        if (ev == 0) continue;        // woken: a request
        if (!current(gen)) continue;  // a request first
        if (awaitingHangUp) {
            closeCaller();
            continue;
        }
        Fd caller = acceptTcp(listener_.get());
        if (!caller) {
            // A resource shortage (no descriptors) is not worth a busy loop.
            if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED && !pause(100)) return;
            continue;
        }
        if (carry(caller.get(), gen, true)) {
            report(Event::Ended, gen);
            awaitingHangUp = true;
        }
    }
}

}  // namespace pc::host
