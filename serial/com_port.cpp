// The port record and the open-port list: open with UART identification, close, the handle
// check and the settings record.
#include <new>

#include "serial/com.h"
#include "serial/com_internal.h"

using namespace com;

// Opens and closes serial ports at the UART register level and keeps the open ones in a linked
// list headed by openPorts, with portByIrq holding a record per interrupt line. ComOpen checks the
// request, links a record, probes the chip, allocates the rings, hooks the vector and only then
// unmasks the line. ComClose quiets the chip, restores the vector, then frees rings and record.
// ComClose and ComGetConfig touch a handle only after checkHandle finds it in the list. A failed
// open returns null with its reason in ComOpenError.
uint16_t ComOpenError = 0;
ComPort* openPorts = nullptr;
ComPort* portByIrq[6] = {};

namespace {
// The records lived in the machine's heap: a new machine starts with no port open.
[[maybe_unused]] const bool resets = pc::resetWithMachine([] {
    ComOpenError = 0;
    openPorts = nullptr;
    for (ComPort*& p : portByIrq) p = nullptr;
});
}  // namespace

namespace com {

// The block is one byte larger than size, so 256 takes 257 bytes, and ComGetConfig subtracts that
// byte again. On failure the four pointers are left as they were.
bool ringCreate(uint16_t size, uint8_t* volatile& start, uint8_t* volatile& take,
                uint8_t* volatile& put, uint8_t* volatile& end) {
    // The byte count is a 16-bit number: a ring of 0xFFFF characters cannot be had.
    const uint16_t bytes = static_cast<uint16_t>(size + 1);
    if (bytes == 0) return false;
    auto* block = static_cast<uint8_t*>(pc::memAlloc(bytes));
    if (!block) return false;
    start = block;
    take = block;
    put = block;
    end = block + bytes;
    return true;
}

void ringFree(uint8_t* volatile& start, uint8_t* volatile& take, uint8_t* volatile& put,
              uint8_t* volatile& end) {
    uint8_t* block = start;
    // A null start is what the rest of the code takes as no ring, so the pointers are cleared
    // before the block goes.
    start = nullptr;
    take = nullptr;
    put = nullptr;
    end = nullptr;
    pc::memFree(block);
}

}  // namespace com

namespace {

bool openAt(uint16_t base) {
    for (ComPort* p = openPorts; p; p = p->next) {
        if (p->base == base) return true;
    }
    return false;
}

bool openOnIrq(uint8_t irq) {
    for (ComPort* p = openPorts; p; p = p->next) {
        if (p->irq == irq) return true;
    }
    return false;
}

void unlink(ComPort* record) {
    // Walking the addresses of the links lets the head be removed like any other record. A record
    // not in the list changes nothing.
    for (ComPort** link = &openPorts; *link; link = &(*link)->next) {
        if (*link == record) {
            *link = record->next;
            return;
        }
    }
}

// Expects the rings to be freed already, since their pointers go with the record. Placement new
// built it in pc::memAlloc memory, hence the explicit destructor call before the free.
void releaseRecord(ComPort* record) {
    record->self = nullptr;
    unlink(record);
    record->~ComPort();
    pc::memFree(record);
}

ComPort* fail(uint16_t code) {
    ComOpenError = code;
    return nullptr;
}

// The divisor latch must hold what is written, and the bits that read 0 on every 8250-family
// part must read 0.
bool uartPresent(uint16_t base) {
    pc::outb(base + LCR, LCR_DLAB);
    pc::outb(base + DLL, PRESENCE_LOW);
    pc::outb(base + DLM, PRESENCE_HIGH);
    const uint8_t low = pc::inb(base + DLL);
    const uint8_t high = pc::inb(base + DLM);
    // The divisor's high byte shares its address with IER, so DLAB must be off before the reads
    // below.
    pc::outb(base + LCR, 0);
    if (low != PRESENCE_LOW || high != PRESENCE_HIGH) return false;
    if (pc::inb(base + IER) & IER_RESERVED) return false;
    if (pc::inb(base + IIR) & IIR_RESERVED) return false;
    if (pc::inb(base + MCR) & MCR_RESERVED) return false;
    return true;
}

uint8_t identifyUart(uint16_t base) {
    // Starts from the least capable type; a scratch register that holds two different values
    // raises it to 16450, and the FIFO answers override that.
    uint8_t type = COM_UART_8250;
    pc::outb(base + SCR, PRESENCE_HIGH);
    if (pc::inb(base + SCR) == PRESENCE_HIGH) {
        pc::outb(base + SCR, PRESENCE_LOW);
        if (pc::inb(base + SCR) == PRESENCE_LOW) type = COM_UART_16450;
    }
    pc::outb(base + FCR, FCR_TEST64);
    const uint8_t answer64 = pc::inb(base + IIR);
    pc::outb(base + FCR, FCR_OFF);
    if (answer64 & IIR_FIFO64) return COM_UART_FIFO64;
    pc::outb(base + FCR, FCR_ON_TRIG14);
    if ((pc::inb(base + IIR) & IIR_FIFO_ON) == IIR_FIFO_ON) type = COM_UART_16550A;
    return type;
}

bool isStandardGroupPort(uint16_t base, uint8_t irq) {
    // The interrupt rule gives IRQ 4 for base 0x3F8 (3 + 1) and IRQ 3 for 0x2F8.
    return (base & SISTER_GROUP) == SISTER_GROUP && irq == (base >> 8) + 1;
}

}  // namespace

