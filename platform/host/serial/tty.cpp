/*
 * Connects the UART to a host terminal device and reopens the device when it fails. The setters
 * only record the wanted state under a mutex and wake the bridge; run() copies that state and
 * makes the device calls itself. Input passes through the mark decoder before it reaches the line,
 * while a periodic tick applies changed settings and polls the modem inputs.
 */
#include "platform/host/serial/tty.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/serial/tty_line.h"

namespace pc::host {

namespace {
constexpr uint8_t MARK = 0xFF;
}

// Works one byte at a time and keeps its place in state_, so a mark cut off by the end of a read
// is finished by the next call. For example FF FF 41 gives 0xFF and 'A', FF 00 00 a break, and FF
// 00 41 an 'A' with an error.
void ParmrkDecoder::feed(const uint8_t* bytes, std::size_t count, bool parityOn,
                         std::vector<LineChar>& out) {
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        switch (state_) {
            case 0:
                if (b == MARK) {
                    state_ = 1;
                } else {
                    out.push_back(LineChar{b, 0});
                }
                break;
            case 1:
                if (b == MARK) {
                    out.push_back(LineChar{MARK, 0});  // a real \377, doubled by the kernel
                    state_ = 0;
                } else if (b == 0) {
                    state_ = 2;
                } else {
                    // Not a mark the kernel makes; keep both bytes as they came.
                    out.push_back(LineChar{MARK, 0});
                    out.push_back(LineChar{b, 0});
                    state_ = 0;
                }
                break;
            default:
                if (b == 0) {
                    out.push_back(LineChar{0, LINE_BREAK});
                } else {
                    out.push_back(LineChar{b, parityOn ? LINE_PARITY_ERROR : LINE_FRAMING_ERROR});
                }
                state_ = 0;
                break;
        }
    }
}

TtyBridge::TtyBridge(HostIo& host, std::string device, std::string& error)
    : HostStream(host), device_(std::move(device)) {
    // Opened before start(), so that `error` is filled for the caller and first_ is in place when
    // the thread takes it.
    first_ = open(error);
    start();
}

TtyBridge::~TtyBridge() {
    // Must come before the members go away, since run() uses the mutex, the decoder and the wanted
    // state.
    stop();
}

Fd TtyBridge::open(std::string& error) {
    // O_NONBLOCK also keeps open() from waiting for DCD on a device without CLOCAL.
    Fd fd(::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        error = "cannot open " + device_ + ": " + std::strerror(errno);
        return fd;
    }
    // Regular files and other non-terminals open without complaint but have no line settings to
    // apply.
    if (!::isatty(fd.get())) {
        error = device_ + " is not a terminal device";
        return Fd();
    }
    return fd;
}

void TtyBridge::setLineSettings(const LineSettings& settings) {
    {
        std::lock_guard lock(wantedMutex_);
        // An unchanged setting neither raises the generation nor wakes the thread.
        if (wanted_.settings == settings) return;
        wanted_.settings = settings;
        ++wanted_.generation;
    }
    // Called after the lock is released, so the woken thread doesn't run straight into a held
    // mutex.
    wake();
}

void TtyBridge::setModemOutputs(const ModemOutputs& outputs) {
    {
        std::lock_guard lock(wantedMutex_);
        if (wanted_.outputs == outputs) return;
        wanted_.outputs = outputs;
        ++wanted_.generation;
    }
    wake();
}

// A null `before` means a freshly opened device whose state is unknown: settings and outputs are
// then set in full. Otherwise only differences are applied, which avoids reprogramming the line
// when, say, just RTS moved.
void TtyBridge::apply(int fd, const Wanted& wanted, const Wanted* before) {
    // Failures here leave the device as it was: a pty slave, for one, takes no break and has
    // no modem lines, and a line without them still carries data.
    if (!before || !(before->settings == wanted.settings)) setTtyLine(fd, wanted.settings);
    const ModemOutputs& out = wanted.outputs;
    if (!before || before->outputs.dtr != out.dtr || before->outputs.rts != out.rts) {
        setTtyModemOutputs(fd, out.dtr, out.rts);
    }
    // On a fresh device a break is set only if wanted; later both edges count, so going from on to
    // off clears it.
    if (before ? before->outputs.breakOn != out.breakOn : out.breakOn) setTtyBreak(fd, out.breakOn);
}

void TtyBridge::run() {
    // Empty if the constructor could not open the device, in which case the loop begins with a
    // retry.
    Fd fd = std::move(first_);
    while (!stopping()) {
        if (!fd) {
            if (!pause(RETRY_MS)) return;
            std::string ignored;
            fd = open(ignored);
            continue;
        }
        // A private copy of what the device was last given; the mutex is held for the copy alone,
        // not during device calls.
        Wanted applied;
        {
            std::lock_guard lock(wantedMutex_);
            applied = wanted_;
        }
        apply(fd.get(), applied, nullptr);
        ModemInputs lines;
        // Decided once per opening: a device without modem lines gets fixed inputs and isn't
        // polled in the tick.
        const bool hasLines = getTtyModemInputs(fd.get(), lines);
        setModem(hasLines ? lines : peerPresent(true));
        // Half a mark left from the previous opening would otherwise swallow the first bytes of
        // this one.
        decoder_.reset();

        // Declared outside the hook so that its storage is reused from one read to the next.
        std::vector<LineChar> decoded;
        PumpHooks hooks;
        hooks.input = [&](const uint8_t* bytes, std::size_t count) {
            decoded.clear();
            // Uses the settings last applied, so the meaning of a mark follows a parity change
            // made by the tick.
            decoder_.feed(bytes, count, applied.settings.parity() != Parity::None, decoded);
            pushInput(decoded.data(), decoded.size());
        };
        hooks.tickMs = MODEM_POLL_MS;
        hooks.tick = [&] {
            Wanted now;
            {
                std::lock_guard lock(wantedMutex_);
                now = wanted_;
            }
            // One number stands for both settings and outputs, and several changes between two
            // ticks are applied as one step.
            if (now.generation != applied.generation) {
                apply(fd.get(), now, &applied);
                applied = now;
            }
            if (hasLines) {
                ModemInputs current;
                // Only EIO makes the tick return false; other failures keep the last inputs and
                // the device stays in use.
                if (!getTtyModemInputs(fd.get(), current)) return errno != EIO;
                setModem(current);
            }
            return true;
        };
        const PumpEnd end = pump(fd.get(), hooks);
        if (end == PumpEnd::Stopped) {
            // What the kernel still holds for the device goes out before it is closed.
            drainKernel([&] { return static_cast<std::size_t>(ttyOutputQueued(fd.get())); });
            return;
        }
        // The device has failed: its inputs go off first, then the empty descriptor sends the loop
        // to the retry branch.
        setModem(ModemInputs{});
        fd.reset();
    }
}

}  // namespace pc::host
