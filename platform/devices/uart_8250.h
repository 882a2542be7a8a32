// The 8250 family of UARTs (8250, 16450, 16550, 16550A and a part with a 64-byte FIFO), and
// an empty socket, as one model whose variants are rows of a capability table.
//
// Offsets 0-7 as on the chip; DLAB (LCR bit 7) turns offsets 0 and 1 into the divisor latch.
// Interrupt sources, in the chip's priority order: receiver line status (an error latched in
// LSR), received data available or character time-out, transmitter holding register empty,
// modem status. The IRQ output is the interrupt-pending state gated by OUT2; in loopback the
// chip forces OUT2 off, so a looped-back UART never reaches the interrupt controller.
//
// The THRE interrupt is latched on the rising edge of "holding register empty and ETBEI": when
// the holding register (the transmit FIFO in FIFO mode) empties while ETBEI is set, and when
// ETBEI is set while it is empty. Reading IIR while THRE is the reported source, writing THR
// or clearing ETBEI clears it.
//
// FIFO mode (16550 and later, FCR bit 0): 16-byte receive and transmit FIFOs, receive trigger
// 1/4/8/14, errors carried with each character and shown in LSR when it reaches the top, LSR
// bit 7 while any character in the FIFO has one, and the character time-out: characters wait
// and nothing has been received or read for four character times. The 16550 reads 10 in the
// FIFO bits of IIR, the 16550A 11. The 64-byte part latches FCR bit 5 (64-byte FIFO) on every
// FCR write and shows it in IIR bit 5 (a 16750 takes the bit only while DLAB is set; this part
// takes it always, which is what identification by that bit expects); with FIFOs on it then
// has 64-byte FIFOs and triggers 1/16/32/56.
//
// Time is lazy. The transmitter knows when each character it holds will leave (one character
// time after the one before it, at the settings when it starts) and works its state out when
// it is next looked at; it schedules an event only for what a program can see at a moment of
// its own: the holding register or FIFO emptying (THRE) and the shift register emptying
// (TEMT). A plug that takes characters ahead (a null-modem cable to another UART, a loopback
// plug) is told each character with its end time as soon as that is known; any other plug
// hears each character when it ends, from an event at that time. The receiver keeps the
// characters told ahead and works them in whenever it is looked at (every register access,
// rxWaiting(), a character received now, a change of plug) with the effect each has at its
// own time; it schedules one event, at the first moment that changes something visible (a
// character into an empty receiver, the trigger level, an error, an overrun, the time-out),
// if nothing else happens first. Events that turn out to change nothing stay quiet.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "platform/devices/serial_line.h"
#include "platform/machine/clock.h"
#include "platform/machine/io_bus.h"

namespace pc {

enum class UartType : uint8_t { U8250, U16450, U16550, U16550A, Fifo64, Absent };

// What tells the variants apart.
struct UartCaps {
    UartType type;
    const char* name;     // "8250", "16450", "16550", "16550a", "fifo64", "absent": also
                          // the names the machine configuration takes
    bool present;         // false: an empty socket, the floating bus reads 0xFF
    bool scratch;         // the scratch register holds what is written
    uint8_t fifoSize;     // 0: no FIFO, FCR writes are ignored
    uint8_t iirFifoBits;  // IIR bits 7-6 while FIFOs are on
    bool fifo64;          // FCR bit 5 selects 64-byte FIFOs and reads back in IIR bit 5
};

const UartCaps& uartCaps(UartType type);
// Every variant, in the order of the capability table.
std::span<const UartCaps> allUartCaps();
std::optional<UartType> uartTypeByName(std::string_view name);

class Uart8250 : public IoDevice, public SerialPort {
  public:
    // Register offsets.
    static constexpr uint16_t RBR = 0;  // receiver buffer (read, DLAB 0)
    static constexpr uint16_t THR = 0;  // transmitter holding (write, DLAB 0)
    static constexpr uint16_t DLL = 0;  // divisor latch low (DLAB 1)
    static constexpr uint16_t IER = 1;  // interrupt enable (DLAB 0)
    static constexpr uint16_t DLM = 1;  // divisor latch high (DLAB 1)
    static constexpr uint16_t IIR = 2;  // interrupt identification (read)
    static constexpr uint16_t FCR = 2;  // FIFO control (write)
    static constexpr uint16_t LCR = 3;  // line control
    static constexpr uint16_t MCR = 4;  // modem control
    static constexpr uint16_t LSR = 5;  // line status
    static constexpr uint16_t MSR = 6;  // modem status
    static constexpr uint16_t SCR = 7;  // scratch
    static constexpr uint16_t REGISTERS = 8;

