// The 8250-family UART model against the chip's documented behaviour: registers and DLAB,
// the variants' answers, character timing, interrupt sources and priorities, THRE re-arm,
// LSR and MSR read-to-clear, FIFOs with trigger levels and the time-out, loopback and OUT2.
#include "platform/devices/uart_8250.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/machine/uart_card.h"
#include "platform/pc.h"
#include "tests/support/line_partner.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

using U = Uart8250;
constexpr uint16_t BASE = 0x3F8;
constexpr int IRQ = 4;

class UartTest : public test::MachineTest {
  protected:
    explicit UartTest(UartType type = UartType::U16550A)
        : uart(plugUart(machine(), BASE, IRQ, type)), far(uart.plug<test::LinePartner>()) {
        setDivisor(12);  // 9600 bit/s, 8 data bits, no parity, 1 stop bit
    }

    uint8_t in(uint16_t reg) { return inb(BASE + reg); }
    void out(uint16_t reg, uint8_t v) { outb(BASE + reg, v); }
    void setDivisor(uint16_t d, uint8_t format = 0x03) {
        out(U::LCR, U::LCR_DLAB);
        out(U::DLL, d & 0xFF);
        out(U::DLM, d >> 8);
        out(U::LCR, format);
    }
    uint8_t iirCause() { return in(U::IIR)&0x0F; }
    Nanos charTime() const { return uart.lineSettings().characterTime(); }
    void idle(Nanos d) { machine().idleFor(d); }

    Uart8250& uart;
    test::LinePartner& far;
};

// --- Variants

struct VariantCase {
    UartType type;
    bool scratch;
    uint8_t bit5Answer;  // IIR & 0x20 after FCR = 0x20
    uint8_t fifoAnswer;  // IIR & 0xC0 after FCR = 0xC1
};

class UartVariant : public UartTest, public ::testing::WithParamInterface<VariantCase> {
  protected:
    UartVariant() : UartTest(GetParam().type) {}
};

TEST_P(UartVariant, AnswersTheIdentificationProbesAsItsRowSays) {
    const VariantCase c = GetParam();
    out(U::SCR, 0xAA);
    const uint8_t first = in(U::SCR);
    out(U::SCR, 0x55);
    const uint8_t second = in(U::SCR);
    EXPECT_EQ(first == 0xAA && second == 0x55, c.scratch);
    out(U::FCR, 0x20);
    EXPECT_EQ(in(U::IIR)&0x20, c.bit5Answer);
    out(U::FCR, 0x00);
    EXPECT_EQ(in(U::IIR)&0x20, 0);
    out(U::FCR, 0xC1);
    EXPECT_EQ(in(U::IIR)&0xC0, c.fifoAnswer);
}

TEST_P(UartVariant, ReservedBitsReadZeroAndTheDivisorLatchHoldsWhatIsWritten) {
    out(U::IER, 0xFF);
    EXPECT_EQ(in(U::IER), 0x0F);
    out(U::MCR, 0xFF);
    EXPECT_EQ(in(U::MCR), 0x1F);
    out(U::MCR, 0);
    out(U::IER, 0x05);
    out(U::LCR, U::LCR_DLAB | 0x03);
    out(U::DLL, 0x55);
    out(U::DLM, 0xAA);
    EXPECT_EQ(in(U::DLL), 0x55);
    EXPECT_EQ(in(U::DLM), 0xAA);
    out(U::LCR, 0x03);
    EXPECT_EQ(in(U::IER), 0x05);  // DLAB off: offset 1 is IER again, untouched
    EXPECT_EQ(uart.lineSettings().divisor, 0xAA55u);
    EXPECT_EQ(in(U::IIR)&0x30, 0);
}

INSTANTIATE_TEST_SUITE_P(Types, UartVariant,
                         ::testing::Values(VariantCase{UartType::U8250, false, 0, 0x00},
                                           VariantCase{UartType::U16450, true, 0, 0x00},
                                           VariantCase{UartType::U16550, true, 0, 0x80},
                                           VariantCase{UartType::U16550A, true, 0, 0xC0},
                                           VariantCase{UartType::Fifo64, true, 0x20, 0xC0}),
                         [](const auto& info) {
                             return std::string(uartCaps(info.param.type).name);
                         });

