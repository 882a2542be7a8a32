// Inside the serial driver: the UART and interrupt controller registers it programs, and the
// ring discipline shared by the handlers and the application calls. Not for callers.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "serial/com.h"

namespace com {

// UART registers, relative to the port's base.
constexpr uint16_t RBR = 0;  // receiver buffer (read)
constexpr uint16_t THR = 0;  // transmitter holding register (write)
constexpr uint16_t DLL = 0;  // divisor latch, low byte (while LCR_DLAB)
constexpr uint16_t IER = 1;  // interrupt enable
constexpr uint16_t DLM = 1;  // divisor latch, high byte (while LCR_DLAB)
constexpr uint16_t IIR = 2;  // interrupt identification (read)
constexpr uint16_t FCR = 2;  // FIFO control (write)
constexpr uint16_t LCR = 3;  // line control
constexpr uint16_t MCR = 4;  // modem control
constexpr uint16_t LSR = 5;  // line status
constexpr uint16_t MSR = 6;  // modem status
constexpr uint16_t SCR = 7;  // scratch

constexpr uint8_t IER_RX = 0x01;        // received data available
constexpr uint8_t IER_TX = 0x02;        // transmitter holding register empty
constexpr uint8_t IER_MODEM = 0x08;     // modem status
constexpr uint8_t IER_RESERVED = 0xF0;  // read 0 on a UART

constexpr uint8_t IIR_CAUSE = 0x07;  // the low three bits name the cause
constexpr uint8_t IIR_NONE = 0x01;   // bit 0: nothing pending
constexpr uint8_t IIR_MODEM = 0x00;
constexpr uint8_t IIR_TX = 0x02;
constexpr uint8_t IIR_RX = 0x04;  // also the FIFO time-out (which adds bit 3)
constexpr uint8_t IIR_LINE = 0x06;
constexpr uint8_t IIR_RESERVED = 0x30;  // read 0 on a UART with the FIFO off
constexpr uint8_t IIR_FIFO64 = 0x20;    // answer of a 64-byte FIFO part
constexpr uint8_t IIR_FIFO_ON = 0xC0;   // both set: working FIFOs

constexpr uint8_t FCR_OFF = 0x00;
constexpr uint8_t FCR_TEST64 = 0x20;     // the bit a 64-byte FIFO part reads back
constexpr uint8_t FCR_ON_TRIG14 = 0xC1;  // FIFOs on, receive trigger at 14 characters
constexpr uint8_t FCR_RX_RESET = 0x03;   // FIFOs on, empty the receive FIFO
constexpr uint8_t FCR_TX_RESET = 0x05;   // FIFOs on, empty the transmit FIFO

constexpr uint8_t LCR_DLAB = 0x80;
constexpr uint8_t LCR_FORMAT = 0x3F;

constexpr uint8_t MCR_LOOP_ONLY = 0x10;  // loopback on, DTR, RTS, OUT1 and OUT2 off
constexpr uint8_t MCR_RUN = COM_MC_DTR | COM_MC_RTS | COM_MC_OUT2;
constexpr uint8_t MCR_RESERVED = 0xE0;
constexpr uint8_t MCR_LINES = COM_MC_DTR | COM_MC_RTS;  // the receive flow lines

constexpr uint8_t LSR_DR = 0x01;
constexpr uint8_t LSR_THRE = 0x20;

constexpr uint8_t PRESENCE_LOW = 0x55;
constexpr uint8_t PRESENCE_HIGH = 0xAA;

// Flow mode groups.
constexpr uint8_t FLOW_RX_ANY = COM_FLOW_DTR | COM_FLOW_RTS | COM_FLOW_RX_XON;
constexpr uint8_t FLOW_GATES = COM_FLOW_CTS | COM_FLOW_DSR | COM_FLOW_DCD;  // MSR positions
constexpr uint16_t FLOW_MODE = 0x00FF;
constexpr uint16_t STATE_BITS = 0xFF00;

// Sister ports share an IRQ with the standard port of their group.
constexpr uint16_t SISTER_GROUP = 0x2E8;  // base & this == this: 0x3F8, 0x3E8, 0x2F8, 0x2E8
constexpr uint16_t SISTER_FLIP = 0x10;
constexpr uint8_t SISTER_NONE = 0x80;  // sisterMcr bit 7: nothing saved

constexpr uint8_t FIFO_BURST = 16;  // characters per transmit interrupt on a FIFO UART
// Receiver reads that empty the largest receive FIFO (64) and a character arriving meanwhile;
// the bound keeps a flush finite on a UART that always reports data.
constexpr unsigned FLUSH_READS_MAX = 66;
// The smallest low-water mark of receive flow control (see rxFlowRelease).
constexpr uint16_t RX_RELEASE_MIN = 2;

constexpr uint8_t irqBit(uint8_t irq) {
    return static_cast<uint8_t>(1u << irq);
}
constexpr uint8_t vectorOf(uint8_t irq) {
    return static_cast<uint8_t>(pc::VEC_IRQ_BASE + irq);
}
constexpr bool isFifoUart(uint8_t uartType) {
    return (uartType & COM_UART_KIND) == COM_UART_FIFO;
}

// --- Rings: one block of n + 1 bytes for n characters; one byte always stays free.

inline uint8_t* ringNext(uint8_t* p, uint8_t* start, uint8_t* end) {
    ++p;
    return p == end ? start : p;
}

inline uint16_t ringCount(const uint8_t* start, const uint8_t* take, const uint8_t* put,
                          const uint8_t* end) {
    if (put >= take) return static_cast<uint16_t>(put - take);
    return static_cast<uint16_t>(put - take + (end - start));
}

inline uint16_t rxWaiting(const ComPort* p) {
    return ringCount(p->rxStart, p->rxTake, p->rxPut, p->rxEnd);
}

// Allocates a ring for `size` characters: false when the heap has no block, or when the
// byte count (size + 1) does not fit in 16 bits.
bool ringCreate(uint16_t size, uint8_t* volatile& start, uint8_t* volatile& take,
                uint8_t* volatile& put, uint8_t* volatile& end);
void ringFree(uint8_t* volatile& start, uint8_t* volatile& take, uint8_t* volatile& put,
              uint8_t* volatile& end);

// Sets or clears bits of the interrupt enable register. The handlers call these directly;
// the application calls them with interrupts disabled.
inline void ierSet(uint16_t base, uint8_t bits) {
    pc::outb(base + IER, static_cast<uint8_t>(pc::inb(base + IER) | bits));
}
inline void ierClear(uint16_t base, uint8_t bits) {
    pc::outb(base + IER, static_cast<uint8_t>(pc::inb(base + IER) & ~bits));
}
// The same, as one section with interrupts disabled.
inline void ierSetGuarded(uint16_t base, uint8_t bits) {
    pc::disable();
    ierSet(base, bits);
    pc::enable();
}

// Bit operations on the shared flag word (volatile: read once, written once).
inline void flagsSet(ComPort* p, uint16_t bits) {
    p->flags = static_cast<uint16_t>(p->flags | bits);
}
inline void flagsClear(ComPort* p, uint16_t bits) {
    p->flags = static_cast<uint16_t>(p->flags & ~bits);
}

}  // namespace com
