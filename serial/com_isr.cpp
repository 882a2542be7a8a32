// The two interrupt handlers and the low-water release of receive flow control.
//
// Both handlers share one body, instantiated per IRQ and per variant; an entry finds its port
// through portByIrq. The body serves every pending cause before it acknowledges the interrupt
// controller, so one interrupt empties the receive FIFO and refills the transmit FIFO.
#include <algorithm>

#include "serial/com.h"
#include "serial/com_internal.h"

using namespace com;

namespace {

void receivePassNoRing(ComPort* p) {
    // Cannot happen through the calls (without a ring the receive interrupt is off), but a
    // UART that reports received data must be emptied or it reports it for ever.
    const uint16_t base = p->base;
    uint8_t lsr;
    do {
        pc::inb(base + RBR);
        lsr = pc::inb(base + LSR);
        p->lineErrors = static_cast<uint8_t>(p->lineErrors | lsr);
    } while (lsr & LSR_DR);
    p->overflow = static_cast<uint8_t>(p->overflow | COM_OVF_RX);
}

template <bool Flow>
void receivePass(ComPort* p) {
    if (!p->rxStart) {
        receivePassNoRing(p);
        return;
    }
    const uint16_t base = p->base;
    const uint16_t mode = Flow ? (p->flags & FLOW_MODE) : 0;
    uint8_t* const start = p->rxStart;
    uint8_t* const end = p->rxEnd;
    uint8_t* const take = p->rxTake;  // only the application moves it, and it is not running
    uint8_t* put = p->rxPut;
    for (;;) {
        const uint8_t c = pc::inb(base + RBR);
        bool store = true;
        if (Flow && (mode & COM_FLOW_TX_XON) && (c == COM_XON || c == COM_XOFF)) {
            store = false;
            if (c == COM_XOFF) {
                flagsSet(p, COM_ST_XOFF_RECEIVED);
            } else {
                flagsClear(p, COM_ST_XOFF_RECEIVED);
                ierSet(base, IER_TX);
            }
        }
        if (store) {
            uint8_t* const next = ringNext(put, start, end);
            if (next == take) {
                // Full: what was stored in this pass stays, c is dropped, no high-water check.
                p->overflow = static_cast<uint8_t>(p->overflow | COM_OVF_RX);
                p->rxPut = put;
                return;
            }
            *put = c;
            put = next;
        }
        const uint8_t lsr = pc::inb(base + LSR);
        p->lineErrors = static_cast<uint8_t>(p->lineErrors | lsr);
        if (!(lsr & LSR_DR)) break;
    }
    p->rxPut = put;

    if (Flow && (mode & FLOW_RX_ANY)) {
        if (ringCount(start, take, put, end) < p->threshold) return;
        const uint8_t lines = mode & MCR_LINES;
        if (lines) {
            pc::outb(base + MCR, static_cast<uint8_t>(pc::inb(base + MCR) & ~lines));
        }
        if ((mode & COM_FLOW_RX_XON) && !(p->flags & COM_ST_XOFF_SENT)) {
            flagsSet(p, COM_ST_XOFF_SENT | COM_ST_FLOW_CHAR);
            ierSet(base, IER_TX);
        }
    }
}

// Writes from the transmit ring: up to 16 characters on a FIFO UART, else one.
void sendFromRing(ComPort* p) {
    const uint16_t base = p->base;
    unsigned n = isFifoUart(p->uartType) ? FIFO_BURST : 1;
    uint8_t* const start = p->txStart;
    uint8_t* const end = p->txEnd;
    uint8_t* const put = p->txPut;  // only the application moves it, and it is not running
    uint8_t* take = p->txTake;
    do {
        pc::outb(base + THR, *take);
        take = ringNext(take, start, end);
        p->txTake = take;
    } while (--n && take != put);
}

void transmitPassBasic(ComPort* p) {
    if (p->txTake == p->txPut || (p->flags & COM_ST_TX_HOLD)) {
        ierClear(p->base, IER_TX);
        return;
    }
    sendFromRing(p);
}

void transmitPassFlow(ComPort* p) {
    const uint16_t base = p->base;
    const uint16_t flags = p->flags;
    const uint8_t gates = flags & FLOW_GATES;
    if (gates) {
        const uint8_t status = pc::inb(base + MSR);
        p->modemBits = static_cast<uint8_t>(p->modemBits | status);
        if (gates & ~status) {
            ierClear(base, IER_TX);
            return;
        }
    }
    if (flags & COM_ST_FLOW_CHAR) {
        pc::outb(base + THR, (flags & COM_ST_XOFF_SENT) ? COM_XOFF : COM_XON);
        p->flags = static_cast<uint16_t>((p->flags & ~COM_ST_FLOW_CHAR) | COM_ST_FLOW_WRITTEN);
        return;  // the transmit interrupt stays on for what follows
    }
    if ((flags & (COM_ST_XOFF_RECEIVED | COM_ST_TX_HOLD)) || p->txTake == p->txPut) {
        ierClear(base, IER_TX);
        return;
    }
    sendFromRing(p);
}

void modemPass(ComPort* p) {
    const uint8_t status = pc::inb(p->base + MSR);
    p->modemBits = static_cast<uint8_t>(p->modemBits | status);
    const uint8_t gates = p->flags & FLOW_GATES;
    if (gates && (status & gates) == gates) ierSet(p->base, IER_TX);
}

template <bool Flow>
void serve(ComPort* p, uint8_t irq) {
    if (!p) {
        pc::outb(pc::PIC_CMD, static_cast<uint8_t>(pc::PIC_EOI_SPECIFIC | irq));
        return;
    }
    const uint16_t base = p->base;
    for (;;) {
        const uint8_t cause = pc::inb(base + IIR) & IIR_CAUSE;
        if (cause & IIR_NONE) break;
        switch (cause) {
            case IIR_RX:
                receivePass<Flow>(p);
                break;
            case IIR_TX:
                if (Flow) {
                    transmitPassFlow(p);
                } else {
                    transmitPassBasic(p);
                }
                break;
            case IIR_MODEM:
                if (Flow) {
                    modemPass(p);
                } else {
                    // The basic handler runs only while the modem status interrupt is off;
                    // should the UART report it anyway, reading MSR ends it.
                    p->modemBits = static_cast<uint8_t>(p->modemBits | pc::inb(base + MSR));
                }
                break;
            default:
                // Line status: never enabled by the driver; reading LSR ends it.
                p->lineErrors = static_cast<uint8_t>(p->lineErrors | pc::inb(base + LSR));
                break;
        }
    }
    pc::outb(pc::PIC_CMD, static_cast<uint8_t>(pc::PIC_EOI_SPECIFIC | irq));
}

constexpr uint8_t FIRST_IRQ = 2;

template <uint8_t Irq>
void basicEntry() {
    serve<false>(portByIrq[Irq - FIRST_IRQ], Irq);
}

template <uint8_t Irq>
void flowEntry() {
    serve<true>(portByIrq[Irq - FIRST_IRQ], Irq);
}

}  // namespace