    // IER.
    static constexpr uint8_t IER_ERBFI = 0x01;  // received data available / time-out
    static constexpr uint8_t IER_ETBEI = 0x02;  // transmitter holding register empty
    static constexpr uint8_t IER_ELSI = 0x04;   // receiver line status
    static constexpr uint8_t IER_EDSSI = 0x08;  // modem status
    static constexpr uint8_t IER_MASK = 0x0F;   // bits 4-7 read 0

    // IIR.
    static constexpr uint8_t IIR_NO_INT = 0x01;    // no interrupt pending
    static constexpr uint8_t IIR_ID_MASK = 0x0E;   // interrupt identification
    static constexpr uint8_t IIR_RLS = 0x06;       // receiver line status
    static constexpr uint8_t IIR_RDA = 0x04;       // received data available
    static constexpr uint8_t IIR_CTI = 0x0C;       // character time-out
    static constexpr uint8_t IIR_THRE = 0x02;      // transmitter holding register empty
    static constexpr uint8_t IIR_MS = 0x00;        // modem status
    static constexpr uint8_t IIR_FIFO64 = 0x20;    // 64-byte FIFO selected
    static constexpr uint8_t IIR_FIFOS_ON = 0xC0;  // 16550A: both bits; 16550: bit 7 only

    // FCR.
    static constexpr uint8_t FCR_ENABLE = 0x01;    // FIFOs on (changing it empties them)
    static constexpr uint8_t FCR_RX_RESET = 0x02;  // empty the receive FIFO (self-clearing)
    static constexpr uint8_t FCR_TX_RESET = 0x04;  // empty the transmit FIFO (self-clearing)
    static constexpr uint8_t FCR_DMA = 0x08;       // DMA mode select (no effect here)
    static constexpr uint8_t FCR_FIFO64 = 0x20;    // 64-byte FIFOs (64-byte part only)
    static constexpr uint8_t FCR_TRIGGER = 0xC0;   // receive trigger level
    static constexpr uint8_t FCR_TRIGGER_SHIFT = 6;

    // LCR (bits 0-5: LineSettings).
    static constexpr uint8_t LCR_BREAK = 0x40;  // set break: transmit data held spacing
    static constexpr uint8_t LCR_DLAB = 0x80;   // divisor latch access

    // MCR.
    static constexpr uint8_t MCR_DTR = 0x01;
    static constexpr uint8_t MCR_RTS = 0x02;
    static constexpr uint8_t MCR_OUT1 = 0x04;
    static constexpr uint8_t MCR_OUT2 = 0x08;  // on a PC card: enables the IRQ driver
    static constexpr uint8_t MCR_LOOP = 0x10;
    static constexpr uint8_t MCR_MASK = 0x1F;  // bits 5-7 read 0

    // LSR.
    static constexpr uint8_t LSR_DR = 0x01;    // data ready
    static constexpr uint8_t LSR_OE = 0x02;    // overrun error
    static constexpr uint8_t LSR_PE = 0x04;    // parity error
    static constexpr uint8_t LSR_FE = 0x08;    // framing error
    static constexpr uint8_t LSR_BI = 0x10;    // break interrupt
    static constexpr uint8_t LSR_THRE = 0x20;  // transmitter holding register empty
    static constexpr uint8_t LSR_TEMT = 0x40;  // transmitter empty (shift register too)
    static constexpr uint8_t LSR_RXFE = 0x80;  // error in the receive FIFO
    static constexpr uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;  // clear on read

    // MSR.
    static constexpr uint8_t MSR_DCTS = 0x01;  // CTS changed
    static constexpr uint8_t MSR_DDSR = 0x02;  // DSR changed
    static constexpr uint8_t MSR_TERI = 0x04;  // trailing edge of RI
    static constexpr uint8_t MSR_DDCD = 0x08;  // DCD changed
    static constexpr uint8_t MSR_CTS = 0x10;
    static constexpr uint8_t MSR_DSR = 0x20;
    static constexpr uint8_t MSR_RI = 0x40;
    static constexpr uint8_t MSR_DCD = 0x80;
    static constexpr uint8_t MSR_DELTAS = 0x0F;

