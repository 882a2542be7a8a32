// Serial cards on the board: a UART answering at base + 0..7 with its IRQ output wired to a
// board IRQ line. Cards on the same line share it (the line is high while any drives it).
#pragma once

#include <array>
#include <cstdint>

#include "platform/devices/uart_8250.h"
#include "platform/machine/machine.h"

namespace pc {

struct ComSlot {
    uint16_t base;
    uint8_t irq;
};

// COM1-COM4 as this machine wires them: COM1 on IRQ 4, COM2 and COM4 sharing IRQ 3, COM3 on
// IRQ 5 (the wiring the terminal program's port table expects).
constexpr std::array<ComSlot, 4> COM_SLOTS{{{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 5}, {0x2E8, 3}}};

// Plugs a card with a UART of `type` at `base` (a multiple of 8) on IRQ `irq` (0-7). The
// machine owns it. An Absent type is an empty socket: the ports read as a floating bus.
Uart8250& plugUart(Machine& machine, uint16_t base, int irq, UartType type);

// COM1-COM4 (number 1-4) at the address and IRQ of COM_SLOTS.
Uart8250& plugComPort(Machine& machine, int number, UartType type);

}  // namespace pc