TEST(UartTypeNames, RoundTripThroughTheTable) {
    for (UartType t : {UartType::U8250, UartType::U16450, UartType::U16550, UartType::U16550A,
                       UartType::Fifo64, UartType::Absent}) {
        EXPECT_EQ(uartTypeByName(uartCaps(t).name), t);
    }
    EXPECT_FALSE(uartTypeByName("16551").has_value());
}

class AbsentUart : public UartTest {
  protected:
    AbsentUart() : UartTest(UartType::Absent) {}
};

TEST_F(AbsentUart, ReadsAsAFloatingBusAndIgnoresWrites) {
    for (uint16_t r = 0; r < 8; ++r) {
        out(r, 0x00);
        EXPECT_EQ(in(r), 0xFF) << "offset " << r;
        EXPECT_FALSE(uart.idleRead(r));
    }
    out(U::MCR, U::MCR_DTR | U::MCR_RTS | U::MCR_OUT2);
    EXPECT_FALSE(uart.irqLevel());
    EXPECT_EQ(uart.modemOutputs(), ModemOutputs{});
}

// --- Character timing

struct TimingCase {
    uint16_t divisor;
    uint8_t format;
    uint32_t halfBits;
};

class UartTiming : public UartTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(UartTiming, CharactersLeaveOneCharacterTimeApart) {
    const TimingCase c = GetParam();
    setDivisor(c.divisor, c.format);
    const Nanos expected = static_cast<Nanos>(
        (static_cast<double>(c.halfBits) * c.divisor * SEC) / (2.0 * UART_BIT_CLOCK) + 0.5);
    EXPECT_EQ(charTime(), expected);
    const Nanos t0 = now();
    out(U::THR, 'a');
    out(U::THR, 'b');
    machine().idleFor(3 * expected);
    ASSERT_EQ(far.sent().size(), 2u);
    EXPECT_EQ(far.sent()[0].at, t0 + expected);
    EXPECT_EQ(far.sent()[1].at - far.sent()[0].at, expected);
    EXPECT_EQ(far.sent()[1].settings, uart.lineSettings());
}

INSTANTIATE_TEST_SUITE_P(Formats, UartTiming,
                         ::testing::Values(TimingCase{1, 0x03, 20},    // 8N1
                                           TimingCase{12, 0x03, 20},   // 8N1 at 9600
                                           TimingCase{12, 0x1A, 20},   // 7E1
                                           TimingCase{3, 0x07, 22},    // 8N2
                                           TimingCase{384, 0x0F, 24},  // 8O2 at 300
                                           TimingCase{6, 0x04, 15},    // 5N1.5
                                           TimingCase{2, 0x00, 14}));  // 5N1

TEST_F(UartTest, DataBitsBeyondTheWordLengthAreNotSent) {
    setDivisor(1, 0x02);  // 7N1
    out(U::THR, 0xFF);
    idle(2 * charTime());
    ASSERT_EQ(far.sent().size(), 1u);
    EXPECT_EQ(far.sent()[0].byte, 0x7F);
}

TEST_F(UartTest, SettingsChangesReachThePlug) {
    const std::size_t before = far.settingsChanges().size();
    setDivisor(384, 0x1A);
    ASSERT_GT(far.settingsChanges().size(), before);
    EXPECT_EQ(far.settingsChanges().back().settings, (LineSettings{384, 0x1A}));
    const std::size_t after = far.settingsChanges().size();
    out(U::LCR, 0x1A | U::LCR_DLAB);  // latch access alone changes nothing on the line
    out(U::LCR, 0x1A);
    EXPECT_EQ(far.settingsChanges().size(), after);
}

// --- Transmitter holding register empty