    static constexpr unsigned TIMEOUT_CHARACTERS = 4;

    Uart8250(Clock& clock, UartType type);
    ~Uart8250() override;

    // The IRQ output as the board sees it (after OUT2 gating); the board connects it.
    std::function<void(bool)> onIrq;

    const UartCaps& caps() const { return caps_; }
    bool irqLevel() const { return irqLevel_; }
    // Characters waiting in the receiver / the transmitter (holding register or FIFO, plus
    // the one being shifted out), as of now.
    std::size_t rxWaiting() {
        catchUpRx(clock_.now());
        return rxCount_;
    }
    std::size_t txWaiting() {
        catchUpTx(clock_.now());
        return txCount_ + (shifting_ ? 1 : 0);
    }

    // IoDevice.
    uint8_t ioRead(uint16_t offset) override;
    void ioWrite(uint16_t offset, uint8_t value) override;
    bool idleRead(uint16_t offset) const override;
    PortRead ioReadIdle(uint16_t offset) override;

    // SerialPort.
    Clock& clock() override { return clock_; }
    LineSettings lineSettings() const override;
    Nanos characterTime() const override { return charTime_; }
    ModemOutputs modemOutputs() const override;
    void receive(LineChar c) override;
    void setModemInputs(ModemInputs inputs) override;
    ModemInputs modemInputs() const override { return lineInputs_; }
    bool takesAhead() const override { return present_; }
    void receiveAhead(uint8_t data, const LineSettings& sent, Nanos at) override;
    void withdrawAhead() override;

  protected:
    void plugChanging() override;
    void plugChanged() override;

  private:
    static constexpr std::size_t MAX_FIFO = 64;
    struct RxEntry {
        uint8_t data;
        uint8_t errors;  // LSR_PE | LSR_FE | LSR_BI
    };
    // A character told ahead, on the wire until `at`. A sender has no more on the wire than
    // its FIFO and shift register hold (65); those that have arrived but wait to be worked
    // in joined the FIFO unseen, so there are fewer than its size (64) of them: the ring has
    // room for both twice over.
    struct Incoming {
        Nanos at;
        LineSettings sent;
        uint8_t data;
    };
    static constexpr std::size_t MAX_INCOMING = 4 * MAX_FIFO;

