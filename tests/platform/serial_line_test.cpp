// The line side of a serial port: what a receiver makes of a frame, the pacer, and the plugs
// (nothing, loopback, null-modem cable).
#include "platform/devices/serial_line.h"

#include <gtest/gtest.h>

#include "platform/machine/uart_card.h"
#include "platform/pc.h"
#include "tests/support/line_partner.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

// --- Frames

struct FrameCase {
    const char* name;
    LineSettings sent;
    uint8_t data;
    LineSettings receiver;
    LineChar expected;
};

class Frame : public ::testing::TestWithParam<FrameCase> {};

TEST_P(Frame, ReceiverSamplesTheSendersBits) {
    const FrameCase c = GetParam();
    EXPECT_EQ(frameAs(c.sent, c.data, c.receiver), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Frame,
    ::testing::Values(
        FrameCase{"Same8N1", {12, 0x03}, 0xA5, {12, 0x03}, {0xA5, 0}},
        FrameCase{"Same7E1Masks", {12, 0x1A}, 0xC1, {12, 0x1A}, {0x41, 0}},
        // 0x41 has two ones: even parity sends 0, odd parity expects 1.
        FrameCase{"EvenSentOddExpected", {12, 0x1A}, 0x41, {12, 0x0A}, {0x41, LINE_PARITY_ERROR}},
        FrameCase{"OddSentOddExpected", {12, 0x0A}, 0x41, {12, 0x0A}, {0x41, 0}},
        // 7 data bits + parity read as 8 data bits: the parity bit lands in bit 7.
        FrameCase{"SevenOddReadAsEight", {12, 0x0A}, 0x41, {12, 0x03}, {0xC1, 0}},
        // Stick parity read as the eighth data bit: mark gives 1, space 0.
        FrameCase{"MarkReadAsData", {12, 0x2A}, 0x41, {12, 0x03}, {0xC1, 0}},
        FrameCase{"SpaceReadAsData", {12, 0x3A}, 0x41, {12, 0x03}, {0x41, 0}},
        // Eight bits read as seven: the stop sample finds data bit 7, a 0.
        FrameCase{"EightReadAsSeven", {12, 0x03}, 0x41, {12, 0x02}, {0x41, LINE_FRAMING_ERROR}},
        FrameCase{"EightReadAsSevenOnes", {12, 0x03}, 0xC1, {12, 0x02}, {0x41, 0}},
        // Sent at half the receiver's speed: every bit is seen twice; the stop sample hits
        // data bit 3 of the sender.
        FrameCase{
            "HalfSpeedZero", {24, 0x03}, 0x00, {12, 0x03}, {0x00, LINE_FRAMING_ERROR | LINE_BREAK}},
        FrameCase{"HalfSpeedOnes", {24, 0x03}, 0xFF, {12, 0x03}, {0xFE, 0}},
        FrameCase{"DoubleSpeed", {6, 0x03}, 0x0F, {12, 0x03}, {0xF9, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LineSettingsTest, DivisorLatchOfZeroCountsAsSixtyFiveThousandFiveHundredThirtySix) {
    EXPECT_EQ(LineSettings::fromRegisters(0, 0x83).divisor, 65536u);
    EXPECT_EQ(LineSettings::fromRegisters(0, 0x83).format, 0x03);
    EXPECT_EQ((LineSettings{1, 0x03}).characterTime(), 86806);  // 10 bits at 115200
    EXPECT_EQ((LineSettings{1, 0x1F}).parity(), Parity::Even);
    EXPECT_EQ((LineSettings{1, 0x2B}).parity(), Parity::Mark);
    EXPECT_EQ((LineSettings{1, 0x3B}).parity(), Parity::Space);
}

// --- Plugs

class LineTest : public test::MachineTest {
  protected:
    LineTest()
        : com1(plugComPort(machine(), 1, UartType::U16550A)),
          com2(plugComPort(machine(), 2, UartType::U16550A)) {
        program(0x3F8);
        program(0x2F8);
    }
    static void program(uint16_t base, uint16_t divisor = 12, uint8_t format = 0x03) {
        outb(base + 3, 0x80);
        outb(base + 0, divisor & 0xFF);
        outb(base + 1, divisor >> 8);
        outb(base + 3, format);
        outb(base + 2, 0x01);  // FIFOs on, so that a few characters can wait
    }
    Uart8250& com1;
    Uart8250& com2;
};

TEST_F(LineTest, NothingPluggedInReadsAllInputsOff) {
    com1.setModemInputs({.cts = true, .dsr = true, .ri = true, .dcd = true});
    com1.unplug();
    EXPECT_EQ(com1.modemInputs(), ModemInputs{});
    EXPECT_EQ(inb(0x3F8 + 6) & 0xF0, 0);
    outb(0x3F8, 'x');
    machine().idleFor(5 * MSEC);  // sent into nothing, harmlessly
    EXPECT_EQ(inb(0x3F8 + 5) & 0x61, 0x60);
}

TEST_F(LineTest, NullModemCrossesDataAndHandshakeLines) {
    connectNullModem(com1, com2);
    outb(0x3F8 + 4, Uart8250::MCR_DTR);
    EXPECT_EQ(com2.modemInputs(), (ModemInputs{.dsr = true, .dcd = true}));
    outb(0x3F8 + 4, Uart8250::MCR_RTS);
    EXPECT_EQ(com2.modemInputs(), (ModemInputs{.cts = true}));
    outb(0x2F8 + 4, Uart8250::MCR_DTR | Uart8250::MCR_RTS);
    EXPECT_EQ(com1.modemInputs(), (ModemInputs{.cts = true, .dsr = true, .dcd = true}));
    outb(0x3F8, 'A');
    outb(0x2F8, 'B');
    machine().idleFor(2 * MSEC);
    EXPECT_EQ(inb(0x2F8), 'A');
    EXPECT_EQ(inb(0x3F8), 'B');
}

TEST_F(LineTest, NullModemTellsAMismatchedSpeedAsFramingErrors) {
    connectNullModem(com1, com2);
    program(0x2F8, 6);  // twice as fast as COM1
    outb(0x3F8, 0x00);
    machine().idleFor(2 * MSEC);
    EXPECT_EQ(inb(0x2F8 + 5) & 0x09, 0x09);  // data ready, framing error
}

TEST_F(LineTest, NullModemCarriesABreakAsABreakCharacter) {
    connectNullModem(com1, com2);
    outb(0x3F8 + 3, 0x43);
    machine().idleFor(2 * MSEC);
    outb(0x3F8 + 3, 0x03);
    EXPECT_EQ(inb(0x2F8 + 5) & 0x19, 0x19);  // data ready, framing error, break
    EXPECT_EQ(inb(0x2F8), 0);
    EXPECT_EQ(com2.rxWaiting(), 0u);
}

TEST_F(LineTest, UnpluggingOneEndOfTheCableDropsTheOthersInputs) {
    connectNullModem(com1, com2);
    outb(0x3F8 + 4, Uart8250::MCR_DTR | Uart8250::MCR_RTS);
    ASSERT_TRUE(com2.modemInputs().cts);
    com1.unplug();
    EXPECT_EQ(com2.modemInputs(), ModemInputs{});
    outb(0x2F8, 'z');  // into a cut cable
    machine().idleFor(2 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 0u);
}

TEST_F(LineTest, LoopbackPlugReturnsDataAndHandshake) {
    com1.plug<LoopbackPlug>();
    outb(0x3F8 + 4, Uart8250::MCR_RTS);
    EXPECT_EQ(com1.modemInputs(), (ModemInputs{.cts = true}));
    outb(0x3F8 + 4, Uart8250::MCR_DTR);
    EXPECT_EQ(com1.modemInputs(), (ModemInputs{.dsr = true, .dcd = true}));
    outb(0x3F8, 'q');
    machine().idleFor(2 * MSEC);
    EXPECT_EQ(inb(0x3F8), 'q');
}

// --- Pacer and partner

TEST_F(LineTest, PacerFeedsOneCharacterTimeApartAndHolds) {
    auto& far = com1.plug<test::LinePartner>();
    const Nanos ct = com1.lineSettings().characterTime();
    const Nanos t0 = now();
    far.send("abcd");
    EXPECT_EQ(far.pendingToSend(), 4u);
    machine().idleUntil(t0 + ct - 1);
    EXPECT_EQ(com1.rxWaiting(), 0u);
    machine().idleUntil(t0 + ct);
    EXPECT_EQ(com1.rxWaiting(), 1u);
    machine().idleUntil(t0 + 2 * ct);
    EXPECT_EQ(com1.rxWaiting(), 2u);
    far.pacer().hold(true);  // 'c' is on the wire: it still arrives, 'd' does not start
    machine().idleUntil(t0 + 10 * ct);
    EXPECT_EQ(com1.rxWaiting(), 3u);
    far.pacer().hold(false);
    const Nanos t1 = now();
    machine().idleUntil(t1 + ct);
    EXPECT_EQ(com1.rxWaiting(), 4u);
    EXPECT_EQ(far.pendingToSend(), 0u);
}

TEST_F(LineTest, PartnerFollowsRtsAndXonXoffWhenAskedTo) {
    auto& far = com1.plug<test::LinePartner>();
    far.obeyRts(true);
    far.send("xy");  // RTS is off: nothing starts
    machine().idleFor(5 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 0u);
    outb(0x3F8 + 4, Uart8250::MCR_RTS);
    machine().idleFor(5 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 2u);
    far.obeyXonXoff(true);
    outb(0x3F8, 0x13);  // XOFF
    machine().idleFor(2 * MSEC);
    far.send("z");
    machine().idleFor(5 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 2u);
    outb(0x3F8, 0x11);  // XON
    machine().idleFor(5 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 3u);
}

TEST_F(LineTest, PartnerScriptRunsAtItsTimesAndStopsWhenUnplugged) {
    auto& far = com1.plug<test::LinePartner>();
    far.sendAt(10 * MSEC, "a");
    far.setInputsAt(20 * MSEC, {.cts = true});
    far.sendAt(30 * MSEC, "b");
    machine().idleUntil(10 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 0u);
    machine().idleUntil(15 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 1u);
    machine().idleUntil(20 * MSEC);
    EXPECT_TRUE(com1.modemInputs().cts);
    com1.unplug();
    machine().idleUntil(40 * MSEC);
    EXPECT_EQ(com1.rxWaiting(), 1u);
}

}  // namespace
}  // namespace pc