const pc::Isr ComIsrBasic[6] = {basicEntry<2>, basicEntry<3>, basicEntry<4>,
                                basicEntry<5>, basicEntry<6>, basicEntry<7>};
const pc::Isr ComIsrFlow[6] = {flowEntry<2>, flowEntry<3>, flowEntry<4>,
                               flowEntry<5>, flowEntry<6>, flowEntry<7>};

void rxFlowRelease(ComPort* port) {
    const uint16_t base = port->base;
    // The low-water mark is half the threshold, but at least 2: a reader that counts before
    // each ComGetc takes its last character at a count of 1, and with a mark of 1 (a threshold
    // of 2 or 3) it would never release the sender.
    const uint16_t low = std::max<uint16_t>(port->threshold / 2, RX_RELEASE_MIN);
    pc::disable();
    // Counted with interrupts off: a receive pass between the count and the raise could reach
    // the high-water mark, and its drop would be undone here.
    if (rxWaiting(port) >= low) {
        pc::enable();
        return;
    }
    const uint8_t lines = port->flags & MCR_LINES;
    if (lines) pc::outb(base + MCR, static_cast<uint8_t>(pc::inb(base + MCR) | lines));
    const uint16_t flags = port->flags;
    if ((flags & COM_FLOW_RX_XON) && (flags & COM_ST_XOFF_SENT)) {
        port->flags = static_cast<uint16_t>((flags & ~COM_ST_XOFF_SENT) | COM_ST_FLOW_CHAR);
        ierSet(base, IER_TX);
    }
    pc::enable();
}
