// Plugs a host stream (pty, TCP, serial device) into a UART's connector.
//
// Toward the UART, input waits in the stream and enters the receiver through a LinePacer, one
// character time after the other at the port's own settings: the plug hands the pacer a run of
// at most LinePacer::AHEAD characters, which the pacer tells the UART ahead of their time (one
// event per run, not one per character), so a peer that sends faster is held back in the
// stream (and beyond it in the kernel), never dropped. Toward the host, every character the UART
// sends is handed to the stream at once. The modem inputs follow the stream (the peer's presence,
// or a device's lines); the UART's DTR, RTS, break and line settings go to the stream.
//
// The plug tells the machine's input door what enters and what goes out on its `channel`
// ("com1"): each run of characters as it enters the stream ("in"), each change of the modem
// inputs ("lines"), each character sent ("out"), so that a session can be recorded and a
// replay checked (platform/host/session.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/serial_line.h"
#include "platform/host/serial/stream.h"
#include "platform/machine/pacing.h"

namespace pc::host {

// How a recording writes what a plug tells the door, and reads it back: characters as hex
// pairs separated by blanks, a character with line conditions (a tty's parity or framing
// error, a break) as "hh/cc"; modem inputs as the names of those on ("cts dsr ri dcd") or
// "none". The parsers return false on anything else.
std::string lineCharsText(const LineChar* chars, std::size_t count);
bool parseLineChars(std::string_view text, std::vector<LineChar>& out);
std::string modemLinesText(const ModemInputs& inputs);
bool parseModemLines(std::string_view text, ModemInputs& out);

class StreamPlug : public SerialLine {
  public:
    StreamPlug(SerialPort& port, std::unique_ptr<HostStream> stream, std::string channel);
    ~StreamPlug() override;

    void transmitted(uint8_t data, const LineSettings& settings) override;
    void outputsChanged(const ModemOutputs& outputs) override;
    void settingsChanged(const LineSettings& settings) override;
    void plugged() override;
    void unplugging() override;

    HostStream& stream() { return *stream_; }

  private:
    void refill();

    SerialPort& port_;
    std::unique_ptr<HostStream> stream_;
    LinePacer pacer_;
    Pacer& pacing_;
    InputDoor& door_;
    const std::string channel_;
};

}  // namespace pc::host
