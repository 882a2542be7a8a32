// A bench for the serial driver: a fresh machine with UART cards plugged in as a test asks.
// The driver's static state (the open-port list, quiet mode) goes with the machine when the
// test ends. Header only: a test program that includes it links the `serial` library.
#pragma once

#include <functional>

#include "platform/machine/uart_card.h"
#include "serial/com.h"
#include "tests/support/line_partner.h"
#include "tests/support/machine_fixture.h"

namespace pc::test {

class SerialTest : public MachineTest {
  protected:
    using MachineTest::MachineTest;

    // COM1-COM4 (number 1-4) with a UART of `type`.
    Uart8250& plugCom(int number, UartType type = UartType::U16550A) {
        return plugComPort(machine(), number, type);
    }

    // Lets virtual time pass as a program that waits, interrupts served.
    void idle(Nanos duration) { machine().idleFor(duration); }

    // Lets time pass until `done` holds or `limit` has passed; true if it held.
    bool idleUntil(const std::function<bool()>& done, Nanos limit, Nanos step = 100 * USEC) {
        const Nanos end = now() + limit;
        while (!done()) {
            if (now() >= end) return false;
            machine().idleUntil(std::min(end, now() + step));
        }
        return true;
    }
};

}  // namespace pc::test
