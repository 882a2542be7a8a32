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
      present_(caps_.present),
      rxTimer_(
          clock, [this] { rxEvent(); }, false),
      txTimer_(
          clock, [this] { txEvent(); }, false) {
    toldSettings_ = LineSettings::fromRegisters(divisorLatch_, lcr_);
    charTime_ = toldSettings_.characterTime();
    timeoutSpan_ = TIMEOUT_CHARACTERS * charTime_;
    fifoModeChanged();
}

Uart8250::~Uart8250() {
    // What was told ahead and has not arrived never leaves.
    if (ahead_ && line()) line()->withdrawAhead();
    dropLine();
    txTimer_.cancel();
    rxTimer_.cancel();
}

// --- The plug

void Uart8250::plugChanging() {
    catchUp();
    if (ahead_ && line()) line()->withdrawAhead();
    ahead_ = false;
    // What the old plug had on the wire is lost with it.
    incomingHead_ = 0;
    incomingCount_ = 0;
    planRx();
}

void Uart8250::plugChanged() {
    replanTx();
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
    if (!present_ || loopback()) return ModemOutputs{};
    return ModemOutputs{.dtr = (mcr_ & MCR_DTR) != 0,
                        .rts = (mcr_ & MCR_RTS) != 0,
                        .breakOn = (lcr_ & LCR_BREAK) != 0};
}

// --- Interrupts

uint8_t Uart8250::interruptId() const {
    assert(interruptId_ == computeInterruptId());
    return interruptId_;
}

void Uart8250::driveIrq(bool level) {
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
    if (!present_ || loopback()) return;
    const Nanos now = clock_.now();
    catchUpRx(now);
    // A character joining others in the FIFO changes nothing a status read shows: a program
    // polling the chip is still waiting (the line's arrival events are quiet).
    if (joinsUnseen(rxCount_, c)) {
#ifndef NDEBUG
        const uint32_t before = visibleState();
#endif
        acceptChar(c, now);
        planRx();
        assert(visibleState() == before);
        return;
    }
    const uint32_t before = visibleState();
    acceptChar(c, now);
    planRx();
    if (visibleState() != before) clock_.noteActivity();
}

void Uart8250::receiveAhead(uint8_t data, const LineSettings& sent, Nanos at) {
    if (!present_) return;
    assert(incomingCount_ < MAX_INCOMING);
    Incoming& in = incoming_[(incomingHead_ + incomingCount_) % MAX_INCOMING];
    in = Incoming{at, sent, data};
    ++incomingCount_;
    // The plan carries on from where it left off, with the new character at its end; while a
    // moment is found there is nothing to carry on.
    if (!rxPlanFound_) planRxOn(in);
}

void Uart8250::planRxOn(const Incoming& in) {
    Nanos moment;
    if (rxMoment(rxPlanCount_, rxPlanLast_, in, moment)) {
        rxPlanFound_ = true;
        rxPlanMoment_ = moment;
        armBy(rxTimer_, moment);
    } else {
        planRxFrom(rxPlanCount_ + 1, in.at);
    }
}

void Uart8250::withdrawAhead() {
    catchUpRx(clock_.now());
    incomingHead_ = 0;
    incomingCount_ = 0;
    planRx();
}

// Characters told ahead arrive here in their order; each does what receive() would have done
// at its time. Outside the receiver's own event only those that join unseen come this way,
// so nothing a program can see changes.
void Uart8250::arriveUntil(Nanos t) {
    while (incomingCount_ && incoming_[incomingHead_].at <= t) {
        if (fifoOn() && !loopback() && !timeoutPending_ && rxCount_ > 0) {
            // A run of clean characters joining others short of the trigger level and of the
            // FIFO's end: the usual case, as acceptChar() would do it (in locals, which the
            // stores into the FIFO would otherwise have read again for each character).
            const std::size_t limit = rxCount_ < rxTrigger() ? rxTrigger() - 1 : fifoCapacity();
            const LineSettings told = toldSettings_;
            std::size_t count = rxCount_;
            std::size_t head = incomingHead_;
            std::size_t waiting = incomingCount_;
            Nanos last = rxLastActivity_;
            while (count < limit && waiting) {
                const Incoming& in = incoming_[head];
                if (in.at > t || !(in.sent == told)) break;
                rx_[(rxHead_ + count) % MAX_FIFO] = RxEntry{in.data, 0};
                ++count;
                last = in.at;
                head = (head + 1) % MAX_INCOMING;
                --waiting;
            }
            rxCount_ = count;
            incomingHead_ = head;
            incomingCount_ = waiting;
            rxLastActivity_ = last;
            if (!waiting || incoming_[head].at > t) return;
        }
        const Incoming in = incoming_[incomingHead_];
        incomingHead_ = (incomingHead_ + 1) % MAX_INCOMING;
        --incomingCount_;
        if (loopback()) continue;
        acceptChar(framed(in), in.at);
    }
}

