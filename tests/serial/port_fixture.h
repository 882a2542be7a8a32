// One open port on COM1 with a scripted far end, for the driver's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/serial_fixture.h"

namespace pc::test {

class PortTest : public SerialTest {
  protected:
    static constexpr uint16_t COM1 = 0x43F8;
    static constexpr uint16_t BASE = 0x3F8;

    // Plugs COM1 with a UART of `type` and a far end that has CTS, DSR and DCD on, and opens
    // it with the given rings at `divisor`, 8 data bits, no parity, 1 stop bit.
    void open(UartType type = UartType::U16550A, uint16_t rxSize = 256, uint16_t txSize = 256,
              uint16_t divisor = 1) {
        uart = &plugCom(1, type);
        far = &uart->plug<LinePartner>();
        far->setInputs({.cts = true, .dsr = true, .dcd = true});
        port = ComOpen(COM1, divisor, 0x03, rxSize, txSize);
        ASSERT_NE(port, nullptr) << "ComOpenError " << ComOpenError;
    }

    Nanos charTime() const { return uart->lineSettings().characterTime(); }
    void idleChars(int n) { idle(n * charTime()); }

    // Takes everything waiting in the receive ring.
    std::string take() {
        std::string s;
        uint8_t buf[256];
        while (uint16_t n = ComRead(port, buf, sizeof buf))
            s.append(reinterpret_cast<char*>(buf), n);
        return s;
    }

    uint8_t ier() { return inb(BASE + 1); }
    uint8_t mcr() { return inb(BASE + 4); }

    Uart8250* uart = nullptr;
    LinePartner* far = nullptr;
    ComPort* port = nullptr;
};

}  // namespace pc::test
