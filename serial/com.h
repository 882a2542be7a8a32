// Wirox serial driver: interrupt-driven 8250-family UARTs (8250, 16450, 16550 and
// compatibles) with receive and transmit rings, DTR/RTS and XON/XOFF flow control, CTS/DSR/DCD
// gating, modem-line control and status, and the machine-wide quiet mode.
//
// A port is named by a port word: IRQ (2-7) in bits 12-14, base I/O address in bits 3-9
// (0x43F8 is base 0x3F8 on IRQ 4). Line speeds are divisors, 115200 / bit rate. A pointer to
// the port's ComPort record is the handle every call takes; callers never look inside it.
// Failures are reported by results only: a call on an invalid handle does nothing and returns
// 0; ComOpen returns null and leaves its reason in ComOpenError.
//
// Handles. A handle is valid while it points at a record in the open-port list whose `self`
// is that same pointer. checkHandle finds the handle in the list before it reads the record,
// so a handle of a closed port (whose record has gone back to the heap) is refused without
// being read. If the heap later hands the same address to a newly opened port, the old handle
// names that new port: the driver keeps no generation count.
//
// Other choices. A null buffer, string or settings record makes a call do nothing (0
// characters; ComOpenCfg(nullptr) fails with COM_ERR_PORT_WORD). Should a UART report an
// interrupt cause the handler never enables (line status; modem status under ComIsrBasic), or
// received data on a port without a receive ring, the handler reads the register that ends it
// (such data are dropped and counted as a receive overflow) rather than loop on it.
// ComModemStatus, finding every gated line on, enables the transmit interrupt as the modem
// status pass does: its read clears the change bit that would have raised that interrupt.
// ComFlushRx reads the receiver until the line status shows no data (at most 66 reads), so
// that a FIFO left on but unused (the 16550's) is emptied too. The low-water mark of receive
// flow control is threshold / 2 but at least 2, so that a threshold of 2 or 3 releases too
// (a reader that counts before each ComGetc takes its last character at a count of 1).
//
// Interrupt handlers. Each open port is served by ComIsrBasic (moves characters between the
// UART and the rings) or, once a flow mode is set, ComIsrFlow (also flow control and
// CTS/DSR/DCD gating). Each is a table of six entry points, one per IRQ 2-7, indexed by
// irq - 2; an entry finds its port through portByIrq.
//
// Data shared between a handler and the program (ring positions, the flag word, accumulated
// status) is volatile, and every read-modify-write of it outside the handlers runs with
// interrupts disabled.
#pragma once

#include <cstdint>

#include "platform/pc.h"

// --- Records.

// One open port. Fields start at zero except sisterMcr and oldPicMask (0xFF).
struct ComPort {
    ComPort* self;  // the record's own address while open; null once closed
    ComPort* next;  // next record of openPorts
    uint16_t base;  // UART base I/O address
    uint8_t irq;    // 2-7; the vector is 8 + irq
    // Receive ring: the handler advances rxPut, the application rxTake.
    uint8_t* volatile rxStart;
    uint8_t* volatile rxTake;
    uint8_t* volatile rxPut;
    uint8_t* volatile rxEnd;
    // Transmit ring: the application advances txPut, the handler txTake.
    uint8_t* volatile txStart;
    uint8_t* volatile txTake;
    uint8_t* volatile txPut;
    uint8_t* volatile txEnd;
    volatile uint16_t threshold;  // receive high-water mark; low-water: threshold / 2, >= 2
    volatile uint16_t flags;      // low byte: flow mode (COM_FLOW_*); high byte: COM_ST_*
    volatile uint8_t lineErrors;  // OR of line status values read since ComLineStatus
    volatile uint8_t overflow;    // COM_OVF_TX, COM_OVF_RX since ComLineStatus
    volatile uint8_t modemBits;   // OR of modem status values read since ComModemStatus
    uint8_t uartType;             // COM_UART_* found at open
    uint8_t sisterMcr;            // sister port's modem control saved at open; bit 7: none
    pc::FarPtr oldVector;         // vector 8 + irq as found at open
    uint8_t oldPicMask;           // interrupt controller mask as read at open
};