void Uart8250::planRxWalk() {
    std::size_t count = rxCount_;
    Nanos last = rxLastActivity_;
    std::size_t i = 0;
    // The usual stretch first: characters at the receiver's own settings joining others in
    // the FIFO short of the trigger level and of its end, none so long after the one before
    // that the time-out comes between. The full test takes over where that ends.
    if (fifoOn() && !loopback() && !timeoutPending_ && count > 0) {
        const std::size_t limit = count < rxTrigger() ? rxTrigger() - 1 : fifoCapacity();
        const std::size_t run = std::min(incomingCount_, limit - count);
        const bool timed = ier_ & IER_ERBFI;
        for (; i < run; ++i) {
            const Incoming& in = incoming_[(incomingHead_ + i) % MAX_INCOMING];
            if ((timed && last + timeoutSpan_ < in.at) || !(in.sent == toldSettings_)) break;
            last = in.at;
        }
        count += i;
    }
    for (; i < incomingCount_; ++i) {
        const Incoming& in = incoming_[(incomingHead_ + i) % MAX_INCOMING];
        Nanos moment;
        if (rxMoment(count, last, in, moment)) {
            rxPlanFound_ = true;
            rxPlanMoment_ = moment;
            armBy(rxTimer_, moment);
            return;
        }
        ++count;
        last = in.at;
    }
    planRxFrom(count, last);
}

inline void Uart8250::lookAgain() {
    rxPlanFound_ = true;
    rxPlanMoment_ = 0;  // not a moment found: the event walks the wire again
    armBy(rxTimer_, std::min(incoming_[incomingHead_].at, timeoutDue()));
}

// Quiet: an early visit (characters came or went meanwhile) changes nothing a program can read.
void Uart8250::rxEvent() {
    const Nanos now = clock_.now();
    // Armed for a moment that characters told since have moved on (a time-out that a run
    // told later puts off): what has arrived joined unseen, and the event moves to the
    // moment the plan has found.
    const Nanos next = rxPlanFound_ ? rxPlanMoment_ : timeoutAt(rxPlanCount_, rxPlanLast_);
    if (next > now) {
        armBy(rxTimer_, next);
        return;
    }
    if (!(incomingCount_ && incoming_[incomingHead_].at <= now) && timeoutDue() > now) {
        planRx();  // early: nothing has come, the time-out has moved on
        return;
    }
    const uint32_t before = visibleState();
    arriveUntil(now);
    bool timedOut = false;
    if (timeoutDue() <= now) {
        timeoutPending_ = true;
        timedOut = true;
    }
    // With what is on the wire still to come (none of it before now), planning sets no
    // time-out due: the interrupt can be worked out first.
    updateIrq();
    if (incomingCount_ && irqLevel_ && !(before & IRQ_VISIBLE)) {
        // The receiver has just raised its interrupt: a handler is about to empty it, and its
        // reads look again. Rather than walk what is on the wire for a moment the reads will
        // have moved, the receiver looks again as they would.
        lookAgain();
    } else {
        planRx();
    }
    if (timedOut || visibleState() != before) clock_.noteActivity();
}

inline uint32_t Uart8250::visibleState() const {
    return lsrValue() | static_cast<uint32_t>(interruptId()) << 8 |
           static_cast<uint32_t>(msr_) << 16 | (irqLevel_ ? IRQ_VISIBLE : 0);
}

void Uart8250::acceptChar(LineChar c, Nanos at) {
    const bool unseen = joinsUnseen(rxCount_, c);
    const uint8_t errors = c.conditions & (LSR_PE | LSR_FE | LSR_BI);
    const uint8_t data = (errors & LSR_BI) ? 0 : c.data & toldSettings_.dataMask();
    rxLastActivity_ = at;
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
    if (!unseen) updateIrq();
}

// In FIFO mode a character's errors show in LSR once it is at the top of the FIFO.
void Uart8250::revealTop() {
    lsrErrors_ |= rx_[rxHead_].errors;
}

inline uint8_t Uart8250::readRbr() {
    const Nanos now = clock_.now();
    catchUpRx(now);
    if (rxCount_ == 0) return rbr_;
    rbr_ = rx_[rxHead_].data;
    rxHead_ = (rxHead_ + 1) % MAX_FIFO;
    --rxCount_;
    if (fifoOn() && rxCount_) revealTop();
    rxLastActivity_ = now;
    timeoutPending_ = false;
    if (incomingCount_) {
        // A program reads a run of characters in a row: rather than walk what is on the wire
        // after each, the receiver looks again at the first character due or the time-out,
        // whichever is sooner; by then the run is usually over and the receiver empty, when
        // that character is the moment anyway.
        lookAgain();
    } else {
        planRx();
    }
    updateIrq();
    return rbr_;
}

