/*
 * Plugs serial cards into a machine: the general call creates the UART, wires its interrupt output
 * and maps its ports, and the COM call only picks base and IRQ from COM_SLOTS for it.
 */
#include "platform/machine/uart_card.h"

#include "platform/machine/fault.h"

namespace pc {

Uart8250& plugUart(Machine& machine, uint16_t base, int irq, UartType type) {
    Uart8250& uart = machine.addDevice<Uart8250>(machine.clock(), type);
    uart.onIrq = [pin = machine.irqPin(irq)](bool level) mutable { pin.set(level); };
    machine.bus().map(base, Uart8250::REGISTERS, uart);
    return uart;
}

Uart8250& plugComPort(Machine& machine, int number, UartType type) {
    if (number < 1 || number > static_cast<int>(COM_SLOTS.size())) {
        machineFault("COM port number out of range");
    }
    // Ports count from 1: COM3 takes entry 2, base 0x3E8 on IRQ 5.
    const ComSlot& slot = COM_SLOTS[number - 1];
    return plugUart(machine, slot.base, slot.irq, type);
}

}  // namespace pc
