#include "platform/devices/uart_8250.h"

#include <algorithm>
#include <cassert>

namespace pc {

namespace {

constexpr uint8_t FLOATING_BUS = 0xFF;

constexpr UartCaps CAPS[] = {
    // type             name      present scratch fifo iirFifoBits fifo64
    {UartType::U8250, "8250", true, false, 0, 0x00, false},
    {UartType::U16450, "16450", true, true, 0, 0x00, false},
    {UartType::U16550, "16550", true, true, 16, 0x80, false},
    {UartType::U16550A, "16550a", true, true, 16, 0xC0, false},
    {UartType::Fifo64, "fifo64", true, true, 16, 0xC0, true},
    {UartType::Absent, "absent", false, false, 0, 0x00, false},
};

constexpr std::array<uint8_t, 4> TRIGGERS_16 = {1, 4, 8, 14};
constexpr std::array<uint8_t, 4> TRIGGERS_64 = {1, 16, 32, 56};

}  // namespace

const UartCaps& uartCaps(UartType type) {
    for (const UartCaps& c : CAPS) {
        if (c.type == type) return c;
    }
    return CAPS[std::size(CAPS) - 1];
}

std::span<const UartCaps> allUartCaps() {
    return CAPS;
}

std::optional<UartType> uartTypeByName(std::string_view name) {
    for (const UartCaps& c : CAPS) {
        if (name == c.name) return c.type;
    }
    return std::nullopt;
}

// Both events are quiet: each notes activity itself when it changes what a program can read.
Uart8250::Uart8250(Clock& clock, UartType type)
    : clock_(clock),
      caps_(uartCaps(type)),
      timeoutTimer_(
          clock, [this] { timeout(); }, false),
      shiftTimer_(
          clock, [this] { shiftDone(); }, false) {
    toldSettings_ = LineSettings::fromRegisters(divisorLatch_, lcr_);
    charTime_ = toldSettings_.characterTime();
    fifoModeChanged();
}

Uart8250::~Uart8250() {
    dropLine();
    shiftTimer_.cancel();
    timeoutTimer_.cancel();
}

// --- Configuration

void Uart8250::fifoModeChanged() {
    fifoOn_ = caps_.fifoSize != 0 && (fcr_ & FCR_ENABLE);
    const bool wide = caps_.fifo64 && fifo64Selected_;
    // Without FIFOs the receiver holds one character, and that one is data available.
    fifoCapacity_ = !fifoOn_ ? 1 : wide ? MAX_FIFO : caps_.fifoSize;
    const auto& levels = wide ? TRIGGERS_64 : TRIGGERS_16;
    rxTrigger_ = !fifoOn_ ? 1 : levels[fcr_ >> FCR_TRIGGER_SHIFT];
}

LineSettings Uart8250::lineSettings() const {
    return toldSettings_;
}

ModemOutputs Uart8250::modemOutputs() const {
    // In loopback the chip holds its outputs inactive and the transmit line marking.
    if (!caps_.present || loopback()) return ModemOutputs{};
    return ModemOutputs{.dtr = (mcr_ & MCR_DTR) != 0,
                        .rts = (mcr_ & MCR_RTS) != 0,
                        .breakOn = (lcr_ & LCR_BREAK) != 0};
}

// --- Interrupts

uint8_t Uart8250::computeInterruptId() const {
    if ((ier_ & IER_ELSI) && lsrErrors_) return IIR_RLS;
    if (ier_ & IER_ERBFI) {
        // Without FIFOs the trigger is one character and no time-out is ever pending.
        if (rxCount_ >= rxTrigger()) return IIR_RDA;
        if (timeoutPending_) return IIR_CTI;
    }
    if ((ier_ & IER_ETBEI) && thriPending_) return IIR_THRE;
    if ((ier_ & IER_EDSSI) && (msr_ & MSR_DELTAS)) return IIR_MS;
    return IIR_NO_INT;
}

uint8_t Uart8250::interruptId() const {
    assert(interruptId_ == computeInterruptId());
    return interruptId_;
}

void Uart8250::updateIrq() {
    interruptId_ = computeInterruptId();
    const bool level =
        caps_.present && interruptId_ != IIR_NO_INT && (mcr_ & MCR_OUT2) && !(mcr_ & MCR_LOOP);
    if (level == irqLevel_) return;
    irqLevel_ = level;
    if (onIrq) onIrq(level);
}

uint8_t Uart8250::readIir() {
    const uint8_t id = interruptId();
    uint8_t value = id;
    if (fifoOn()) value |= caps_.iirFifoBits;
    if (caps_.fifo64 && fifo64Selected_) value |= IIR_FIFO64;
    if (id == IIR_THRE) {
        thriPending_ = false;
        updateIrq();
    }
    return value;
}

// --- Receiver

void Uart8250::receive(LineChar c) {
    // In loopback the receiver listens to the chip's own transmitter only.
    if (!caps_.present || loopback()) return;
    // A character joining others in the FIFO changes nothing a status read shows: a program
    // polling the chip is still waiting (the line's arrival events are quiet).
    if (joinsUnseen(c)) {
#ifndef NDEBUG
        const uint32_t before = visibleState();
#endif
        acceptChar(c);
        assert(visibleState() == before);
        return;
    }
    const uint32_t before = visibleState();
    acceptChar(c);
    if (visibleState() != before) clock_.noteActivity();
}

// A clean character joining others in the FIFO, with room for it, short of the trigger level
// or past it and no time-out pending: LSR, IIR and the interrupt line stay as they are.
bool Uart8250::joinsUnseen(LineChar c) const {
    return fifoOn() && rxCount_ > 0 && rxCount_ < fifoCapacity() && rxCount_ + 1 != rxTrigger() &&
           !timeoutPending_ && !(c.conditions & (LSR_PE | LSR_FE | LSR_BI));
}

uint32_t Uart8250::visibleState() const {
    return lsrValue() | static_cast<uint32_t>(interruptId()) << 8 |
           static_cast<uint32_t>(msr_) << 16 | static_cast<uint32_t>(irqLevel_) << 24;
}

void Uart8250::acceptChar(LineChar c) {
    const bool unseen = joinsUnseen(c);
    const uint8_t errors = c.conditions & (LSR_PE | LSR_FE | LSR_BI);
    const uint8_t data = (errors & LSR_BI) ? 0 : c.data & toldSettings_.dataMask();
    rxLastActivity_ = clock_.now();
    timeoutPending_ = false;
    const RxEntry entry{data, errors};
    if (fifoOn()) {
        if (rxCount_ == fifoCapacity()) {
            lsrErrors_ |= LSR_OE;  // the shift register is overwritten, the FIFO kept
        } else {
            rx_[(rxHead_ + rxCount_) % MAX_FIFO] = entry;
            if (++rxCount_ == 1) revealTop();
            if (errors) rxfe_ = true;
        }
    } else {
        if (rxCount_) {
            lsrErrors_ |= LSR_OE;  // the unread character is overwritten
            rx_[rxHead_] = entry;
        } else {
            rx_[rxHead_] = entry;
            rxCount_ = 1;
        }
        lsrErrors_ |= errors;
    }
    scheduleTimeout();
    if (!unseen) updateIrq();
}

// In FIFO mode a character's errors show in LSR once it is at the top of the FIFO.
void Uart8250::revealTop() {
    lsrErrors_ |= rx_[rxHead_].errors;
}

uint8_t Uart8250::readRbr() {
    if (rxCount_ == 0) return rbr_;
    rbr_ = rx_[rxHead_].data;
    rxHead_ = (rxHead_ + 1) % MAX_FIFO;
    --rxCount_;
    if (fifoOn() && rxCount_) revealTop();
    rxLastActivity_ = clock_.now();
    timeoutPending_ = false;
    scheduleTimeout();
    updateIrq();
    return rbr_;
}

void Uart8250::clearRx() {
    rxHead_ = 0;
    rxCount_ = 0;
    rxfe_ = false;
    timeoutPending_ = false;
    timeoutTimer_.cancel();
}

bool Uart8250::timeoutArmed() const {
    return fifoOn() && rxCount_ > 0 && (ier_ & IER_ERBFI);
}

Nanos Uart8250::timeoutDue() const {
    return rxLastActivity_ + TIMEOUT_CHARACTERS * charTime_;
}

// The time-out needs an event only while it could raise an interrupt. One event at a time:
// when it fires early (characters came or went meanwhile) it moves itself to the new due time.
void Uart8250::scheduleTimeout() {
    if (!timeoutArmed() || timeoutPending_) {
        timeoutTimer_.cancel();
        return;
    }
    if (timeoutTimer_.armed()) return;
    const Nanos due = timeoutDue();
    if (due <= clock_.now()) {
        timeoutPending_ = true;
        return;
    }
    timeoutTimer_.arm(due);
}

// Quiet: moving itself to a later due time changes nothing a program can read.
void Uart8250::timeout() {
    if (!timeoutArmed() || timeoutPending_) return;
    const Nanos due = timeoutDue();
    if (due > clock_.now()) {
        timeoutTimer_.arm(due);
        return;
    }
    clock_.noteActivity();
    timeoutPending_ = true;
    updateIrq();
}

uint8_t Uart8250::lsrValue() const {
    uint8_t value = lsrErrors_;
    if (rxCount_) value |= LSR_DR;
    if (thrEmpty()) value |= LSR_THRE;
    if (thrEmpty() && !shifting_) value |= LSR_TEMT;
    if (rxfe_) value |= LSR_RXFE;
    return value;
}

uint8_t Uart8250::readLsr() {
    const uint8_t value = lsrValue();
    lsrErrors_ = 0;
    if (rxfe_) {
        // Bit 7 stays while a character behind the one just reported carries an error.
        rxfe_ = false;
        for (std::size_t i = 1; i < rxCount_; ++i) {
            if (rx_[(rxHead_ + i) % MAX_FIFO].errors) rxfe_ = true;
        }
    }
    // Only the latched errors take part in the interrupt identification.
    if (value & LSR_ERRORS) updateIrq();
    return value;
}

// --- Transmitter

// Of what the interrupt identification looks at, the transmitter changes only the THRE
// latch: the line is worked out again only when that moved.
void Uart8250::writeThr(uint8_t value) {
    const bool thri = thriPending_;
    thriPending_ = false;
    if (txCount_ < fifoCapacity()) {
        tx_[(txHead_ + txCount_) % MAX_FIFO] = value;
        ++txCount_;
    } else if (!fifoOn()) {
        tx_[txHead_] = value;  // a second write overwrites the full holding register
    }
    // A full transmit FIFO drops the character, as the chip does.
    if (!shifting_) startShifting();
    if (thriPending_ != thri) updateIrq();
}

void Uart8250::startShifting() {
    if (txCount_ == 0) return;
    shiftData_ = tx_[txHead_];
    txHead_ = (txHead_ + 1) % MAX_FIFO;
    --txCount_;
    shifting_ = true;
    shiftSettings_ = toldSettings_;
    shiftTimer_.armIn(charTime_);
    if (txCount_ == 0) thrEmptied();
}

void Uart8250::thrEmptied() {
    if (ier_ & IER_ETBEI) thriPending_ = true;
}

// Quiet: a character leaving while others wait in the transmit FIFO changes nothing a program
// can read (the far end's chip notes its own changes).
void Uart8250::shiftDone() {
    const uint32_t before = visibleState();
    shifting_ = false;
    const uint8_t data = shiftData_ & shiftSettings_.dataMask();
    if (loopback()) {
        acceptChar(frameAs(shiftSettings_, data, toldSettings_));
    } else if (!(lcr_ & LCR_BREAK) && line()) {
        // During a break the line is held spacing: the character never reaches it.
        line()->transmitted(data, shiftSettings_);
    }
    const bool thri = thriPending_;
    startShifting();
    if (thriPending_ != thri) updateIrq();
    if (visibleState() != before) clock_.noteActivity();
}

void Uart8250::clearTx() {
    const bool had = txCount_ > 0;
    txHead_ = 0;
    txCount_ = 0;
    if (had) thrEmptied();
}

// --- Modem lines

uint8_t Uart8250::msrLines() const {
    uint8_t lines = 0;
    if (loopback()) {
        // Inside the chip: RTS to CTS, DTR to DSR, OUT1 to RI, OUT2 to DCD.
        if (mcr_ & MCR_RTS) lines |= MSR_CTS;
        if (mcr_ & MCR_DTR) lines |= MSR_DSR;
        if (mcr_ & MCR_OUT1) lines |= MSR_RI;
        if (mcr_ & MCR_OUT2) lines |= MSR_DCD;
    } else {
        if (lineInputs_.cts) lines |= MSR_CTS;
        if (lineInputs_.dsr) lines |= MSR_DSR;
        if (lineInputs_.ri) lines |= MSR_RI;
        if (lineInputs_.dcd) lines |= MSR_DCD;
    }
    return lines;
}

void Uart8250::updateMsr() {
    const uint8_t before = msr_ & ~MSR_DELTAS;
    const uint8_t now = msrLines();
    const uint8_t changed = before ^ now;
    uint8_t deltas = msr_ & MSR_DELTAS;
    if (changed & MSR_CTS) deltas |= MSR_DCTS;
    if (changed & MSR_DSR) deltas |= MSR_DDSR;
    if (changed & MSR_DCD) deltas |= MSR_DDCD;
    if ((before & MSR_RI) && !(now & MSR_RI)) deltas |= MSR_TERI;  // trailing edge only
    msr_ = now | deltas;
    updateIrq();
}

void Uart8250::setModemInputs(ModemInputs inputs) {
    clock_.noteActivity();
    lineInputs_ = inputs;
    if (caps_.present) updateMsr();
}

uint8_t Uart8250::readMsr() {
    const uint8_t value = msr_;
    msr_ &= ~MSR_DELTAS;
    if (value & MSR_DELTAS) updateIrq();
    return value;
}

// --- Register writes

void Uart8250::writeIer(uint8_t value) {
    const uint8_t before = ier_;
    ier_ = value & IER_MASK;
    if (!(ier_ & IER_ETBEI)) {
        thriPending_ = false;
    } else if (!(before & IER_ETBEI) && thrEmpty()) {
        thriPending_ = true;  // rising edge of "empty and enabled"
    }
    scheduleTimeout();
    updateIrq();
}

void Uart8250::writeFcr(uint8_t value) {
    if (caps_.fifoSize == 0) return;  // no FIFO control register on this part
    if (caps_.fifo64) fifo64Selected_ = value & FCR_FIFO64;
    const bool was = fifoOn();
    fcr_ = value & (FCR_ENABLE | FCR_TRIGGER);
    fifoModeChanged();
    if (fifoOn() != was) {
        // Switching between FIFO and character mode empties both sides.
        clearRx();
        clearTx();
    } else if (fifoOn()) {
        if (value & FCR_RX_RESET) clearRx();
        if (value & FCR_TX_RESET) clearTx();
    }
    scheduleTimeout();
    updateIrq();
}

void Uart8250::writeLcr(uint8_t value) {
    lcr_ = value;
    settingsMayHaveChanged();
    outputsMayHaveChanged();
}

void Uart8250::writeMcr(uint8_t value) {
    mcr_ = value & MCR_MASK;
    updateMsr();
    outputsMayHaveChanged();
    updateIrq();
}

void Uart8250::settingsMayHaveChanged() {
    const LineSettings now = LineSettings::fromRegisters(divisorLatch_, lcr_);
    if (now == toldSettings_) return;
    toldSettings_ = now;
    charTime_ = now.characterTime();
    // The time-out counts character times at the new settings.
    timeoutTimer_.cancel();
    scheduleTimeout();
    updateIrq();
    if (line()) line()->settingsChanged(now);
}

void Uart8250::outputsMayHaveChanged() {
    const ModemOutputs now = modemOutputs();
    if (now == toldOutputs_) return;
    toldOutputs_ = now;
    if (line()) line()->outputsChanged(now);
}

// --- Bus

uint8_t Uart8250::ioRead(uint16_t offset) {
    if (!caps_.present) return FLOATING_BUS;
    switch (offset) {
        case RBR:
            return dlab() ? static_cast<uint8_t>(divisorLatch_ & 0xFF) : readRbr();
        case IER:
            return dlab() ? static_cast<uint8_t>(divisorLatch_ >> 8) : ier_;
        case IIR:
            return readIir();
        case LCR:
            return lcr_;
        case MCR:
            return mcr_;
        case LSR:
            return readLsr();
        case MSR:
            return readMsr();
        case SCR:
            return caps_.scratch ? scr_ : FLOATING_BUS;
        default:
            return FLOATING_BUS;
    }
}

bool Uart8250::idleRead(uint16_t offset) const {
    if (!caps_.present) return false;  // nothing will ever answer: not a wait to shorten
    switch (offset) {
        case RBR:
            return dlab() || rxCount_ == 0;
        case IIR:
            return interruptId() != IIR_THRE;
        case LSR:
            return lsrErrors_ == 0 && !rxfe_;
        case MSR:
            return (msr_ & MSR_DELTAS) == 0;
        default:
            return true;
    }
}

void Uart8250::ioWrite(uint16_t offset, uint8_t value) {
    if (!caps_.present) return;
    switch (offset) {
        case THR:
            if (dlab()) {
                divisorLatch_ = static_cast<uint16_t>((divisorLatch_ & 0xFF00) | value);
                settingsMayHaveChanged();
            } else {
                writeThr(value);
            }
            break;
        case IER:
            if (dlab()) {
                divisorLatch_ = static_cast<uint16_t>((divisorLatch_ & 0x00FF) | value << 8);
                settingsMayHaveChanged();
            } else {
                writeIer(value);
            }
            break;
        case FCR:
            writeFcr(value);
            break;
        case LCR:
            writeLcr(value);
            break;
        case MCR:
            writeMcr(value);
            break;
        case SCR:
            if (caps_.scratch) scr_ = value;
            break;
        default:
            break;  // LSR and MSR: factory test, ignored
    }
}

}  // namespace pc