// Empties the receiver; what is on the wire still comes.
void Uart8250::clearRx() {
    rxHead_ = 0;
    rxCount_ = 0;
    rxfe_ = false;
    timeoutPending_ = false;
}

uint8_t Uart8250::lsrValue() const {
    uint8_t value = lsrErrors_;
    if (rxCount_) value |= LSR_DR;
    if (thrEmpty()) value |= LSR_THRE;
    if (thrEmpty() && !shifting_) value |= LSR_TEMT;
    if (rxfe_) value |= LSR_RXFE;
    return value;
}

inline uint8_t Uart8250::readLsr() {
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
        if (!shifting_) {
            startShifting(clock_.now());
            tellAhead(shiftData_, shiftSettings_, shiftEnd_);
            planTx();
        } else {
            // It leaves after the one shifting and those waiting before it.
            tellAhead(value, toldSettings_, shiftEnd_ + static_cast<Nanos>(txCount_) * charTime_);
            // Its event stays where it is: the moment it looks for only moves on.
        }
    } else if (!fifoOn()) {
        tx_[txHead_] = value;  // a second write overwrites the full holding register
        replanTx();
    }
    // A full transmit FIFO drops the character, as the chip does.
    if (thriPending_ != thri) updateIrq();
}

void Uart8250::startShifting(Nanos at) {
    if (txCount_ == 0) return;
    shiftData_ = tx_[txHead_];
    txHead_ = (txHead_ + 1) % MAX_FIFO;
    --txCount_;
    shifting_ = true;
    shiftSettings_ = toldSettings_;
    shiftEnd_ = at + charTime_;
    if (txCount_ == 0) thrEmptied();
}

void Uart8250::thrEmptied() {
    if (ier_ & IER_ETBEI) thriPending_ = true;
}

// Told ahead, the characters are gone by counting: each of those waiting ends one character
// time after the one before it.
void Uart8250::leaveUntil(Nanos t) {
    if (!ahead_) {
        while (shifting_ && shiftEnd_ <= t) shiftDone();
        return;
    }
    const auto behind = static_cast<std::size_t>((t - shiftEnd_) / charTime_);
    if (behind >= txCount_) {
        // All gone; the FIFO emptied when the last of them started.
        if (txCount_ > 0) thrEmptied();
        txHead_ = (txHead_ + txCount_) % MAX_FIFO;
        txCount_ = 0;
        shifting_ = false;
        return;
    }
    txHead_ = (txHead_ + behind) % MAX_FIFO;
    txCount_ -= behind;
    shiftEnd_ += static_cast<Nanos>(behind) * charTime_;
    shifting_ = false;
    startShifting(shiftEnd_);
}

// The character in the shift register has ended (now, unless it was told ahead); the next one
// starts at that moment.
void Uart8250::shiftDone() {
    shifting_ = false;
    if (!ahead_) {
        const uint8_t data = shiftData_ & shiftSettings_.dataMask();
        if (loopback()) {
            acceptChar(frameAs(shiftSettings_, data, toldSettings_), shiftEnd_);
            planRx();
        } else if (!(lcr_ & LCR_BREAK) && line()) {
            // During a break the line is held spacing: the character never reaches it.
            line()->transmitted(data, shiftSettings_);
        }
    }
    startShifting(shiftEnd_);
}

// Quiet: a character leaving while others wait in the transmit FIFO changes nothing a program
// can read (the far end's chip notes its own changes).
void Uart8250::txEvent() {
    if (ahead_ && shifting_ && txCount_ > 0) {
        // Armed for the end of the first character of a batch, before the rest were written
        // behind it: the FIFO empties later, and until then nothing the program can read
        // changes (the characters told ahead are worked out when it next looks).
        const Nanos emptied = shiftEnd_ + static_cast<Nanos>(txCount_ - 1) * charTime_;
        if (emptied > clock_.now()) {
            txTimer_.arm(emptied);
            return;
        }
    }
    const uint32_t before = visibleState();
    const bool thri = thriPending_;
    catchUpTx(clock_.now());
    planTx();
    if (thriPending_ != thri) updateIrq();
    if (visibleState() != before) clock_.noteActivity();
}

