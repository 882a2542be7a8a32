// Line settings, modem control and status, flow control and the machine-wide quiet mode.
#include "serial/com.h"
#include "serial/com_internal.h"

using namespace com;

uint8_t quietMode = 0;
pc::FarPtr savedTimerVector{};

namespace {
[[maybe_unused]] const bool resets = pc::resetWithMachine([] {
    quietMode = 0;
    savedTimerVector = pc::FarPtr{};
});
}  // namespace

namespace {
constexpr uint16_t LS_LOW_MASK = 0x009E;   // overrun, parity, framing, break, FIFO error
constexpr uint16_t LS_HIGH_MASK = 0x0F00;  // ring overflows
constexpr uint8_t MS_CHANGES = 0x0F;
constexpr uint16_t MS_STATE_MASK = 0x27;  // of the high byte of flags: bits 8, 9, 10, 13
constexpr uint8_t FIRST_IRQ = 2;
constexpr uint8_t QUIET_MASKS = COM_QUIET_KBD | COM_QUIET_IRQ2;  // PIC mask bits 1 and 2
constexpr uint32_t TICK_COUNT_BITS = 0x00FFFFFF;
}  // namespace

void ComSetBaud(ComPort* handle, uint16_t divisor) {
    if (!checkHandle(handle)) return;
    const uint16_t base = handle->base;
    const uint8_t lcr = pc::inb(base + LCR);
    pc::disable();
    pc::outb(base + LCR, lcr | LCR_DLAB);
    pc::outb(base + DLL, static_cast<uint8_t>(divisor & 0xFF));
    pc::outb(base + DLM, static_cast<uint8_t>(divisor >> 8));
    pc::outb(base + LCR, static_cast<uint8_t>(lcr & ~LCR_DLAB));
    pc::enable();
}

void ComSetFormat(ComPort* handle, uint8_t format) {
    if (!checkHandle(handle)) return;
    pc::disable();
    pc::outb(handle->base + LCR, format & LCR_FORMAT);
    pc::enable();
}

void ComSetModem(ComPort* handle, uint8_t on, uint8_t bits) {
    if (!checkHandle(handle)) return;
    const uint16_t base = handle->base;
    pc::disable();
    const uint8_t mcr = pc::inb(base + MCR);
    pc::outb(base + MCR, static_cast<uint8_t>(on ? (mcr | bits) : (mcr & ~bits)));
    pc::enable();
}

uint16_t ComLineStatus(ComPort* handle) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    uint16_t value = pc::inb(p->base + LSR);
    pc::disable();
    value = static_cast<uint16_t>(value | p->lineErrors | p->overflow << 8);
    p->lineErrors = 0;
    p->overflow = 0;
    pc::enable();
    return value & (LS_HIGH_MASK | LS_LOW_MASK);
}

uint16_t ComModemStatus(ComPort* handle) {
    if (!checkHandle(handle)) return 0;
    ComPort* p = handle;
    pc::disable();
    const uint8_t status = pc::inb(p->base + MSR);
    const uint8_t seen = p->modemBits;
    p->modemBits = 0;
    // This read clears the change bits, so a gated line that came on just before it raises
    // no modem status interrupt: do what that interrupt's pass would have done, or the
    // transmit ring never drains.
    const uint8_t gates = p->flags & FLOW_GATES;
    if (gates && (status & gates) == gates) ierSet(p->base, IER_TX);
    pc::enable();
    const uint8_t low = status | (seen & MS_CHANGES);
    const uint16_t high = (p->flags >> 8) & MS_STATE_MASK;
    return static_cast<uint16_t>(high << 8 | low);
}

void ComSetFlow(ComPort* handle, uint8_t mode, uint16_t threshold) {
    if (!checkHandle(handle)) return;
    ComPort* p = handle;
    const uint16_t base = p->base;
    const auto m = static_cast<uint8_t>(mode & ~COM_FLOW_IGNORED);
    if ((m & FLOW_RX_ANY) && threshold < 2) return;
    const uint8_t vector = vectorOf(p->irq);
    const uint8_t entry = p->irq - FIRST_IRQ;
    const uint8_t old = p->flags & FLOW_MODE;

    // The flow handler is in place before the modem status interrupt can be enabled.
    if (m && old == 0) pc::setVector(vector, pc::isrAddress(ComIsrFlow[entry]));

    pc::disable();
    flagsClear(p, MCR_LINES & ~m);
    const uint8_t released = old & MCR_LINES & ~m;  // left on once they leave flow control
    if (released) pc::outb(base + MCR, static_cast<uint8_t>(pc::inb(base + MCR) | released));
    flagsClear(p, FLOW_GATES & ~m);

    uint8_t ier = pc::inb(base + IER);
    ier = (m & FLOW_GATES) ? (ier | IER_MODEM) : (ier & ~IER_MODEM);
    pc::outb(base + IER, ier | IER_TX);

    if (!(m & COM_FLOW_TX_XON)) {
        flagsClear(p, COM_FLOW_TX_XON | COM_ST_XOFF_RECEIVED);  // a received XOFF is forgotten
        ierSet(base, IER_TX);
    }
    if (!(m & COM_FLOW_RX_XON)) {
        // An XOFF already sent is forgotten: no XON follows, a waiting one is dropped.
        flagsClear(p, COM_FLOW_RX_XON | COM_ST_XOFF_SENT | COM_ST_FLOW_CHAR);
    }
    // Back to the basic handler only once the modem status interrupt is off.
    if (m == 0) pc::setVector(vector, pc::isrAddress(ComIsrBasic[entry]));
    p->threshold = threshold;
    p->flags = static_cast<uint16_t>((p->flags & STATE_BITS) | m);
    pc::enable();
}

ComPort* ComOpenCfg(const ComConfig* config) {
    if (!config) {
        ComOpenError = COM_ERR_PORT_WORD;  // no port word at all
        return nullptr;
    }
    ComPort* handle =
        ComOpen(config->port, config->divisor, config->format, config->rxSize, config->txSize);
    ComSetFlow(handle, config->flow, config->threshold);
    return handle;
}

void ComQuiet(uint8_t mode) {
    const uint8_t changed = quietMode ^ mode;
    if (changed & QUIET_MASKS) {
        pc::disable();
        const uint8_t mask = pc::inb(pc::PIC_MASK);
        pc::outb(pc::PIC_MASK, static_cast<uint8_t>((mask & ~QUIET_MASKS) | (mode & QUIET_MASKS)));
        pc::enable();
    }
    if (changed & COM_QUIET_TIMER) {
        if (mode & COM_QUIET_TIMER) {
            savedTimerVector = pc::getVector(pc::VEC_TIMER);
            pc::setVector(pc::VEC_TIMER, pc::isrAddress(ComQuietTick));
        } else {
            pc::setVector(pc::VEC_TIMER, savedTimerVector);
        }
    }
    quietMode = mode;
}

void ComQuietTick() {
    // 24 bits with carry; the top byte, midnight wrap and the midnight flag are left alone.
    const uint32_t count = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
    const uint32_t next = (count & ~TICK_COUNT_BITS) | ((count + 1) & TICK_COUNT_BITS);
    pc::poked(pc::BDA_SEG, pc::BDA_TICKS, next);
    pc::outb(pc::PIC_CMD, pc::PIC_EOI_SPECIFIC | 0);
}
