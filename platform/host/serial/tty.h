// A serial line on a host serial device (a USB adapter, /dev/ttyS0, or a pty's slave).
//
// The UART's divisor and line format set the device's bit rate, data bits, parity and stop
// bits (any rate the driver takes: the kernel's termios2 interface). DTR and RTS drive the
// device's lines; CTS, DSR, RI and DCD are read from it every MODEM_POLL_MS milliseconds
// while it is open. A device without modem lines (a pty) shows CTS, DSR and DCD on while it is
// open, as a three-wire cable with the handshake looped back would. A break passes both ways
// where the device allows: the UART's break is sent with TIOCSBRK, and a break or a bad
// character coming in is marked by the kernel (PARMRK) and handed to the UART as a break, a
// parity error (when parity is on) or a framing error.
//
// Opening the device never flushes input that waits in it. A device that cannot be opened,
// or that fails while in use (unplugged, the pty's master closed), leaves the line quiet with
// its modem inputs off; the bridge opens it again every RETRY_MS milliseconds.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/host/serial/stream.h"

namespace pc::host {

// Turns the kernel's marked input (PARMRK) back into characters and conditions: \377 \377 is
// a \377, \377 \0 \0 a break, \377 \0 c the character c with a parity error (parity on)
// or a framing error (parity off; the kernel does not tell the two apart). A mark may be split
// across reads.
class ParmrkDecoder {
  public:
    void reset() { state_ = 0; }
    void feed(const uint8_t* bytes, std::size_t count, bool parityOn, std::vector<LineChar>& out);

  private:
    int state_ = 0;  // 0 plain, 1 after \377, 2 after \377 \0
};

class TtyBridge : public HostStream {
  public:
    static constexpr int MODEM_POLL_MS = 20;
    static constexpr int RETRY_MS = 500;

    // Opens the device; when it cannot be opened yet, `error` says why and the bridge keeps
    // trying.
    TtyBridge(HostIo& host, std::string device, std::string& error);
    ~TtyBridge() override;

    std::string hostName() const override { return device_; }
    void setLineSettings(const LineSettings& settings) override;
    void setModemOutputs(const ModemOutputs& outputs) override;

  private:
    struct Wanted {
        LineSettings settings;
        ModemOutputs outputs;
        uint64_t generation = 1;
    };
    Fd open(std::string& error);
    void apply(int fd, const Wanted& wanted, const Wanted* before);
    void run() override;

    std::string device_;
    Fd first_;  // the descriptor opened by the constructor, for the thread to take
    std::mutex wantedMutex_;
    Wanted wanted_;
    ParmrkDecoder decoder_;
};

}  // namespace pc::host