TEST_F(UartTest, ThreIsRaisedWhenEnabledWhileEmptyAndClearedByReadingIir) {
    setDivisor(12);
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    out(U::IER, U::IER_ETBEI);
    EXPECT_EQ(iirCause(), U::IIR_THRE);
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);  // the read that reported it cleared it
    out(U::IER, U::IER_ETBEI);             // no new edge: still enabled, still empty
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    out(U::IER, 0);
    out(U::IER, U::IER_ETBEI);  // enabled again while empty: raised again
    EXPECT_EQ(iirCause(), U::IIR_THRE);
}

TEST_F(UartTest, ThreIsRaisedWhenTheHoldingRegisterEmptiesAndClearedByWritingThr) {
    out(U::FCR, 0);  // character mode: one holding register in front of the shift register
    setDivisor(12);
    out(U::IER, U::IER_ETBEI);
    out(U::THR, 'a');  // goes straight on into the shift register: empty again
    EXPECT_EQ(in(U::LSR) & (U::LSR_THRE | U::LSR_TEMT), U::LSR_THRE);
    out(U::THR, 'b');  // waits in the holding register
    EXPECT_EQ(in(U::LSR)&U::LSR_THRE, 0);
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    idle(charTime());  // 'a' done, 'b' moves on: the holding register empties
    EXPECT_EQ(iirCause(), U::IIR_THRE);
    idle(charTime());
    EXPECT_EQ(in(U::LSR) & (U::LSR_THRE | U::LSR_TEMT), U::LSR_THRE | U::LSR_TEMT);
    EXPECT_EQ(far.sentText(), "ab");
}

// The interrupt line through a FIFO send, step by step at the exact instants characters end:
// it rises the moment the last character moves from the FIFO into the shift register, falls
// on the IIR read that reports THRE and on a THR write, and stays as it is through writes
// and character ends that do not move the THRE latch and through status reads that clear
// nothing.
TEST_F(UartTest, TheIrqLineFollowsAFifoSendAtTheInstantsCharactersEnd) {
    uart.ioWrite(U::FCR, U::FCR_ENABLE);
    uart.ioWrite(U::MCR, U::MCR_OUT2);
    Clock& clock = machine().clock();
    const Nanos t0 = clock.now();
    const Nanos ct = charTime();
    const uint8_t empty = U::LSR_THRE | U::LSR_TEMT;
    struct Step {
        const char* what;
        Nanos at;  // after t0
        std::function<void()> act;
        bool line;
        uint8_t lsr;  // THRE and TEMT
    };
    const Step steps[] = {
        {"THRE enabled while empty", 0, [&] { uart.ioWrite(U::IER, U::IER_ETBEI); }, true, empty},
        {"a status read clears nothing", 0, [&] { uart.ioRead(U::LSR); }, true, empty},
        {"a modem status read clears nothing", 0, [&] { uart.ioRead(U::MSR); }, true, empty},
        {"'a' goes straight into the shift register: empty again", 0,
         [&] { uart.ioWrite(U::THR, 'a'); }, true, U::LSR_THRE},
        {"'b' waits in the FIFO", 0, [&] { uart.ioWrite(U::THR, 'b'); }, false, 0},
        {"'c' joins it", 0, [&] { uart.ioWrite(U::THR, 'c'); }, false, 0},
        {"'a' ends, 'b' moves on, 'c' waits", ct, nullptr, false, 0},
        {"a nanosecond before 'b' ends", 2 * ct - 1, nullptr, false, 0},
        {"'b' ends, 'c' moves on: the FIFO is empty", 2 * ct, nullptr, true, U::LSR_THRE},
        {"the IIR read that reports THRE", 2 * ct,
         [&] { EXPECT_EQ(uart.ioRead(U::IIR) & 0x0F, U::IIR_THRE); }, false, U::LSR_THRE},
        {"'c' ends: nothing left", 3 * ct, nullptr, false, empty},
        {"THRE enabled again while empty", 3 * ct,
         [&] {
             uart.ioWrite(U::IER, 0);
             uart.ioWrite(U::IER, U::IER_ETBEI);
         },
         true, empty},
        {"'d' and 'e' written", 3 * ct + 10,
         [&] {
             uart.ioWrite(U::THR, 'd');
             uart.ioWrite(U::THR, 'e');
         },
         false, 0},
        {"'d' ends, 'e' moves on", 4 * ct + 10, nullptr, true, U::LSR_THRE},
        {"a THR write clears it", 4 * ct + 10, [&] { uart.ioWrite(U::THR, 'f'); }, false, 0},
    };
    for (const Step& step : steps) {
        clock.advanceTo(t0 + step.at);
        if (step.act) step.act();
        EXPECT_EQ(uart.irqLevel(), step.line) << step.what;
        EXPECT_EQ(uart.ioRead(U::LSR) & empty, step.lsr) << step.what;
    }
    clock.advanceTo(t0 + 6 * ct + 10);
    EXPECT_EQ(far.sentText(), "abcdef");
}