    bool dlab() const { return lcr_ & LCR_DLAB; }
    bool loopback() const { return mcr_ & MCR_LOOP; }
    bool fifoOn() const { return fifoOn_; }
    std::size_t fifoCapacity() const { return fifoCapacity_; }
    std::size_t rxTrigger() const { return rxTrigger_; }
    // Works out fifoOn_, fifoCapacity_ and rxTrigger_ from the FIFO control bits.
    void fifoModeChanged();
    bool thrEmpty() const { return txCount_ == 0; }
    // The highest-priority pending interrupt (IIR bits 0-3) as the registers make it now.
    uint8_t computeInterruptId() const {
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
    // The same as updateIrq() last worked it out: every change to what it depends on ends
    // with updateIrq(), so between operations the two agree (checked in debug builds).
    uint8_t interruptId() const;
    // LSR, IIR, MSR and the interrupt line as a status read (or the PIC) would see them.
    uint32_t visibleState() const;
    static constexpr uint32_t IRQ_VISIBLE = 1u << 24;  // the interrupt line in visibleState()
    // Inline: every register access that changes the receiver or the transmitter ends here,
    // and the line seldom moves.
    void updateIrq() {
        interruptId_ = computeInterruptId();
        const bool level =
            present_ && interruptId_ != IIR_NO_INT && (mcr_ & (MCR_OUT2 | MCR_LOOP)) == MCR_OUT2;
        if (level != irqLevel_) [[unlikely]]
            driveIrq(level);
    }
    void driveIrq(bool level);
    uint8_t readIir();
    // A register read (ioRead) without the bus's idle question.
    uint8_t readRegister(uint16_t offset);

    // Both sides, up to now.
    void catchUp() {
        const Nanos now = clock_.now();
        catchUpTx(now);
        catchUpRx(now);
    }

    // Receiver.
    // A clean character joining others in the FIFO, with room for it, short of the trigger
    // level or past it and no time-out pending: LSR, IIR and the interrupt line stay as they
    // are.
    bool joinsUnseen(std::size_t count, bool clean) const {
        return clean && fifoOn() && count > 0 && count < fifoCapacity() &&
               count + 1 != rxTrigger() && !timeoutPending_;
    }
    bool joinsUnseen(std::size_t count, LineChar c) const {
        return joinsUnseen(count, !(c.conditions & (LSR_PE | LSR_FE | LSR_BI)));
    }
    void acceptChar(LineChar c, Nanos at);
    uint8_t readRbr();
    void revealTop();
    void clearRx();
    // Works in the characters told ahead that have arrived by `t`.
    void catchUpRx(Nanos t) {
        if (incomingCount_ && incoming_[incomingHead_].at <= t) arriveUntil(t);
    }
    void arriveUntil(Nanos t);
    LineChar framed(const Incoming& in) const { return frameAs(in.sent, in.data, toldSettings_); }
    // When the time-out would come with `count` characters waiting and the last one received
    // or read at `last`, if nothing came or went before; NEVER when it cannot come.
    Nanos timeoutAt(std::size_t count, Nanos last) const {
        if (!fifoOn() || count == 0 || !(ier_ & IER_ERBFI) || timeoutPending_) return NEVER;
        return last + timeoutSpan_;
    }
    Nanos timeoutDue() const { return timeoutAt(rxCount_, rxLastActivity_); }
    // Whether the time-out or the character `in`, arriving after the receiver holds `count`
    // characters, last active at `last`, is a moment that may change what a program sees;
    // `moment` is then its time. A character arriving at the very moment the time-out would
    // come is worked in first: the time-out then starts again from it. In loopback a
    // character is dropped when it comes: a moment with nothing in it.
    bool rxMoment(std::size_t count, Nanos last, const Incoming& in, Nanos& moment) const {
        const Nanos due = timeoutAt(count, last);
        if (due < in.at) {
            moment = due;
            return true;
        }
        const bool clean =
            in.sent == toldSettings_ || !(framed(in).conditions & (LSR_PE | LSR_FE | LSR_BI));
        if (loopback() || !joinsUnseen(count, clean)) {
            moment = in.at;
            return true;
        }
        return false;
    }
    // Works out the receiver's next moment from its state and what is on the wire, and arms
    // its event for it (a time-out already due is pending at once, as when it is enabled).
    void planRx() {
        if (incomingCount_) {
            planRxWalk();
        } else {
            planRxFrom(rxCount_, rxLastActivity_);
        }
    }
    void planRxWalk();
    // The plan carried on over `in`, told after everything the plan has walked.
    void planRxOn(const Incoming& in);
    // The plan once every character on the wire is in: `count` waiting, the last activity at
    // `last`; only the time-out is left.
    void planRxFrom(std::size_t count, Nanos last) {
        rxPlanFound_ = false;
        rxPlanCount_ = count;
        rxPlanLast_ = last;
        const Nanos due = timeoutAt(count, last);
        // A time-out already due (the interrupt just enabled, the character time just made
        // shorter) is pending at once.
        if (due <= clock_.now()) {
            timeoutPending_ = true;
            rxTimer_.cancel();
            return;
        }
        armBy(rxTimer_, due);
    }
    void rxEvent();
    // With characters on the wire: instead of walking them, the receiver looks again at the
    // first one's arrival or the time-out, whichever is sooner (a program reading a run of
    // characters, or about to).
    void lookAgain();

    // An event of the device's own at `at` or sooner: one that fires early finds nothing to
    // do and moves itself on.
    static void armBy(Timer& timer, Nanos at) {
        if (at == NEVER) {
            timer.cancel();
        } else if (!timer.armed() || timer.deadline() > at) {
            timer.arm(at);
        }
    }
    // LSR as a read shows it; readLsr() then clears what a read clears.
    uint8_t lsrValue() const;
    uint8_t readLsr();

    // Transmitter.
    void writeThr(uint8_t value);
    void startShifting(Nanos at);
    // The characters whose end is due by `t` have left.
    void catchUpTx(Nanos t) {
        if (shifting_ && shiftEnd_ <= t) leaveUntil(t);
    }
    void leaveUntil(Nanos t);
    void shiftDone();
    void thrEmptied();
    void clearTx();
    // Whether the characters go to the plug ahead of their time.
    bool sendsAhead() const;
    // Withdraws what was told ahead and tells again (or not) by the transmitter's present
    // course; after anything that changes when characters leave or where they go.
    void replanTx();
    void tellAhead(uint8_t data, const LineSettings& settings, Nanos end);
    void planTx();
    void txEvent();

    // Modem lines and settings.
    // A write to any register but THR, DLAB clear (the divisor latch, the control registers).
    [[gnu::noinline]] void writeControl(uint16_t offset, uint8_t value);
    uint8_t msrLines() const;
    void updateMsr();
    uint8_t readMsr();
    void writeIer(uint8_t value);
    void writeFcr(uint8_t value);
    void writeLcr(uint8_t value);
    void writeMcr(uint8_t value);
    // Whether they did.
    bool settingsMayHaveChanged();
    void outputsMayHaveChanged();

    Clock& clock_;
    const UartCaps& caps_;
    const bool present_;  // caps_.present, at hand for every register access
    bool irqLevel_ = false;
    uint8_t interruptId_ = IIR_NO_INT;  // as updateIrq() last worked it out

    uint8_t ier_ = 0;
    uint8_t lcr_ = 0;
    uint8_t mcr_ = 0;
    uint8_t scr_ = 0;
    uint16_t divisorLatch_ = 12;  // a chip's power-on divisor is undefined; 9600 bit/s here
    uint8_t fcr_ = 0;             // FCR_ENABLE and FCR_TRIGGER as last written
    bool fifo64Selected_ = false;
    // What the FIFO control bits select, worked out when they change: the interrupt
    // identification asks for them at every status change.
    bool fifoOn_ = false;
    std::size_t fifoCapacity_ = 1;
    std::size_t rxTrigger_ = 1;

    // Receiver: a ring of up to MAX_FIFO entries; without FIFOs it is the one-entry RBR.
    std::array<RxEntry, MAX_FIFO> rx_{};
    std::size_t rxHead_ = 0;
    std::size_t rxCount_ = 0;
    uint8_t rbr_ = 0;           // last character read (what an empty receiver shows)
    uint8_t lsrErrors_ = 0;     // LSR_ERRORS latched until LSR is read
    bool rxfe_ = false;         // LSR bit 7
    Nanos rxLastActivity_ = 0;  // last character received or read (time-out start)
    bool timeoutPending_ = false;
    // Characters told ahead, in the order of their arrival.
    std::array<Incoming, MAX_INCOMING> incoming_{};
    std::size_t incomingHead_ = 0;
    std::size_t incomingCount_ = 0;
    // Where planRx() left off: the moment found, or the state after every character on the
    // wire, from which one told next carries on.
    bool rxPlanFound_ = false;
    Nanos rxPlanMoment_ = 0;  // the moment found (0: a look again, not a moment walked to)
    std::size_t rxPlanCount_ = 0;
    Nanos rxPlanLast_ = 0;
    Timer rxTimer_;

    // Transmitter: the holding register / transmit FIFO and the shift register.
    std::array<uint8_t, MAX_FIFO> tx_{};
    std::size_t txHead_ = 0;
    std::size_t txCount_ = 0;
    bool shifting_ = false;
    uint8_t shiftData_ = 0;
    LineSettings shiftSettings_;
    Nanos shiftEnd_ = 0;
    bool ahead_ = false;  // the characters held have been told to the plug
    bool thriPending_ = false;
    Timer txTimer_;

    // Modem status.
    ModemInputs lineInputs_;
    uint8_t msr_ = 0;  // lines (bits 4-7) as last computed, deltas (bits 0-3) until read

    // Last state told to the plug; toldSettings_ is always the registers' present settings.
    ModemOutputs toldOutputs_;
    LineSettings toldSettings_;
    Nanos charTime_ = 0;
    Nanos timeoutSpan_ = 0;  // TIMEOUT_CHARACTERS character times
};

}  // namespace pc