bool checkHandle(ComPort* handle) {
    if (!handle) return false;
    // Found in the list first, so that a released record is never read.
    for (ComPort* p = openPorts; p; p = p->next) {
        if (p == handle) return p->self == handle;
    }
    return false;
}

ComPort* ComOpen(uint16_t port, uint16_t divisor, uint8_t format, uint16_t rxSize,
                 uint16_t txSize) {
    constexpr uint16_t PORT_RESERVED = 0x0C07;
    constexpr uint16_t PORT_BASE = 0x03F8;
    constexpr unsigned PORT_IRQ_SHIFT = 12;
    constexpr uint16_t PORT_IRQ_MASK = 0x07;
    constexpr uint8_t FIRST_IRQ = 2;

    ComOpenError = 0;
    // The port word carries the base in bits 3 to 9 and the IRQ in bits 12 to 14: 0x43F8 means
    // base 0x3F8 on IRQ 4. IRQs 2 to 7 match the six slots of portByIrq.
    const uint16_t base = port & PORT_BASE;
    const auto irq = static_cast<uint8_t>((port >> PORT_IRQ_SHIFT) & PORT_IRQ_MASK);
    if ((port & PORT_RESERVED) || irq < FIRST_IRQ) return fail(COM_ERR_PORT_WORD);
    if (openAt(base)) return fail(COM_ERR_BASE_IN_USE);
    if (openOnIrq(irq)) return fail(COM_ERR_IRQ_IN_USE);

    void* block = pc::memAlloc(sizeof(ComPort));
    if (!block) return fail(COM_ERR_RECORD_MEMORY);
    ComPort* p = new (block) ComPort{};
    // 0xFF means no sister MCR was saved; ComClose tests for it through SISTER_NONE.
    p->sisterMcr = 0xFF;
    p->oldPicMask = 0xFF;
    p->next = openPorts;
    openPorts = p;
    p->self = p;
    p->base = base;
    p->irq = irq;

    if (!uartPresent(base)) {
        // The record is already linked, so from here on a failed open must take it off the list as
        // well as free it.
        releaseRecord(p);
        return fail(COM_ERR_NO_UART);
    }
    if (rxSize && !ringCreate(rxSize, p->rxStart, p->rxTake, p->rxPut, p->rxEnd)) {
        releaseRecord(p);
        return fail(COM_ERR_RX_MEMORY);
    }
    if (txSize && !ringCreate(txSize, p->txStart, p->txTake, p->txPut, p->txEnd)) {
        ringFree(p->rxStart, p->rxTake, p->rxPut, p->rxEnd);
        releaseRecord(p);
        return fail(COM_ERR_TX_MEMORY);
    }

    pc::inb(base + RBR);
    pc::outb(base + MCR, MCR_LOOP_ONLY);

    // A sister UART left with OUT2 on would hold the shared IRQ line.
    if (isStandardGroupPort(base, irq)) {
        // The same XOR in ComClose leads back to this UART, whose whole MCR is saved for that.
        const uint16_t sister = base ^ SISTER_FLIP;
        if (!openAt(sister)) {
            p->sisterMcr = pc::inb(sister + MCR);
            pc::outb(sister + MCR, static_cast<uint8_t>(p->sisterMcr & ~COM_MC_OUT2));
        }
    }

    p->oldVector = pc::getVector(vectorOf(irq));
    // The slot is filled before the vector changes, so an interrupt taken right after finds the
    // record in place. IRQ 4 uses index 2.
    portByIrq[irq - FIRST_IRQ] = p;
    pc::setVector(vectorOf(irq), pc::isrAddress(ComIsrBasic[irq - FIRST_IRQ]));

    pc::outb(base + LCR, LCR_DLAB);
    // A divisor of 384 (0x180) goes out as 0x80, then 0x01.
    pc::outb(base + DLL, static_cast<uint8_t>(divisor & 0xFF));
    pc::outb(base + DLM, static_cast<uint8_t>(divisor >> 8));
    pc::outb(base + LCR, format & LCR_FORMAT);

    p->uartType = identifyUart(base);

    // A port opened with rxSize 0 has no receive ring, so its receive interrupt stays off.
    pc::outb(base + IER, p->rxStart ? IER_RX : 0);

    // Interrupts are off so that no handler can change the mask between the read and the write.
    pc::disable();
    const uint8_t mask = pc::inb(pc::PIC_MASK);
    p->oldPicMask = mask;
    pc::outb(pc::PIC_MASK, static_cast<uint8_t>(mask & ~irqBit(irq)));
    pc::enable();

    // These reads clear receive, line-status and modem-status conditions left over from set-up,
    // before MCR_RUN as the last step.
    pc::inb(base + RBR);
    pc::inb(base + LSR);
    pc::inb(base + MSR);
    pc::outb(base + MCR, MCR_RUN);
    return p;
}

