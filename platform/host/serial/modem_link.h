// The modem's side toward the network: one TCP call at a time, dialled or answered, on an I/O
// thread of its own (a HostStream, so data moves and is held back as on the other serial
// lines). The modem on the machine thread decides; this side carries out and reports.
//
// Calls: dial() connects to a host without blocking the machine (the name is resolved and
// the connection made on the I/O thread); with a listen address, a caller that connects is
// accepted at once and reported as ringing, its data held until the modem takes it. While a
// call is up or ringing, or ended and not yet hung up by the modem, every other caller is
// closed at once (a busy line). hangUp() ends whatever is going on: a dial in progress, a
// ringing caller, a call.
//
// Each request of the modem (dial, hang up) starts a new generation; every event carries the
// generation it belongs to, so the modem can tell a late report of something it already gave
// up (a connection made just after the dial was abandoned) from the current one.
//
// Telnet (Off, On, Auto): with Auto, the far end's first two bytes decide for the whole call:
// a telnet command (what a telnet server sends first) turns telnet on; anything else leaves the
// call raw, so that binary data that happens to hold 0xFF never switches it on midway. With
// telnet on, input is decoded (telnet.h) and the answers owed go out at once; output is
// escaped by send().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/serial/phone_book.h"
#include "platform/host/serial/stream.h"
#include "platform/host/serial/tcp.h"
#include "platform/host/serial/telnet.h"

namespace pc::host {

enum class TelnetMode { Auto, On, Off };

class ModemLink : public HostStream {
  public:
    static constexpr int RETRY_BIND_MS = 1000;

    enum class Event {
        Connected,  // the dialled call is up
        Busy,       // the host refused the connection
        NotFound,   // the name does not resolve, or the host cannot be reached
        Failed,     // the connection could not be made for another reason
        Ringing,    // a caller is waiting to be answered
        Ended,      // the far end closed the call (or the caller left before an answer)
    };

    struct Options {
        bool listen = false;
        std::string listenHost = "127.0.0.1";
        uint16_t listenPort = 0;  // 0: any free port
        TelnetMode telnet = TelnetMode::Auto;
    };

    // Starts the I/O thread and, with `listen`, the listening socket. When the address cannot
    // be bound yet, `error` says why; the link keeps trying every RETRY_BIND_MS.
    ModemLink(HostIo& host, const Options& options, std::string& error);
    ~ModemLink() override;

    // --- Machine thread.
    // Where events go; (event, generation).
    void setEvents(std::function<void(Event, uint64_t)> events) { events_ = std::move(events); }
    // Dials `target`; the new generation.
    uint64_t dial(const DialTarget& target);
    // Ends any call; the new generation.
    uint64_t hangUp();
    uint64_t generation() const { return generation_; }
    // One byte of the call toward the far end (escaped while telnet is on).
    void send(uint8_t byte);
    bool telnetOn() const { return telnetOn_.load(); }

    // "ADDRESS:PORT" listened on (the port chosen when 0 was asked for); empty when the link
    // does not listen.
    std::string hostName() const override;
    uint16_t port() const { return boundPort_.load(); }

  private:
    struct Request {
        bool dial = false;
        DialTarget target;
    };
    void run() override;
    std::string bind();
    // True while nothing new was asked since generation `gen`.
    bool current(uint64_t gen);
    void report(Event event, uint64_t gen);
    TcpConnection connect(const DialTarget& target, uint64_t gen);
    // Carries a call until it ends; true when the far end ended it.
    bool carry(int fd, uint64_t gen, bool incoming);
    void takeInput(const uint8_t* bytes, std::size_t count);
    void closeCaller();

    const Options options_;
    std::function<void(Event, uint64_t)> events_;
    std::atomic<uint16_t> boundPort_{0};
    Fd listener_;

    std::mutex mutex_;
    uint64_t generation_ = 0;  // written on the machine thread, under mutex_
    Request request_;
    bool asked_ = false;  // a request waits for the I/O thread

    // I/O thread: the call's telnet state.
    Telnet telnet_;
    bool decided_ = false;
    std::vector<uint8_t> firstBytes_;  // Auto: the far end's first byte while it decides
    std::vector<uint8_t> data_;
    std::vector<uint8_t> reply_;
    std::atomic<bool> telnetOn_{false};
    std::atomic<bool> binaryOut_{false};
};

}  // namespace pc::host
