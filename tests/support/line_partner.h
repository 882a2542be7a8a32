// A scripted far end for a serial port: plugged into the port's connector, it sends bytes
// and line conditions (parity and framing errors, breaks, CTS/DSR/RI/DCD) now or at given
// virtual times, paced at the port's line rate, and records everything the port does on the
// line (each character sent, with its time and settings; each change of DTR, RTS and break).
//
//     Uart8250& com1 = plugComPort(machine(), 1, UartType::U16550A);
//     auto& far = com1.plug<test::LinePartner>();
//     far.setInputs({.cts = true, .dsr = true, .dcd = true});
//     far.sendAt(10 * MSEC, "hello");
//     far.onByte = [](LinePartner& p, uint8_t b) { if (b == 0x15) p.send("\x06"); };
//     ...
//     EXPECT_EQ(far.sentText(), "ATZ\r\n");
//
// Optional far-end flow control: obeyRts (stop starting characters while the port's RTS is
// off) and obeyXonXoff (stop after the port sends XOFF, go on after XON). The partner
// cancels its pending script when it is unplugged or destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/serial_line.h"

namespace pc::test {

class LinePartner : public SerialLine {
  public:
    explicit LinePartner(SerialPort& port);
    ~LinePartner() override;
    LinePartner(const LinePartner&) = delete;
    LinePartner& operator=(const LinePartner&) = delete;

    // --- What the far end sends: queued in order, each character one character time after
    // the previous one (the first one character time after it is queued on an idle line).
    void send(std::string_view bytes);
    void send(const std::vector<uint8_t>& bytes);
    void send(LineChar c);
    void sendBreak();
    // The same, queued when the clock reaches `at` (now if `at` has passed).
    void sendAt(Nanos at, std::string_view bytes);
    void sendAt(Nanos at, const std::vector<uint8_t>& bytes);
    void sendAt(Nanos at, LineChar c);
    // Any scripted step at a virtual time.
    void at(Nanos at, std::function<void(LinePartner&)> action);
    // Characters queued and not yet arrived (including the one on the wire).
    std::size_t pendingToSend() const;
    // Drops what has not started yet.
    void cancelSending() { pacer_.clear(); }

    // --- The port's modem inputs as the far end drives them.
    void setInputs(ModemInputs inputs);
    void setInputsAt(Nanos at, ModemInputs inputs);
    ModemInputs inputs() const { return port_.modemInputs(); }
    void setCts(bool on);
    void setDsr(bool on);
    void setRi(bool on);
    void setDcd(bool on);

    // --- Far-end flow control.
    void obeyRts(bool on);
    void obeyXonXoff(bool on);

    // Called for every character the port sends, after it has been recorded.
    std::function<void(LinePartner&, uint8_t)> onByte;

    // --- What the port did.
    struct Sent {
        Nanos at;
        uint8_t byte;
        LineSettings settings;
    };
    struct OutputChange {
        Nanos at;
        ModemOutputs outputs;
    };
    struct SettingsChange {
        Nanos at;
        LineSettings settings;
    };
    const std::vector<Sent>& sent() const { return sent_; }
    std::vector<uint8_t> sentBytes() const;
    std::string sentText() const;
    void clearSent() { sent_.clear(); }
    // Every change of DTR, RTS and break (the first entry is the state when plugged in).
    const std::vector<OutputChange>& outputChanges() const { return outputChanges_; }
    const std::vector<SettingsChange>& settingsChanges() const { return settingsChanges_; }
    ModemOutputs outputs() const { return port_.modemOutputs(); }
    LineSettings settings() const { return port_.lineSettings(); }

    SerialPort& port() { return port_; }
    LinePacer& pacer() { return pacer_; }

    // SerialLine.
    void transmitted(uint8_t data, const LineSettings& settings) override;
    void outputsChanged(const ModemOutputs& outputs) override;
    void settingsChanged(const LineSettings& settings) override;
    void unplugging() override;

  private:
    void updateHold();
    void cancelScript();

    SerialPort& port_;
    Clock& clock_;
    LinePacer pacer_;
    std::vector<EventId> script_;
    bool obeyRts_ = false;
    bool obeyXon_ = false;
    bool xoffSeen_ = false;
    std::vector<Sent> sent_;
    std::vector<OutputChange> outputChanges_;
    std::vector<SettingsChange> settingsChanges_;
};

}  // namespace pc::test
