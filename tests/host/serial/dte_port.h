// The computer's side of a modem cable, for the modem's tests: a serial connector that a
// modem plugs into, played by the test in virtual time. It types characters one character
// time apart at its line settings (holding them while CTS is off, when asked to obey it),
// drives DTR and RTS, and records every character the modem sends with its arrival time and
// every change of CTS, DSR, RI and DCD. Header only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/serial_line.h"

namespace pc::host::test {

class DtePort : public SerialPort {
  public:
    explicit DtePort(Clock& clock) : clock_(clock) {}
    ~DtePort() override {
        clock_.cancel(next_);
        dropLine();
    }

    // SerialPort.
    Clock& clock() override { return clock_; }
    LineSettings lineSettings() const override { return settings; }
    ModemOutputs modemOutputs() const override { return outputs_; }
    void receive(LineChar c) override {
        received.push_back({clock_.now(), c.data});
        if (!obeyXonXoff || (c.data != XON && c.data != XOFF)) return;
        xoffed_ = c.data == XOFF;
        startNext();
    }
    void setModemInputs(ModemInputs inputs) override {
        if (inputs == inputs_) return;
        inputs_ = inputs;
        inputChanges.push_back({clock_.now(), inputs});
        if (inputs.cts) startNext();
    }
    ModemInputs modemInputs() const override { return inputs_; }

    // --- The computer types: each character leaves one character time after the previous
    // one (the first one character time from now on an idle line).
    void type(std::string_view text) {
        for (char c : text) queue_.push_back(static_cast<uint8_t>(c));
        startNext();
    }
    void type(const std::vector<uint8_t>& bytes) {
        queue_.insert(queue_.end(), bytes.begin(), bytes.end());
        startNext();
    }
    std::size_t typing() const { return queue_.size() + (next_ ? 1 : 0); }
    // Drops what has not been sent yet.
    void cancelTyping() {
        queue_.clear();
        clock_.cancel(next_);
    }
    // Characters start only while CTS is on / while no XOFF has come without its XON.
    bool obeyCts = false;
    bool obeyXonXoff = false;
    bool xoffed() const { return xoffed_; }
    static constexpr uint8_t XON = 0x11;
    static constexpr uint8_t XOFF = 0x13;

    void setDtr(bool on) { setOutputs(ModemOutputs{on, outputs_.rts, outputs_.breakOn}); }
    void setRts(bool on) { setOutputs(ModemOutputs{outputs_.dtr, on, outputs_.breakOn}); }
    void setOutputs(ModemOutputs o) {
        outputs_ = o;
        if (line()) line()->outputsChanged(o);
    }

    // --- What the modem did.
    struct Received {
        Nanos at;
        uint8_t byte;
    };
    struct InputChange {
        Nanos at;
        ModemInputs inputs;
    };
    std::vector<Received> received;
    std::vector<InputChange> inputChanges;

    std::string text() const {
        std::string s;
        for (const Received& r : received) s += static_cast<char>(r.byte);
        return s;
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> v;
        for (const Received& r : received) v.push_back(r.byte);
        return v;
    }
    void clear() { received.clear(); }

    LineSettings settings{.divisor = 1};  // 115200 bit/s, 8-N-1 unless a test sets them

  private:
    void startNext() {
        if (next_ || queue_.empty() || (obeyCts && !inputs_.cts) || (obeyXonXoff && xoffed_)) {
            return;
        }
        next_ = clock_.scheduleIn(settings.characterTime(), [this] {
            next_ = EventId{};
            const uint8_t c = queue_.front();
            queue_.pop_front();
            if (line()) line()->transmitted(c, settings);
            startNext();
        });
    }

    Clock& clock_;
    ModemOutputs outputs_;
    ModemInputs inputs_;
    std::deque<uint8_t> queue_;
    EventId next_;
    bool xoffed_ = false;
};

}  // namespace pc::host::test
