// The host end of one serial line: a byte stream between the machine thread and a host
// descriptor (a pty master, a TCP socket, a serial device), served by an I/O thread of its own.
//
// Why a thread: host input must be read the moment it arrives. A peer such as lrzsz's `rx`
// writes its last byte and at once flushes its output on exit; on a pty that flush throws
// away whatever the master side has not read yet. A reader blocked on the descriptor takes
// the bytes out of the kernel as they come, whatever the machine is doing.
//
// Toward the machine (input): bytes enter through the machine's input door at the virtual time
// of their arrival and are queued here, and the machine side takes them at the line rate of
// its UART. When IN_CAPACITY bytes are handed over and not yet taken the thread stops reading,
// so a fast peer is held back by its own kernel buffers: nothing is dropped. It reads again
// once the machine has taken them down to RESUME_MARK, and hands what it then reads over in
// one batch: a stream at the line rate costs the two threads a wake-up per RESUME_MARK bytes,
// not one per read. A batch that comes while the machine still has input of the line to take
// does not wake the machine: it takes the batch at its next wake-up, within a quantum, and
// the bytes still enter at the virtual time at which they came.
// Toward the host (output): the UART is never held back. Bytes wait in a bounded buffer
// (OUT_CAPACITY) while the peer is slow or absent; what does not fit is counted as lost.
//
// Threads: the public calls marked "machine thread" are made there only; notifications to the
// machine side go through HostIo::post() and never run after the stream is destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/devices/serial_line.h"
#include "platform/machine/host_io.h"

namespace pc::host {

// A file descriptor owned by one object.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);

  private:
    int fd_ = -1;
};

// The modem inputs with a peer there or not, as a cable to a powered-up device shows them.
inline ModemInputs peerPresent(bool on) {
    return ModemInputs{on, on, false, on};
}

class HostStream {
  public:
    static constexpr std::size_t IN_CAPACITY = 64 * 1024;
    static constexpr std::size_t RESUME_MARK = IN_CAPACITY / 2;
    static constexpr std::size_t OUT_CAPACITY = 64 * 1024;

    // What the machine side hears; both run on the machine thread.
    struct Listener {
        std::function<void()> inputWaiting;  // input came after read() had found none
        std::function<void(ModemInputs)> modemChanged;
        // Every run of characters as it enters (after the door), before inputWaiting.
        std::function<void(const LineChar*, std::size_t)> entered;
        // Output waiting fell to the mark of watchOutput() (once per watchOutput()).
        std::function<void()> outputDrained;
    };

    explicit HostStream(HostIo& host);
    virtual ~HostStream();
    HostStream(const HostStream&) = delete;
    HostStream& operator=(const HostStream&) = delete;

    // --- Machine thread.
    void setListener(Listener listener) { listener_ = std::move(listener); }
    // One byte toward the host; never blocks. Counted as lost when the buffer is full.
    virtual void write(uint8_t byte);
    // Input entering the machine now: what the I/O thread's posts do once through the door,
    // and what a replay does at the recorded times.
    void enterInput(const LineChar* chars, std::size_t count);
    void enterModem(ModemInputs inputs);
    // Bytes that go out together or not at all (all counted as lost when they do not fit), so
    // that a sequence such as an escaped byte is never cut. May also be called on the I/O
    // thread (answers a protocol owes the peer).
    void write(const uint8_t* bytes, std::size_t count);
    // Asks for the listener's outputDrained once output waiting is down to `mark` bytes;
    // false (and nothing asked) when it is there already.
    bool watchOutput(std::size_t mark);
    // The next input character, if any. When there is none, the listener's inputWaiting is
    // called once more input has come. Inline: a UART at the line rate takes every character
    // here.
    bool read(LineChar& out) {
        if (in_.empty()) [[unlikely]] {
            machineWaiting_ = true;
            return false;
        }
        out = in_.front();
        in_.pop_front();
        if (++taken_ >= RELEASE_RUN || in_.empty()) [[unlikely]]
            release();
        return true;
    }
    std::size_t inputWaiting() const;
    std::size_t outputWaiting() const;
    ModemInputs modemInputs() const { return modem_; }
    uint64_t lostBytes() const { return lost_.load(); }

    // Line settings of the UART (used by host sides that have them).
    virtual void setLineSettings(const LineSettings&) {}
    virtual void setModemOutputs(const ModemOutputs&) {}

    // The host side's name: a pty slave path, an address, a device.
    virtual std::string hostName() const = 0;

    // Ends the I/O thread; the stream then takes and gives nothing. Derived destructors call
    // it first, before the members the thread uses go away.
    void stop();
    // Closes the host side as a program's end does: output still waiting goes out first
    // while a peer takes it (until DRAIN_LIMIT_MS pass with nothing taken), the rest is
    // counted as lost; then
    // stop(). Derived bridges also give back what they hold besides the descriptor (a LINK).
    virtual void shutdown();
    static constexpr int DRAIN_LIMIT_MS = 5000;

  protected:
    // Starts the I/O thread running run(). Called by the derived constructor, last.
    void start();
    // The I/O thread's body; returns when stopping() is true.
    virtual void run() = 0;