// Told ahead, the transmitter's next visible moment is its FIFO emptying (the last character
// moving into the shift register) or, with that empty, its shift register emptying; otherwise
// it is every character's end, which the plug hears then.
void Uart8250::planTx() {
    if (!shifting_) {
        txTimer_.cancel();
        return;
    }
    Nanos moment = shiftEnd_;
    if (ahead_ && txCount_ > 0) moment += static_cast<Nanos>(txCount_ - 1) * charTime_;
    armBy(txTimer_, moment);
}

bool Uart8250::sendsAhead() const {
    if (loopback() || (lcr_ & LCR_BREAK)) return false;
    return !line() || line()->takesAhead();
}

void Uart8250::tellAhead(uint8_t data, const LineSettings& settings, Nanos end) {
    if (ahead_ && line()) line()->transmittedAhead(data & settings.dataMask(), settings, end);
}

void Uart8250::replanTx() {
    if (ahead_ && line()) line()->withdrawAhead();
    ahead_ = sendsAhead();
    if (ahead_ && shifting_) {
        tellAhead(shiftData_, shiftSettings_, shiftEnd_);
        for (std::size_t i = 0; i < txCount_; ++i) {
            tellAhead(tx_[(txHead_ + i) % MAX_FIFO], toldSettings_,
                      shiftEnd_ + static_cast<Nanos>(i + 1) * charTime_);
        }
    }
    planTx();
}

// Empties the transmit FIFO; the character being shifted out still leaves.
void Uart8250::clearTx() {
    if (txCount_ == 0) return;
    txHead_ = 0;
    txCount_ = 0;
    thrEmptied();
    replanTx();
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
    catchUp();
    clock_.noteActivity();
    lineInputs_ = inputs;
    if (present_) updateMsr();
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
    planRx();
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
    planRx();
    updateIrq();
}

void Uart8250::writeLcr(uint8_t value) {
    const bool breakChanged = (lcr_ ^ value) & LCR_BREAK;
    lcr_ = value;
    if (!settingsMayHaveChanged() && breakChanged) replanTx();
    outputsMayHaveChanged();
}

void Uart8250::writeMcr(uint8_t value) {
    if ((value & MCR_MASK) == mcr_) {
        // The same bits again (a driver that raises RTS on every pass): the modem status
        // follows only the lines and these bits, the plug has heard these outputs.
        updateIrq();
        return;
    }
    const bool loopChanged = (mcr_ ^ value) & MCR_LOOP;
    mcr_ = value & MCR_MASK;
    if (loopChanged) {
        replanTx();
        planRx();
    }
    updateMsr();
    outputsMayHaveChanged();
    updateIrq();
}

bool Uart8250::settingsMayHaveChanged() {
    const LineSettings now = LineSettings::fromRegisters(divisorLatch_, lcr_);
    if (now == toldSettings_) return false;
    toldSettings_ = now;
    charTime_ = now.characterTime();
    timeoutSpan_ = TIMEOUT_CHARACTERS * charTime_;
    // The characters waiting start at the new settings; the time-out counts character times
    // at them, and what comes is framed by them.
    replanTx();
    planRx();
    updateIrq();
    if (line()) line()->settingsChanged(now);
    return true;
}

void Uart8250::outputsMayHaveChanged() {
    const ModemOutputs now = modemOutputs();
    if (now == toldOutputs_) return;
    toldOutputs_ = now;
    if (line()) line()->outputsChanged(now);
}

// --- Bus

// What a program reads of the transmitter (THRE, TEMT, the THRE interrupt) and of the
// receiver's status (DR, errors, the interrupts) changes only at the moments the device has
// events for: only the receiver's data (readRbr) has to catch up with the characters told
// ahead.
bool Uart8250::idleRead(uint16_t offset) const {
    if (!present_) return false;  // nothing will ever answer: not a wait to shorten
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

// Inline in both reads: the bus asks for the value with idleRead() at every program's read,
// which is then one call.
inline uint8_t Uart8250::readRegister(uint16_t offset) {
    if (!present_) return FLOATING_BUS;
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

uint8_t Uart8250::ioRead(uint16_t offset) {
    return readRegister(offset);
}

PortRead Uart8250::ioReadIdle(uint16_t offset) {
    const bool idle = Uart8250::idleRead(offset);
    return PortRead{readRegister(offset), idle};
}

void Uart8250::ioWrite(uint16_t offset, uint8_t value) {
    if (!present_) return;
    if (offset == THR && !dlab()) {
        // A character to send, the usual write: only the transmitter has to catch up.
        catchUpTx(clock_.now());
        writeThr(value);
        return;
    }
    writeControl(offset, value);
}

void Uart8250::writeControl(uint16_t offset, uint8_t value) {
    catchUp();
    switch (offset) {
        case DLL:
            divisorLatch_ = static_cast<uint16_t>((divisorLatch_ & 0xFF00) | value);
            settingsMayHaveChanged();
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
