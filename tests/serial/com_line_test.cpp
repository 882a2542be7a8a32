// Line settings, modem control, line and modem status, flow mode changes, opening from a
// settings record and the machine-wide quiet mode.
#include <gtest/gtest.h>

#include <string>

#include "platform/pc.h"
#include "tests/serial/port_fixture.h"

namespace pc {
namespace {

using test::PortTest;
using LineTest = PortTest;

// --- Settings

TEST_F(LineTest, SetBaudChangesTheSpeedAndKeepsTheFormat) {
    open(UartType::U16550A, 64, 64, 12);
    ComSetFormat(port, 0x1A);  // 7 data bits, even parity
    ComSetBaud(port, 384);
    EXPECT_EQ(inb(BASE + 3), 0x1A);
    ComConfig cfg{};
    ComGetConfig(port, &cfg);
    EXPECT_EQ(cfg.divisor, 384);
    EXPECT_EQ(cfg.format, 0x1A);
    ComPutc(port, 'A');
    // At divisor 384 the line runs at 300 baud, so the ten bits of this frame (start, 7 data,
    // parity, stop) take about 33 ms. The wait is given in milliseconds and leaves room for that.
    idle(100 * MSEC);
    ASSERT_EQ(far->sent().size(), 1u);
    EXPECT_EQ(far->sent()[0].settings, (LineSettings{384, 0x1A}));
}

TEST_F(LineTest, SetFormatCannotSetABreakAndEndsLatchAccess) {
    open();
    outb(BASE + 3, 0x83);  // someone left divisor latch access on
    // Bit 6 of the line control register is the break bit and bit 7 the latch access bit. 0x43
    // asks for a break with 8 data bits; only the low six bits are kept, giving 0x03.
    ComSetFormat(port, 0x43);
    EXPECT_EQ(inb(BASE + 3), 0x03);
    EXPECT_FALSE(far->outputs().breakOn);
    ComPutc(port, 'k');  // offset 0 is the data register again
    idleChars(5);
    EXPECT_EQ(far->sentText(), "k");
}

TEST_F(LineTest, SetModemSetsAndClearsTheGivenBits) {
    open();
    EXPECT_EQ(far->outputs(), (ModemOutputs{.dtr = true, .rts = true}));
    ComSetModem(port, 0, COM_MC_DTR);
    EXPECT_EQ(far->outputs(), (ModemOutputs{.dtr = false, .rts = true}));
    // 0x0A is RTS (0x02) plus OUT2 (0x08), which opening the port turned on. Adding DTR (0x01) and
    // OUT1 (0x04) below makes 0x0F, so bits outside the given mask must survive each call.
    EXPECT_EQ(mcr(), 0x0A);
    ComSetModem(port, 0x80, COM_MC_DTR | COM_MC_OUT1);  // any non-zero value sets
    EXPECT_EQ(mcr(), 0x0F);
    ComSetModem(port, 0, COM_MC_OUT2);  // silences the port's interrupts
    far->send("quiet");
    idleChars(20);
    EXPECT_EQ(ComRxCount(port), 0);
    ComSetModem(port, 1, COM_MC_OUT2);
    idleChars(5);  // the time-out interrupt of the waiting characters now gets through
    EXPECT_EQ(take(), "quiet");
}

// --- Line status

TEST_F(LineTest, LineStatusReportsWhatWasSeenSinceTheLastCallThenOnlyTheRegister) {
    open();
    far->send(LineChar{'p', LINE_PARITY_ERROR});
    far->sendBreak();
    idleChars(10);
    // A break arrives as a zero character with its own error bits, so the expected string needs an
    // explicit length; a plain literal would end at the "p".
    EXPECT_EQ(take(), std::string("p\0", 2));
    // The handler's reads of LSR also saw bit 7 while the two waited in the FIFO.
    EXPECT_EQ(ComLineStatus(port),
              COM_LS_PARITY | COM_LS_FRAMING | COM_LS_BREAK | COM_LS_FIFO_ERROR);
    EXPECT_EQ(ComLineStatus(port), 0);
}

TEST_F(LineTest, LineStatusShowsTheRegisterNowAndMasksDataReadyAndTransmitterBits) {
    open(UartType::U16450, 0, 64);  // no receive ring: nothing takes the characters
    far->send("12");
    idleChars(5);
    // This UART holds one received character, so the "2" overwrites the unread "1" and sets
    // overrun. Reading the register clears overrun but not data ready, so the zero from the second
    // call proves the masking.
    EXPECT_EQ(ComLineStatus(port), COM_LS_OVERRUN);  // data ready and THRE left out
    EXPECT_EQ(ComLineStatus(port), 0);
}

TEST_F(LineTest, RingOverflowsAreReportedInTheHighByte) {
    open(UartType::U16550A, 4, 4);
    // With transmission held nothing drains the four-character transmit ring, so the "5" finds it
    // full. On the receive side "e" and "f" overflow in the same way.
    ComTxHold(port, COM_TX_HOLD);
    ComPuts(port, "12345");
    far->send("abcdef");
    idleChars(10);
    EXPECT_EQ(ComLineStatus(port), COM_LS_TX_OVERFLOW | COM_LS_RX_OVERFLOW);
    EXPECT_EQ(ComLineStatus(port), 0);
}

TEST_F(LineTest, ErrorsInTheFifoAreReported) {
    open(UartType::U16550A, 64, 64, 12);
    ComSetRxBuffer(port, 0);  // the characters stay in the UART's FIFO
    far->send("a");
    far->send(LineChar{'b', LINE_FRAMING_ERROR});
    idleChars(3);
    // The UART shows a framing error in its own bit only when the faulty character reaches the
    // head of the FIFO. Here "a" is still in front of "b", so only the summary bit 7 is set.
    EXPECT_EQ(ComLineStatus(port), COM_LS_FIFO_ERROR);
}

// --- Modem status

TEST_F(LineTest, AModemLineChangeIsReportedOnceByTheNextCall) {
    open();
    // Clears any change bits left from opening the port, so that the next call reports only the
    // changes made below.
    ComModemStatus(port);
    far->setCts(false);
    far->setCts(true);
    // CTS ends where it began, so comparing levels would miss the pulse; the change bit still
    // records it.
    EXPECT_EQ(ComModemStatus(port) & 0xFF,
              COM_MS_CTS_CHANGED | COM_MS_CTS | COM_MS_DSR | COM_MS_DCD);
    EXPECT_EQ(ComModemStatus(port) & 0xFF, COM_MS_CTS | COM_MS_DSR | COM_MS_DCD);
    far->setRi(true);
    // 0x4F keeps the four change bits and RI itself. The UART flags only the end of a ring, so its
    // start shows the level and no change bit.
    EXPECT_EQ(ComModemStatus(port) & 0x4F, COM_MS_RI);
    far->setRi(false);
    EXPECT_EQ(ComModemStatus(port) & 0x4F, COM_MS_RI_ENDED);
    far->setInputs({});
    EXPECT_EQ(ComModemStatus(port) & 0xFF,
              COM_MS_CTS_CHANGED | COM_MS_DSR_CHANGED | COM_MS_DCD_CHANGED);
}

TEST_F(LineTest, ChangesTheHandlerSawAreStillReported) {
    open();
    ComSetFlow(port, COM_FLOW_CTS, 0);  // the handler reads MSR on each modem interrupt
    ComModemStatus(port);
    far->setDsr(false);
    idleChars(2);
    // Reading the modem status register clears its change bits, so the driver must keep those the
    // handler read until this call collects them.
    EXPECT_EQ(ComModemStatus(port) & 0xFF, COM_MS_DSR_CHANGED | COM_MS_CTS | COM_MS_DCD);
}

TEST_F(LineTest, ModemStatusCarriesTheTransmitStateBits) {
    open(UartType::U16550A, 64, 64);
    ComSetFlow(port, COM_FLOW_RX_XON | COM_FLOW_TX_XON, 8);
    far->send("\x13");
    far->send(std::string(10, 'x'));
    idleChars(20);
    ComTxHold(port, COM_TX_DIRECT);
    // Ten characters pass the threshold of 8, so an XOFF is sent although one was also received:
    // the two states are independent. COM_TX_DIRECT sets the hold bit as well as the direct bit.
    EXPECT_EQ(ComModemStatus(port) & 0xFF00,
              COM_MS_XOFF_RECEIVED | COM_MS_TX_HOLD | COM_MS_XOFF_SENT | COM_MS_DIRECT);
    EXPECT_EQ(port->flags & COM_ST_FLOW_WRITTEN, COM_ST_FLOW_WRITTEN);  // not reported
}

// --- Flow mode

TEST_F(LineTest, SetFlowSwitchesTheHandlerAndTheModemStatusInterrupt) {
    open();
    // IRQ 4 on the first interrupt controller, whose vectors start at 8.
    const uint8_t vector = 8 + 4;
    EXPECT_EQ(getVector(vector), isrAddress(ComIsrBasic[2]));
    ComSetFlow(port, COM_FLOW_RTS | COM_FLOW_CTS, 100);
    EXPECT_EQ(getVector(vector), isrAddress(ComIsrFlow[2]));
    EXPECT_EQ(ier() & 0x08, 0x08);
    EXPECT_EQ(port->flags, 0x12);
    EXPECT_EQ(port->threshold, 100);
    ComSetFlow(port, COM_FLOW_TX_XON, 0);  // no gate: modem status interrupt off
    EXPECT_EQ(getVector(vector), isrAddress(ComIsrFlow[2]));
    EXPECT_EQ(ier() & 0x08, 0);
    ComSetFlow(port, 0x40, 0);  // bit 6 is ignored: this is mode 0
    EXPECT_EQ(getVector(vector), isrAddress(ComIsrBasic[2]));
    EXPECT_EQ(port->flags, 0);
    ComSetFlow(port, 0x52, 100);
    EXPECT_EQ(port->flags, 0x12);
}

struct RefusedCase {
    uint8_t mode;
    uint16_t threshold;
    bool accepted;
};

class FlowThreshold : public PortTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(FlowThreshold, ReceiveFlowNeedsAThresholdOfAtLeastTwo) {
    const RefusedCase c = GetParam();
    open();
    const uint8_t ierBefore = ier();
    ComSetFlow(port, c.mode, c.threshold);
    // A refused call must leave no half-applied mode: 0x12 also asks for the CTS gate, yet the
    // modem status interrupt must stay off and the basic handler in place.
    if (c.accepted) {
        EXPECT_EQ(port->flags, c.mode);
        EXPECT_EQ(port->threshold, c.threshold);
    } else {
        EXPECT_EQ(port->flags, 0);
        EXPECT_EQ(port->threshold, 0);
        EXPECT_EQ(ier(), ierBefore);
        EXPECT_EQ(getVector(8 + 4), isrAddress(ComIsrBasic[2]));
    }
}

// 0x12, 0x01 and 0x04 include receive flow and need a threshold of 2 or more. 0x10 and 0x08 act on
// sending alone, so they are accepted with 0.
INSTANTIATE_TEST_SUITE_P(Cases, FlowThreshold,
                         ::testing::Values(RefusedCase{0x12, 1, false}, RefusedCase{0x01, 0, false},
                                           RefusedCase{0x04, 1, false}, RefusedCase{0x12, 2, true},
                                           RefusedCase{0x10, 0, true}, RefusedCase{0x08, 0, true}));

TEST_F(LineTest, LeavingRtsFlowRaisesRtsEvenWhenFlowControlHadDroppedIt) {
    open(UartType::U16550A, 64, 64);
    ComSetFlow(port, COM_FLOW_RTS | COM_FLOW_CTS, 8);
    far->send(std::string(10, 'r'));
    idleChars(20);
    ASSERT_FALSE(far->outputs().rts);
    // The ten characters are still in the ring, above the low-water mark, so RTS can rise here
    // only because the mode change raises it.
    ComSetFlow(port, 0, 0);
    EXPECT_TRUE(far->outputs().rts);
    EXPECT_EQ(ier() & 0x08, 0);
    EXPECT_EQ(getVector(8 + 4), isrAddress(ComIsrBasic[2]));
}

TEST_F(LineTest, LeavingXonXoffWithAnXoffOutstandingSendsNoXon) {
    open(UartType::U16550A, 64, 64);
    ComSetFlow(port, COM_FLOW_RX_XON | COM_FLOW_TX_XON, 8);
    far->send(std::string(10, 'x'));
    idleChars(20);
    ASSERT_EQ(far->sentText(), "\x13");
    ComSetFlow(port, 0, 0);
    // Under the old mode, emptying the ring would release the sender with an XON. The mode change
    // cleared the state bits that call for it, so neither the read nor the flush sends anything.
    take();
    ComFlushRx(port);
    idleChars(10);
    EXPECT_EQ(far->sentText(), "\x13");
    EXPECT_EQ(port->flags & (COM_ST_XOFF_SENT | COM_ST_FLOW_CHAR), 0);
}

TEST_F(LineTest, LeavingTransmitXonXoffForgetsAReceivedXoff) {
    open();
    ComSetFlow(port, COM_FLOW_TX_XON, 0);
    far->send("\x13");
    idleChars(8);  // one character waits in the FIFO for the time-out
    ComPuts(port, "go");
    idleChars(5);
    ASSERT_EQ(far->sentText(), "");
    // CTS is on, so the new gate is open. No later call or received character would restart
    // sending, so the mode change must do it itself.
    ComSetFlow(port, COM_FLOW_CTS, 0);
    idleChars(5);
    EXPECT_EQ(far->sentText(), "go");
}

TEST_F(LineTest, SetFlowLeavesTheTransmitStateBitsAlone) {
    open();
    ComTxHold(port, COM_TX_DIRECT);
    ComSetFlow(port, 0x1E, 100);
    EXPECT_EQ(port->flags, COM_ST_TX_HOLD | COM_ST_DIRECT | 0x1E);
    ComSetFlow(port, 0, 0);
    EXPECT_EQ(port->flags, COM_ST_TX_HOLD | COM_ST_DIRECT);
}

// --- Settings record

TEST_F(LineTest, OpenCfgPutsEverySettingInForceAndGetConfigReadsItBack) {
    plugCom(1, UartType::U16550A);
    // Several fields carry bits that must be dropped: 0xDA has the latch and break bits over 0x1A,
    // and flow 0x52 has bit 6 over 0x12.
    const ComConfig in{0xC3F8, 384, 0xDA, 1000, 500, 0x52, 700};
    port = ComOpenCfg(&in);
    ASSERT_NE(port, nullptr);
    ComConfig out{};
    ComGetConfig(port, &out);
    EXPECT_EQ(out.port, 0x43F8);  // without bit 15
    EXPECT_EQ(out.divisor, 384);
    EXPECT_EQ(out.format, 0x1A);  // as the line control register holds it
    EXPECT_EQ(out.rxSize, 1000);
    EXPECT_EQ(out.txSize, 500);
    EXPECT_EQ(out.flow, 0x12);  // without bit 6
    EXPECT_EQ(out.threshold, 700);
    EXPECT_EQ(inb(BASE + 3) & 0x80, 0);  // latch access off again
}

TEST_F(LineTest, OpenCfgWithRefusedFlowSettingsReadsBackNone) {
    plugCom(1, UartType::U16550A);
    const ComConfig in{0x43F8, 12, 0x03, 64, 64, 0x12, 1};
    port = ComOpenCfg(&in);
    // Refused flow settings do not fail the open; the port comes up with mode 0 and threshold 0.
    ASSERT_NE(port, nullptr);
    ComConfig out{};
    ComGetConfig(port, &out);
    EXPECT_EQ(out.flow, 0);
    EXPECT_EQ(out.threshold, 0);
}

TEST_F(LineTest, OpenCfgFailsAsOpenDoes) {
    plugCom(1, UartType::U16550A);
    // The top hex digit of the port word selects the IRQ, and IRQ 1 belongs to the keyboard.
    const ComConfig bad{0x13F8, 12, 0x03, 64, 64, 0x12, 100};
    EXPECT_EQ(ComOpenCfg(&bad), nullptr);
    EXPECT_EQ(ComOpenError, COM_ERR_PORT_WORD);
    EXPECT_EQ(ComOpenCfg(nullptr), nullptr);
    EXPECT_EQ(ComOpenError, COM_ERR_PORT_WORD);
}

// --- Quiet mode

class Quiet : public test::SerialTest {
  protected:
    static constexpr Nanos TICK = pitCountsToNanos(65536);
    // Read while the fixture is constructed, before a test body can call ComQuiet, so this is the
    // vector that leaving quiet mode must restore.
    const FarPtr biosTimer = getVector(VEC_TIMER);
};

TEST_F(Quiet, TakesTheTimerAndMasksTheKeyboardAndGivesThemBack) {
    ComQuiet(COM_QUIET_TIMER | COM_QUIET_KBD);
    EXPECT_EQ(getVector(VEC_TIMER), isrAddress(ComQuietTick));
    EXPECT_EQ(savedTimerVector, biosTimer);
    EXPECT_EQ(inb(PIC_MASK) & 0x06, 0x02);
    // A repeated call must not save the vector again: it would save ComQuietTick itself, and the
    // original timer handler could no longer be restored.
    ComQuiet(COM_QUIET_TIMER | COM_QUIET_KBD);  // the same again changes nothing
    EXPECT_EQ(savedTimerVector, biosTimer);
    EXPECT_EQ(inb(PIC_MASK) & 0x06, 0x02);
    ComQuiet(COM_QUIET_TIMER);  // IRQ 1 and 2 unmasked, the timer handler stays
    EXPECT_EQ(inb(PIC_MASK) & 0x06, 0);
    EXPECT_EQ(getVector(VEC_TIMER), isrAddress(ComQuietTick));
    ComQuiet(0);
    EXPECT_EQ(getVector(VEC_TIMER), biosTimer);
    EXPECT_EQ(quietMode, 0);
}

TEST_F(Quiet, LeavingUnmasksIrqOneAndTwoEvenIfTheyWereMaskedBefore) {
    outb(PIC_MASK, inb(PIC_MASK) | 0x06);
    ComQuiet(COM_QUIET_KBD);
    ComQuiet(0);
    EXPECT_EQ(inb(PIC_MASK) & 0x06, 0);
    EXPECT_EQ(inb(PIC_MASK) & 0xB8, 0xB8);  // the others untouched
}

TEST_F(Quiet, AMaskedKeyboardHoldsItsKeysBackUntilQuietModeEnds) {
    constexpr uint16_t KEY_HEAD = 0x1A, KEY_TAIL = 0x1C;  // BIOS key buffer positions
    ComQuiet(COM_QUIET_KBD);
    machine().keyboard().strike(0x1E61);  // 'a'
    idle(50 * MSEC);
    // Equal head and tail positions mean the key buffer is empty. The keyboard's request stays
    // pending while masked and is served once ComQuiet(0) unmasks it.
    EXPECT_EQ(peekw(BDA_SEG, KEY_HEAD), peekw(BDA_SEG, KEY_TAIL));
    ComQuiet(0);
    idle(5 * MSEC);
    EXPECT_NE(peekw(BDA_SEG, KEY_HEAD), peekw(BDA_SEG, KEY_TAIL));
}

TEST_F(Quiet, TheTickCountKeepsAdvancingAtTheTimerRate) {
    ComQuiet(COM_QUIET_TIMER);
    const uint32_t start = ticks();
    // Started in the first half of a tick period, a wait of 100.5 periods spans exactly 100 timer
    // interrupts and ends well clear of the next one.
    idle(100 * TICK + TICK / 2);
    EXPECT_EQ(ticks() - start, 100u);
}

struct TickCase {
    uint32_t before;
    uint32_t after;
};

class QuietTick : public Quiet, public ::testing::WithParamInterface<TickCase> {};

TEST_P(QuietTick, CountsInTwentyFourBitsWithoutTheMidnightWrap) {
    poked(BDA_SEG, BDA_TICKS, GetParam().before);
    pokeb(BDA_SEG, BDA_MIDNIGHT, 0);
    ComQuiet(COM_QUIET_TIMER);
    // Rounds down to the last timer edge and adds one period: at 2.3 ticks this gives 3 ticks.
    // Stopping just after that edge lets exactly one timer interrupt run.
    const Nanos next = (now() / TICK + 1) * TICK;
    machine().idleUntil(next + 1);
    EXPECT_EQ(peekd(BDA_SEG, BDA_TICKS), GetParam().after);
    EXPECT_EQ(peekb(BDA_SEG, BDA_MIDNIGHT), 0);
}

// The BIOS would reset the count to zero and set the midnight flag on reaching 0x1800B0; this
// handler counts on through it. In the last case the carry out of bit 23 is lost and the top byte
// 0x12 stays.
INSTANTIATE_TEST_SUITE_P(Counts, QuietTick,
                         ::testing::Values(TickCase{0x00000000, 0x00000001},
                                           TickCase{0x000000FF, 0x00000100},
                                           TickCase{0x001800AF, 0x001800B0},
                                           TickCase{0x001800B0, 0x001800B1},
                                           TickCase{0x12FFFFFF, 0x12000000}));

TEST_F(Quiet, APortOnIrqTwoIsSilencedWhileIrqTwoIsMasked) {
    Uart8250& uart = plugUart(machine(), 0x2F8, 2, UartType::U16550A);
    auto& far = uart.plug<test::LinePartner>();
    // Port word 0x22F8 is IRQ 2 with base address 0x2F8, matching the UART plugged in above.
    ComPort* p = ComOpen(0x22F8, 1, 0x03, 64, 64);
    ASSERT_NE(p, nullptr);
    ComQuiet(COM_QUIET_IRQ2);
    EXPECT_EQ(inb(PIC_MASK) & 0x04, 0x04);
    far.send("held");
    // At divisor 1 the four characters arrive in under half a millisecond. They fit in the UART's
    // FIFO, so none is lost before IRQ 2 is unmasked.
    idle(5 * MSEC);
    EXPECT_EQ(ComRxCount(p), 0);
    ComQuiet(0);
    idle(1 * MSEC);
    EXPECT_EQ(ComRxCount(p), 4);
}

}  // namespace
}  // namespace pc