// A port's settings, filled by ComGetConfig and taken by ComOpenCfg.
struct ComConfig {
    uint16_t port;     // port word
    uint16_t divisor;  // 115200 / bit rate
    uint8_t format;    // line format byte
    uint16_t rxSize;   // receive ring size in characters, 0 for none
    uint16_t txSize;   // transmit ring size in characters, 0 for none
    uint8_t flow;      // flow mode byte
    uint16_t threshold;
};

// --- Values.

// uartType.
constexpr uint8_t COM_UART_8250 = 0x01;    // no scratch register
constexpr uint8_t COM_UART_16450 = 0x02;   // scratch register, no usable FIFO
constexpr uint8_t COM_UART_16550A = 0xC3;  // FIFO UART, receive trigger 14
constexpr uint8_t COM_UART_FIFO64 = 0x04;  // answered the bit-5 test; FIFO left off
constexpr uint8_t COM_UART_KIND = 0x3F;    // a FIFO UART has these bits equal to COM_UART_FIFO
constexpr uint8_t COM_UART_FIFO = 0x03;
constexpr uint8_t COM_UART_TRIGGER = 0xC0;  // receive trigger bits kept for the FIFO control

// Flow mode byte (low byte of flags), as ComSetFlow takes it.
constexpr uint8_t COM_FLOW_DTR = 0x01;      // receive flow control by DTR
constexpr uint8_t COM_FLOW_RTS = 0x02;      // receive flow control by RTS
constexpr uint8_t COM_FLOW_RX_XON = 0x04;   // receive flow control by XON/XOFF
constexpr uint8_t COM_FLOW_TX_XON = 0x08;   // transmit flow control by XON/XOFF
constexpr uint8_t COM_FLOW_CTS = 0x10;      // transmit only while CTS is on
constexpr uint8_t COM_FLOW_DSR = 0x20;      // transmit only while DSR is on
constexpr uint8_t COM_FLOW_IGNORED = 0x40;  // always cleared
constexpr uint8_t COM_FLOW_DCD = 0x80;      // transmit only while DCD is on

// State bits (high byte of flags).
constexpr uint16_t COM_ST_XOFF_RECEIVED = 0x0100;  // transmission stopped by XOFF
constexpr uint16_t COM_ST_TX_HOLD = 0x0200;        // the handler does not drain the ring
constexpr uint16_t COM_ST_XOFF_SENT = 0x0400;      // the remote sender is stopped
constexpr uint16_t COM_ST_FLOW_CHAR = 0x0800;      // XOFF (bit 10 set) or XON waits to go
constexpr uint16_t COM_ST_FLOW_WRITTEN = 0x1000;   // the handler wrote a flow character
constexpr uint16_t COM_ST_DIRECT = 0x2000;         // writes bypass the ring, polled

// overflow.
constexpr uint8_t COM_OVF_TX = 0x01;
constexpr uint8_t COM_OVF_RX = 0x02;

// Flow characters.
constexpr uint8_t COM_XON = 0x11;
constexpr uint8_t COM_XOFF = 0x13;

// ComTxHold modes (and results).
constexpr uint8_t COM_TX_RELEASE = 0x01;
constexpr uint8_t COM_TX_HOLD = 0x00;
constexpr uint8_t COM_TX_DIRECT = 0x20;

// ComLineStatus result.
constexpr uint16_t COM_LS_OVERRUN = 0x0002;
constexpr uint16_t COM_LS_PARITY = 0x0004;
constexpr uint16_t COM_LS_FRAMING = 0x0008;
constexpr uint16_t COM_LS_BREAK = 0x0010;
constexpr uint16_t COM_LS_FIFO_ERROR = 0x0080;
constexpr uint16_t COM_LS_TX_OVERFLOW = 0x0100;
constexpr uint16_t COM_LS_RX_OVERFLOW = 0x0200;