TEST_F(UartTest, Out2GatesTheIrqLineAndLoopbackForcesItOff) {
    out(U::IER, U::IER_ETBEI);
    EXPECT_FALSE(uart.irqLevel());  // pending, but OUT2 is off
    EXPECT_EQ(in(U::IIR)&U::IIR_NO_INT, 0);
    out(U::IER, 0);
    out(U::MCR, U::MCR_OUT2);
    out(U::IER, U::IER_ETBEI);
    EXPECT_TRUE(uart.irqLevel());
    EXPECT_TRUE(machine().pic().irr() & (1 << IRQ));
    out(U::MCR, U::MCR_OUT2 | U::MCR_LOOP);
    EXPECT_FALSE(uart.irqLevel());
    out(U::MCR, U::MCR_OUT2);
    EXPECT_TRUE(uart.irqLevel());
    in(U::IIR);  // reported and cleared: the line falls
    EXPECT_FALSE(uart.irqLevel());
}

// --- Priorities

TEST_F(UartTest, IirReportsTheHighestPrioritySourceFirst) {
    out(U::FCR, 0);
    out(U::MCR, U::MCR_OUT2);
    out(U::IER, U::IER_ERBFI | U::IER_ETBEI | U::IER_ELSI | U::IER_EDSSI);
    in(U::IIR);                                  // THRE taken
    far.setCts(true);                            // modem status
    far.send(LineChar{'x', LINE_PARITY_ERROR});  // line status and data
    idle(2 * charTime());
    out(U::IER, 0);
    out(U::IER, U::IER_ERBFI | U::IER_ETBEI | U::IER_ELSI | U::IER_EDSSI);  // THRE again
    EXPECT_TRUE(uart.irqLevel());
    EXPECT_EQ(iirCause(), U::IIR_RLS);
    EXPECT_EQ(in(U::LSR) & (U::LSR_PE | U::LSR_DR), U::LSR_PE | U::LSR_DR);
    EXPECT_EQ(iirCause(), U::IIR_RDA);
    EXPECT_EQ(in(U::RBR), 'x');
    EXPECT_EQ(iirCause(), U::IIR_THRE);
    EXPECT_EQ(iirCause(), U::IIR_MS);
    EXPECT_EQ(in(U::MSR), U::MSR_CTS | U::MSR_DCTS);
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    EXPECT_FALSE(uart.irqLevel());
}

// --- Line status

TEST_F(UartTest, ErrorBitsAreClearedByReadingLsr) {
    out(U::FCR, 0);
    far.send(LineChar{'p', LINE_PARITY_ERROR});
    idle(2 * charTime());
    EXPECT_FALSE(uart.idleRead(U::LSR));  // a read now changes something
    EXPECT_EQ(in(U::LSR)&0x1F, U::LSR_PE | U::LSR_DR);
    EXPECT_TRUE(uart.idleRead(U::LSR));
    EXPECT_EQ(in(U::LSR)&0x1F, U::LSR_DR);
    EXPECT_EQ(in(U::RBR), 'p');
    EXPECT_EQ(in(U::LSR)&0x1F, 0);
}

