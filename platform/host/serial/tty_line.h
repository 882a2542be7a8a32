// The termios side of a host serial device, kept apart because the kernel's termios2 (which
// sets any bit rate, not only the standard ones) and the C library's termios cannot share a
// translation unit.
#pragma once

#include <cstdint>

#include "platform/devices/serial_line.h"

namespace pc::host {

// Puts the device raw (no echo, editing or translation; breaks and bad characters marked in
// the input as \377 \0 \0 and \377 \0 c, a real \377 doubled) with the given rate and format.
// Output waiting in the kernel is not drained and input is not flushed. False on failure
// (errno set).
bool setTtyLine(int fd, const LineSettings& settings);

// The device's rate and format as the kernel holds them; false on failure.
struct TtyLine {
    uint32_t bitRate = 0;
    int dataBits = 8;
    Parity parity = Parity::None;
    int stopBits = 1;
    bool parityChecked = false;  // INPCK: bad parity is reported in the input
};
bool getTtyLine(int fd, TtyLine& line);

// DTR and RTS on or off; false when the device has no modem control lines.
bool setTtyModemOutputs(int fd, bool dtr, bool rts);
// The device's CTS, DSR, RI and DCD; false when it has no modem lines.
bool getTtyModemInputs(int fd, ModemInputs& inputs);
// Bytes written to the device that it has not sent yet (0 when it cannot tell).
int ttyOutputQueued(int fd);
// Starts or ends a break; false when the device cannot send one.
bool setTtyBreak(int fd, bool on);

}  // namespace pc::host