// ComModemStatus result.
constexpr uint16_t COM_MS_CTS_CHANGED = 0x0001;
constexpr uint16_t COM_MS_DSR_CHANGED = 0x0002;
constexpr uint16_t COM_MS_RI_ENDED = 0x0004;
constexpr uint16_t COM_MS_DCD_CHANGED = 0x0008;
constexpr uint16_t COM_MS_CTS = 0x0010;
constexpr uint16_t COM_MS_DSR = 0x0020;
constexpr uint16_t COM_MS_RI = 0x0040;
constexpr uint16_t COM_MS_DCD = 0x0080;
constexpr uint16_t COM_MS_XOFF_RECEIVED = 0x0100;
constexpr uint16_t COM_MS_TX_HOLD = 0x0200;
constexpr uint16_t COM_MS_XOFF_SENT = 0x0400;
constexpr uint16_t COM_MS_DIRECT = 0x2000;

// ComSetModem bits (the UART's modem control register).
constexpr uint8_t COM_MC_DTR = 0x01;
constexpr uint8_t COM_MC_RTS = 0x02;
constexpr uint8_t COM_MC_OUT1 = 0x04;
constexpr uint8_t COM_MC_OUT2 = 0x08;  // gates the UART's interrupt line
constexpr uint8_t COM_MC_LOOP = 0x10;

// ComQuiet modes.
constexpr uint8_t COM_QUIET_TIMER = 0x01;  // minimal timer handler
constexpr uint8_t COM_QUIET_KBD = 0x02;    // IRQ 1 masked
constexpr uint8_t COM_QUIET_IRQ2 = 0x04;   // IRQ 2 masked

// ComOpenError codes.
constexpr uint16_t COM_ERR_BASE_IN_USE = 1;
constexpr uint16_t COM_ERR_PORT_WORD = 2;
constexpr uint16_t COM_ERR_NO_UART = 3;
constexpr uint16_t COM_ERR_RX_MEMORY = 4;
constexpr uint16_t COM_ERR_TX_MEMORY = 5;
constexpr uint16_t COM_ERR_IRQ_IN_USE = 7;
constexpr uint16_t COM_ERR_RECORD_MEMORY = 8;

// --- Driver state (the program reads ComOpenError; the rest is visible for inspection).

extern uint16_t ComOpenError;        // reason of the last ComOpen failure, 0 after success
extern ComPort* openPorts;           // every open record, newest first
extern ComPort* portByIrq[6];        // the record each handler entry serves, index irq - 2
extern uint8_t quietMode;            // mode of the last ComQuiet
extern pc::FarPtr savedTimerVector;  // vector 8 as found when quiet mode took the timer

// --- Open, close, settings record.

bool checkHandle(ComPort* handle);
ComPort* ComOpen(uint16_t port, uint16_t divisor, uint8_t format, uint16_t rxSize, uint16_t txSize);
int ComClose(ComPort* handle);
void ComGetConfig(ComPort* handle, ComConfig* config);
ComPort* ComOpenCfg(const ComConfig* config);

// --- Interrupt service.

extern const pc::Isr ComIsrBasic[6];
extern const pc::Isr ComIsrFlow[6];
// Low-water check of receive flow control, called by the reading calls while flags != 0.
void rxFlowRelease(ComPort* port);

// --- Character and block I/O.

int ComPutc(ComPort* handle, uint8_t c);
uint16_t ComPuts(ComPort* handle, const char* s);
uint16_t ComWrite(ComPort* handle, const uint8_t* buffer, uint16_t count);
uint8_t ComGetc(ComPort* handle);
uint16_t ComRead(ComPort* handle, uint8_t* buffer, uint16_t count);
uint16_t ComRxCount(ComPort* handle);
void ComFlushRx(ComPort* handle);
void ComFlushTx(ComPort* handle);
uint16_t ComSetRxBuffer(ComPort* handle, uint16_t size);
uint8_t ComTxHold(ComPort* handle, uint8_t mode);

// --- Line settings, modem control and status, flow, quiet mode.

void ComSetBaud(ComPort* handle, uint16_t divisor);
void ComSetFormat(ComPort* handle, uint8_t format);
void ComSetModem(ComPort* handle, uint8_t on, uint8_t bits);
uint16_t ComLineStatus(ComPort* handle);
uint16_t ComModemStatus(ComPort* handle);
void ComSetFlow(ComPort* handle, uint8_t mode, uint16_t threshold);
void ComQuiet(uint8_t mode);
// The timer handler of quiet mode: advances the BIOS tick count (24 bits) and acknowledges.
void ComQuietTick();