// The bus reads a register and asks whether the read was idle in one call: the answer is the
// one idleRead() gives before the read, not after what the read clears.
TEST_F(UartTest, AReadAndItsIdleAnswerInOneCallAreAsAskedBeforeTheRead) {
    out(U::FCR, 0);
    out(U::IER, U::IER_ETBEI);  // the holding register is empty: THRE pending
    far.send(LineChar{'p', LINE_PARITY_ERROR});
    far.setCts(true);
    idle(2 * charTime());
    struct Step {
        uint16_t reg;
        bool idle;
        uint8_t mask;
        uint8_t value;
    };
    const Step steps[] = {
        {U::MSR, false, U::MSR_CTS | U::MSR_DCTS, U::MSR_CTS | U::MSR_DCTS},
        {U::MSR, true, U::MSR_CTS | U::MSR_DCTS, U::MSR_CTS},
        {U::LSR, false, 0x1F, U::LSR_PE | U::LSR_DR},
        {U::LSR, true, 0x1F, U::LSR_DR},
        {U::IIR, false, 0x0F, U::IIR_THRE},
        {U::IIR, true, 0x0F, U::IIR_NO_INT},
        {U::RBR, false, 0xFF, 'p'},
        {U::RBR, true, 0xFF, 'p'},
        {U::LCR, true, 0xFF, 0x03},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "offset " << step.reg << " idle " << step.idle);
        EXPECT_EQ(uart.idleRead(step.reg), step.idle);
        const PortRead read = uart.ioReadIdle(step.reg);
        EXPECT_EQ(read.idle, step.idle);
        EXPECT_EQ(read.value & step.mask, step.value);
    }
}

TEST_F(UartTest, WithoutFifoASecondCharacterOverrunsTheFirst) {
    out(U::FCR, 0);
    far.send("12");
    idle(3 * charTime());
    EXPECT_EQ(in(U::LSR) & (U::LSR_OE | U::LSR_DR), U::LSR_OE | U::LSR_DR);
    EXPECT_EQ(in(U::RBR), '2');
    EXPECT_EQ(in(U::LSR) & (U::LSR_OE | U::LSR_DR), 0);
}

TEST_F(UartTest, AFullFifoKeepsItsCharactersAndFlagsOverrun) {
    out(U::FCR, U::FCR_ENABLE);
    far.send("ABCDEFGHIJKLMNOPQ");  // 17
    idle(18 * charTime());
    EXPECT_EQ(uart.rxWaiting(), 16u);
    EXPECT_EQ(in(U::LSR)&U::LSR_OE, U::LSR_OE);
    std::string got;
    while (in(U::LSR)&U::LSR_DR) got.push_back(static_cast<char>(in(U::RBR)));
    EXPECT_EQ(got, "ABCDEFGHIJKLMNOP");
}

TEST_F(UartTest, FifoErrorsShowWhenTheirCharacterReachesTheTop) {
    out(U::FCR, U::FCR_ENABLE);
    far.send("a");
    far.send(LineChar{'b', LINE_FRAMING_ERROR});
    far.send("c");
    idle(4 * charTime());
    // 'b' is second: its error is not shown yet, but bit 7 tells that one is in the FIFO.
    EXPECT_EQ(in(U::LSR) & (U::LSR_FE | U::LSR_RXFE), U::LSR_RXFE);
    EXPECT_EQ(in(U::RBR), 'a');
    EXPECT_EQ(in(U::LSR) & (U::LSR_FE | U::LSR_RXFE), U::LSR_FE | U::LSR_RXFE);
    EXPECT_EQ(in(U::LSR) & (U::LSR_FE | U::LSR_RXFE), 0);  // reported: both cleared
    EXPECT_EQ(in(U::RBR), 'b');
    EXPECT_EQ(in(U::RBR), 'c');
}

TEST_F(UartTest, ABreakArrivesAsOneZeroCharacterWithBreakInterrupt) {
    far.send(LineChar{'z', LINE_BREAK | LINE_FRAMING_ERROR});
    idle(2 * charTime());
    EXPECT_EQ(in(U::LSR) & (U::LSR_BI | U::LSR_FE | U::LSR_DR), U::LSR_BI | U::LSR_FE | U::LSR_DR);
    EXPECT_EQ(in(U::RBR), 0);
    EXPECT_EQ(uart.rxWaiting(), 0u);
}