    // --- I/O thread helpers.
    bool stopping() const { return stop_.load(); }
    // Waits `ms` milliseconds (negative: until woken) or until the stream is stopped; true
    // unless stopping. Output arriving does not end the wait.
    bool pause(int ms);
    // Waits up to `ms` milliseconds (negative: no limit) for `events` on `fd`; returns the
    // events seen (0 on time-out or a wake-up), or -1 when the stream is stopping.
    int waitFor(int fd, short events, int ms);
    // The peer is there or gone: the modem inputs follow, as with a cable plugged in.
    void setPresent(bool on) { setModem(peerPresent(on)); }
    void setModem(ModemInputs inputs);
    // Input from the host, already decoded into characters.
    void pushInput(const LineChar* chars, std::size_t count);
    void pushInput(const uint8_t* bytes, std::size_t count);
    // True while the thread holds the peer back: from the moment IN_CAPACITY characters are
    // handed over and not taken until the machine has taken them down to RESUME_MARK.
    bool inputFull() { return holdingBack(0); }
    // Drops the input and/or the output waiting (a line that carries several calls in turn:
    // nothing of one reaches the next). The input goes on the machine thread, after all that
    // was pushed before.
    void discard(bool input, bool output);
    // Runs `work` on the machine thread, unless the stream has gone by then.
    void post(std::function<void()> work);

    enum class PumpEnd { Stopped, Gone };
    struct PumpHooks {
        // The descriptor is a socket: written with MSG_NOSIGNAL, so that a peer gone away is
        // an error to handle, not a SIGPIPE that ends the program.
        bool socket = false;
        // Decodes bytes read from the descriptor (default: each byte as it is).
        std::function<void(const uint8_t*, std::size_t)> input;
        // Another descriptor to watch meanwhile (a listening socket), and its handler.
        int otherFd = -1;
        std::function<void()> otherReady;
        // Called every `tickMs` milliseconds (negative: never) and after each wake-up.
        int tickMs = -1;
        std::function<bool()> tick;  // false ends the pump as Gone
    };
    // Moves bytes both ways on `fd` (non-blocking) until the peer goes away, an error says
    // the descriptor is dead, or the stream stops. Input already waiting is read first.
    PumpEnd pump(int fd, const PumpHooks& hooks);
    PumpEnd pump(int fd);
    // Reads what is waiting on `fd` without blocking, as far as there is room, and hands it
    // over at once, in one batch (to hooks.input, else pushInput()); false if the descriptor is
    // dead (EOF or an error other than "try again").
    bool drainInput(int fd, const PumpHooks& hooks);
    // What one round of writing the waiting output did.
    struct Flush {
        bool wrote = false;    // some of it went
        bool blocked = false;  // the descriptor took no more for now
        bool gone = false;     // the peer is gone
    };
    Flush flushOutput(int fd, const PumpHooks& hooks);
    // How long pump() may wait in poll() after `flushed` (and whether input has room).
    int nextWait(const PumpHooks& hooks, const Flush& flushed, bool& room);
    // Wakes the I/O thread out of pump() or pause() (for settings changes).
    void wake();
    // After pump() ended as Stopped: waits while `queued` (bytes the kernel still holds for
    // the peer) falls, until DRAIN_LIMIT_MS pass with nothing taken.
    void drainKernel(const std::function<std::size_t()>& queued);

  private:
    void admitInput(const LineChar* chars, std::size_t count);  // counted in inHeld_ already
    void pushChars(std::vector<LineChar> chars);
    // I/O thread: inputFull() with `more` characters read and not handed over yet.
    bool holdingBack(std::size_t more);
    // Machine thread: counts the characters taken off inHeld_, and wakes the thread when it
    // may read again.
    void release();
    void notifyDrained();

    HostIo& host_;
    // Posted work checks that the stream still stands. The I/O thread only copies the weak
    // handle (never touched after construction); the machine thread drops `alive_` once the
    // thread has ended.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    const std::weak_ptr<int> aliveHandle_ = alive_;
    Listener listener_;
    ModemInputs modem_;    // machine thread's view
    ModemInputs ioModem_;  // I/O thread's view: only changes are posted

    // Input: what has entered the machine (machine thread), and how much the I/O thread has
    // handed over that the machine has not read yet (entered or still on its way).
    std::deque<LineChar> in_;
    bool machineWaiting_ = true;  // read() found nothing: tell the listener when input comes
    std::atomic<std::size_t> inHeld_{0};
    // Machine thread: characters read and not yet counted off inHeld_. They are counted off in
    // runs of RELEASE_RUN (an atomic operation per character cost more than the rest of a
    // read) and at once when the queue runs empty.
    std::size_t taken_ = 0;
    static constexpr std::size_t RELEASE_RUN = 256;
    bool heldBack_ = false;       // I/O thread: see inputFull()
    std::vector<uint8_t> batch_;  // I/O thread: what drainInput() read and has not handed over

    mutable std::mutex mutex_;
    std::deque<uint8_t> out_;
    bool ioWantsWake_ = false;  // the I/O thread sleeps until output comes
    static constexpr std::size_t NO_MARK = static_cast<std::size_t>(-1);
    std::size_t drainMark_ = NO_MARK;  // watchOutput()'s mark while asked
    std::atomic<uint64_t> lost_{0};
    std::atomic<bool> connected_{false};  // inside pump(): a peer is there

    Fd wakeFd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace pc::host