int ComClose(ComPort* handle) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    const uint16_t base = p->base;

    pc::disable();
    const uint8_t mask = pc::inb(pc::PIC_MASK);
    // Only this port's bit can change, and it is set again only if it was set before the open; the
    // other lines keep their present state.
    pc::outb(pc::PIC_MASK, static_cast<uint8_t>(mask | (p->oldPicMask & irqBit(p->irq))));
    pc::enable();

    pc::outb(base + IER, 0);
    pc::outb(base + FCR, FCR_OFF);
    pc::outb(base + MCR, 0);

    const uint16_t sister = base ^ SISTER_FLIP;
    // A sister opened in the meantime is left alone, because its MCR now belongs to its own
    // record.
    if (!(p->sisterMcr & SISTER_NONE) && !openAt(sister)) {
        pc::outb(sister + MCR, p->sisterMcr);
        pc::inb(sister + RBR);
    }

    // The handler is unhooked before the rings and the record are freed.
    pc::setVector(vectorOf(p->irq), p->oldVector);
    if (p->rxStart) ringFree(p->rxStart, p->rxTake, p->rxPut, p->rxEnd);
    if (p->txStart) ringFree(p->txStart, p->txTake, p->txPut, p->txEnd);
    releaseRecord(p);
    return 0;
}

void ComGetConfig(ComPort* handle, ComConfig* config) {
    if (!checkHandle(handle) || !config) return;
    ComPort* p = handle;
    const uint16_t base = p->base;
    config->port = static_cast<uint16_t>(p->irq << 12 | base);
    const uint8_t format = pc::inb(base + LCR);
    config->format = format;
    // While DLAB is set, the data and IER addresses reach the divisor instead, so an interrupt
    // handler must not run until the format is written back.
    pc::disable();
    pc::outb(base + LCR, format | LCR_DLAB);
    const uint8_t high = pc::inb(base + DLM);
    const uint8_t low = pc::inb(base + DLL);
    pc::outb(base + LCR, format);
    pc::enable();
    config->divisor = static_cast<uint16_t>(high << 8 | low);
    config->rxSize = p->rxStart ? static_cast<uint16_t>(p->rxEnd - p->rxStart - 1) : 0;
    config->txSize = p->txStart ? static_cast<uint16_t>(p->txEnd - p->txStart - 1) : 0;
    config->flow = static_cast<uint8_t>(p->flags & FLOW_MODE);
    config->threshold = p->threshold;
}