TEST_F(UartTest, SettingBreakHoldsTheLineSpacing) {
    out(U::LCR, 0x03 | U::LCR_BREAK);
    EXPECT_TRUE(far.outputs().breakOn);
    out(U::THR, 'x');
    idle(2 * charTime());
    EXPECT_TRUE(far.sent().empty());  // lost in the break
    out(U::LCR, 0x03);
    EXPECT_FALSE(far.outputs().breakOn);
    ASSERT_GE(far.outputChanges().size(), 3u);
    EXPECT_TRUE(far.outputChanges()[far.outputChanges().size() - 2].outputs.breakOn);
}

// --- FIFO trigger levels and time-out

struct TriggerCase {
    uint8_t fcr;
    std::size_t level;
};

class UartTrigger : public UartTest, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(UartTrigger, DataAvailableAtTheTriggerLevelTimeOutBelowIt) {
    const TriggerCase c = GetParam();
    setDivisor(12);
    out(U::FCR, c.fcr);
    out(U::IER, U::IER_ERBFI);
    const Nanos ct = charTime();
    Nanos arrived = 0;
    for (std::size_t i = 1; i < c.level; ++i) {
        far.send("x");
        idle(ct);
        arrived = now();
        ASSERT_EQ(uart.rxWaiting(), i);
        EXPECT_EQ(iirCause(), U::IIR_NO_INT) << i << " characters";
    }
    if (c.level > 1) {
        // Below the trigger: nothing until four character times after the last one.
        machine().idleUntil(arrived + 4 * ct - 1);
        EXPECT_EQ(iirCause(), U::IIR_NO_INT);
        machine().idleUntil(arrived + 4 * ct);
        EXPECT_EQ(iirCause(), U::IIR_CTI);
        in(U::RBR);  // reading restarts the time-out
        EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    }
    far.send("xx");
    idle(2 * ct);
    EXPECT_EQ(iirCause(), U::IIR_RDA);
    out(U::FCR, c.fcr | U::FCR_RX_RESET);
    EXPECT_EQ(uart.rxWaiting(), 0u);
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
}

INSTANTIATE_TEST_SUITE_P(Levels, UartTrigger,
                         ::testing::Values(TriggerCase{0x01, 1}, TriggerCase{0x41, 4},
                                           TriggerCase{0x81, 8}, TriggerCase{0xC1, 14}));

TEST_F(UartTest, TheTimeOutNeedsTheReceiveInterruptOnlyToBeHeard) {
    setDivisor(12);
    out(U::FCR, 0xC1);
    far.send("abc");
    idle(20 * charTime());
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    out(U::IER, U::IER_ERBFI);  // long past due: reported at once
    EXPECT_EQ(iirCause(), U::IIR_CTI);
}

TEST_F(UartTest, TheTransmitFifoTakesSixteenAndResetEmptiesIt) {
    out(U::FCR, U::FCR_ENABLE);
    setDivisor(12);
    for (int i = 0; i < 20; ++i) out(U::THR, static_cast<uint8_t>('a' + i));
    EXPECT_EQ(uart.txWaiting(), 17u);  // 16 in the FIFO, one shifting; the rest dropped
    out(U::FCR, U::FCR_ENABLE | U::FCR_TX_RESET);
    EXPECT_EQ(uart.txWaiting(), 1u);
    EXPECT_EQ(in(U::LSR) & (U::LSR_THRE | U::LSR_TEMT), U::LSR_THRE);
    idle(2 * charTime());
    EXPECT_EQ(far.sentText(), "a");
}

TEST_F(UartTest, SwitchingFifosOnOrOffEmptiesThem) {
    out(U::FCR, U::FCR_ENABLE);
    far.send("abc");
    idle(4 * charTime());
    EXPECT_EQ(uart.rxWaiting(), 3u);
    out(U::FCR, 0);
    EXPECT_EQ(uart.rxWaiting(), 0u);
    EXPECT_EQ(in(U::IIR)&0xC0, 0);
}

