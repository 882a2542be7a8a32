// Plugs a host stream (pty, TCP, serial device) into a UART's connector.
//
// Toward the UART, input waits in the stream and enters the receiver through a LinePacer, one
// character time after the other at the port's own settings: the plug keeps at most one
// character queued in the pacer, so a peer that sends faster is held back in the stream (and
// beyond it in the kernel), never dropped. Toward the host, every character the UART sends is
// handed to the stream at once. The modem inputs follow the stream (the peer's presence, or a
// device's lines); the UART's DTR, RTS, break and line settings go to the stream.
#pragma once

#include <memory>

#include "platform/devices/serial_line.h"
#include "platform/host/serial/stream.h"
#include "platform/machine/pacing.h"

namespace pc::host {

class StreamPlug : public SerialLine {
  public:
    StreamPlug(SerialPort& port, std::unique_ptr<HostStream> stream);
    ~StreamPlug() override;

    void transmitted(uint8_t data, const LineSettings& settings) override;
    void outputsChanged(const ModemOutputs& outputs) override;
    void settingsChanged(const LineSettings& settings) override;
    void unplugging() override;

    HostStream& stream() { return *stream_; }

  private:
    void refill();

    SerialPort& port_;
    std::unique_ptr<HostStream> stream_;
    LinePacer pacer_;
    Pacer& pacing_;
};

}  // namespace pc::host