class Fifo64Uart : public UartTest {
  protected:
    Fifo64Uart() : UartTest(UartType::Fifo64) {}
};

TEST_F(Fifo64Uart, SelectingTheLargeFifoGivesSixtyFourPlaces) {
    out(U::FCR, U::FCR_ENABLE | U::FCR_FIFO64 | 0xC0);  // trigger 56
    out(U::IER, U::IER_ERBFI);
    EXPECT_EQ(in(U::IIR)&0xE0, 0xE0);
    std::string many(60, 'q');
    far.send(many);
    idle(55 * charTime() + 1);
    EXPECT_EQ(uart.rxWaiting(), 55u);
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    idle(charTime());
    EXPECT_EQ(iirCause(), U::IIR_RDA);
    idle(10 * charTime());
    EXPECT_EQ(uart.rxWaiting(), 60u);
    EXPECT_EQ(in(U::LSR)&U::LSR_OE, 0);
}

// --- Modem status

TEST_F(UartTest, ModemStatusDeltasAreClearedByReadingMsr) {
    far.setInputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
    EXPECT_FALSE(uart.idleRead(U::MSR));
    EXPECT_EQ(in(U::MSR),
              U::MSR_CTS | U::MSR_DSR | U::MSR_DCD | U::MSR_DCTS | U::MSR_DDSR | U::MSR_DDCD);
    EXPECT_TRUE(uart.idleRead(U::MSR));
    EXPECT_EQ(in(U::MSR), U::MSR_CTS | U::MSR_DSR | U::MSR_DCD);
    far.setRi(true);  // a rising RI is no trailing edge
    EXPECT_EQ(in(U::MSR)&U::MSR_DELTAS, 0);
    far.setRi(false);
    EXPECT_EQ(in(U::MSR) & (U::MSR_DELTAS | U::MSR_RI), U::MSR_TERI);
    far.setCts(false);
    far.setCts(true);  // changed twice before a read: one delta
    EXPECT_EQ(in(U::MSR)&U::MSR_DELTAS, U::MSR_DCTS);
}

TEST_F(UartTest, ModemStatusInterruptNeedsEdssi) {
    out(U::MCR, U::MCR_OUT2);
    far.setDcd(true);
    EXPECT_EQ(iirCause(), U::IIR_NO_INT);
    out(U::IER, U::IER_EDSSI);
    EXPECT_EQ(iirCause(), U::IIR_MS);
    EXPECT_TRUE(uart.irqLevel());
    in(U::MSR);
    EXPECT_FALSE(uart.irqLevel());
}

namespace served {
Nanos at = -1;
void handler() {
    at = Machine::current().now();
    inb(BASE + U::MSR);
    outb(PIC_CMD, PIC_EOI_SPECIFIC | IRQ);
}
}  // namespace served

TEST_F(UartTest, AnInputChangedBetweenInstructionsIsServedAsSoonAsTheProgramWaits) {
    setVector(VEC_IRQ_BASE + IRQ, isrAddress(served::handler));
    outb(PIC_MASK, inb(PIC_MASK) & ~(1 << IRQ));
    out(U::MCR, U::MCR_OUT2);
    out(U::IER, U::IER_EDSSI);
    const Nanos t0 = now();
    far.setCts(true);  // from the test, outside any instruction boundary
    idle(10 * MSEC);
    EXPECT_EQ(served::at, t0);
}

// --- Loopback

TEST_F(UartTest, LoopbackWiresTheOutputsToTheInputsInsideTheChip) {
    setDivisor(12);
    far.setInputs({.cts = true, .dsr = true, .ri = true, .dcd = true});
    out(U::MCR, U::MCR_LOOP);
    in(U::MSR);
    EXPECT_EQ(in(U::MSR)&0xF0, 0);  // the line's inputs are disconnected
    EXPECT_EQ(far.outputs(), ModemOutputs{});
    struct Wire {
        uint8_t mcr;
        uint8_t msr;
    };
    for (Wire w : {Wire{U::MCR_RTS, U::MSR_CTS}, Wire{U::MCR_DTR, U::MSR_DSR},
                   Wire{U::MCR_OUT1, U::MSR_RI}, Wire{U::MCR_OUT2, U::MSR_DCD}}) {
        out(U::MCR, U::MCR_LOOP | w.mcr);
        EXPECT_EQ(in(U::MSR)&0xF0, w.msr) << "MCR " << int(w.mcr);
    }
    // DTR and RTS stay off on the connector, and sent data comes back inside.
    EXPECT_EQ(far.outputs(), ModemOutputs{});
    far.send("L");  // the line's data is not heard in loopback
    out(U::THR, 'k');
    idle(3 * charTime());
    EXPECT_TRUE(far.sent().empty());
    EXPECT_EQ(in(U::RBR), 'k');
    EXPECT_EQ(in(U::LSR)&U::LSR_DR, 0);
    out(U::MCR, U::MCR_DTR | U::MCR_RTS);
    EXPECT_EQ(far.outputs(), (ModemOutputs{.dtr = true, .rts = true}));
    EXPECT_EQ(in(U::MSR)&0xF0, 0xF0);  // the line's inputs again
}

// --- Idle polling

TEST_F(UartTest, PollingLsrForAnEmptyHoldingRegisterIsAWaitTheMachineSkips) {
    setDivisor(384);  // 300 bit/s: 33 ms a character
    out(U::FCR, 0);
    out(U::THR, 'a');
    out(U::THR, 'b');
    long polls = 0;
    while (!(in(U::LSR)&U::LSR_THRE)) ++polls;
    EXPECT_GE(now(), charTime());
    EXPECT_LT(polls, 1000);  // far fewer than one read per microsecond of waiting
}

// A program polling IIR for received data: the characters that join others in the FIFO change
// nothing it can read, so its wait goes on skipping; the trigger level and the time-out end
// the wait the moment they happen.
TEST_F(UartTest, PollingIirWaitsThroughCharactersJoiningTheFifoAndSeesTheTriggerAtOnce) {
    out(U::FCR, U::FCR_ENABLE | U::FCR_TRIGGER);  // trigger level 14
    out(U::IER, U::IER_ERBFI);
    const Nanos start = now();
    far.send("abcdefghijklmn");
    long polls = 0;
    while (iirCause() != U::IIR_RDA) ++polls;
    EXPECT_GE(now(), start + 14 * charTime());
    EXPECT_LT(now(), start + 14 * charTime() + 10 * USEC);
    EXPECT_LT(polls, 80);  // not a run of idle reads for every character

    for (int i = 0; i < 14; ++i) in(U::RBR);
    const Nanos second = now();
    far.send("x");
    while (iirCause() != U::IIR_CTI) {
    }
    EXPECT_GE(now(), second + 5 * charTime());  // its arrival, then four character times
    EXPECT_LT(now(), second + 5 * charTime() + 10 * USEC);
}

// The same on the transmit side: characters leaving while others wait in the FIFO change
// nothing LSR shows; the empty transmitter is seen the moment the last one has gone.
TEST_F(UartTest, PollingLsrWaitsThroughCharactersLeavingTheFifoAndSeesTheEmptyTransmitterAtOnce) {
    out(U::FCR, U::FCR_ENABLE);
    const Nanos start = now();
    for (char c : std::string("abcdefghijklmnop")) out(U::THR, static_cast<uint8_t>(c));
    long polls = 0;
    while (!(in(U::LSR)&U::LSR_TEMT)) ++polls;
    EXPECT_GE(now(), start + 16 * charTime());
    EXPECT_LT(now(), start + 16 * charTime() + 40 * USEC);
    EXPECT_LT(polls, 80);
    EXPECT_EQ(far.sentText(), "abcdefghijklmnop");
}

}  // namespace
}  // namespace pc
