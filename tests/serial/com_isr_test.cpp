// The interrupt handlers: receive ring and overflow, XON/XOFF both ways, DTR/RTS receive flow
// at the high- and low-water marks, CTS/DSR/DCD gating and the modem status restart, and what
// the basic handler ignores.
#include <gtest/gtest.h>

#include <string>

#include "tests/serial/port_fixture.h"

namespace pc {
namespace {

using test::PortTest;
using IsrTest = PortTest;

// --- Receive ring

class RingOverflow : public PortTest, public ::testing::WithParamInterface<UartType> {};

TEST_P(RingOverflow, ASixteenCharacterRingKeepsSixteenAndDropsTheSeventeenth) {
    open(GetParam(), 16, 16);
    far->send("ABCDEFGHIJKLMNOPQ");
    idleChars(30);
    EXPECT_EQ(ComRxCount(port), 16);
    EXPECT_EQ(ComLineStatus(port) & COM_LS_RX_OVERFLOW, COM_LS_RX_OVERFLOW);
    EXPECT_EQ(take(), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(ComLineStatus(port) & COM_LS_RX_OVERFLOW, 0);  // reported once
    far->send("R");
    idleChars(10);
    EXPECT_EQ(take(), "R");
}

INSTANTIATE_TEST_SUITE_P(Types, RingOverflow, ::testing::Values(UartType::U8250, UartType::U16550A),
                         [](const auto& info) { return std::string(uartCaps(info.param).name); });

TEST_F(IsrTest, CharactersWithLineErrorsAreStoredAndTheErrorsAccumulate) {
    open();
    far->send("a");
    far->send(LineChar{'b', LINE_PARITY_ERROR});
    far->send("c");
    idleChars(10);
    EXPECT_EQ(take(), "abc");
    EXPECT_EQ(ComLineStatus(port) & (COM_LS_PARITY | COM_LS_FRAMING), COM_LS_PARITY);
}

TEST_F(IsrTest, AFifoUartIsEmptiedInOnePass) {
    open(UartType::U16550A, 256, 256, 12);
    far->send("0123456789abcdef");  // 16: the trigger at 14 interrupts, the pass takes all
    idleChars(14);
    EXPECT_EQ(ComRxCount(port), 14);
    EXPECT_EQ(uart->rxWaiting(), 0u);
    idleChars(2);
    EXPECT_EQ(ComRxCount(port), 14);  // two wait in the FIFO for the time-out
    idleChars(4);
    EXPECT_EQ(ComRxCount(port), 16);
}

TEST_F(IsrTest, ADeliveryWhoseCauseHasGoneIsAcknowledgedAndTheNextOneServed) {
    open(UartType::U8250);
    disable();
    far->send("x");
    idleChars(2);
    EXPECT_EQ(inb(BASE + Uart8250::RBR), 'x');  // read behind the driver's back: the UART is quiet
    enable();                                   // the request latched at the controller still comes
    EXPECT_EQ(ComRxCount(port), 0);
    EXPECT_EQ(machine().pic().isr(), 0) << "the handler sent its end of interrupt";
    far->send("y");
    idleChars(2);
    EXPECT_EQ(take(), "y");
}

// --- XON/XOFF

struct XonCase {
    const char* name;
    uint8_t mode;
    const char* stored;
};

class XonStorage : public PortTest, public ::testing::WithParamInterface<XonCase> {};

TEST_P(XonStorage, FlowCharactersAreStoredOnlyWithoutTransmitXonXoff) {
    open();
    ComSetFlow(port, GetParam().mode, 200);
    ASSERT_EQ(port->flags, GetParam().mode);
    far->send(
        "a\x13"
        "b\x11"
        "c");
    idleChars(20);
    EXPECT_EQ(take(), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Modes, XonStorage,
                         ::testing::Values(XonCase{"Basic", 0x00,
                                                   "a\x13"
                                                   "b\x11"
                                                   "c"},
                                           XonCase{"ReceiveOnly", 0x04,
                                                   "a\x13"
                                                   "b\x11"
                                                   "c"},
                                           XonCase{"Transmit", 0x08, "abc"},
                                           XonCase{"Both", 0x0C, "abc"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsrTest, AReceivedXoffStopsTransmissionAndXonResumesIt) {
    open();
    ComSetFlow(port, COM_FLOW_TX_XON, 0);
    far->send("\x13");
    idleChars(8);
    EXPECT_EQ(ComModemStatus(port) & COM_MS_XOFF_RECEIVED, COM_MS_XOFF_RECEIVED);
    EXPECT_EQ(ComPuts(port, "held"), 4);
    idleChars(20);
    EXPECT_EQ(far->sentText(), "");
    far->send("\x11");
    idleChars(20);
    EXPECT_EQ(far->sentText(), "held");
    EXPECT_EQ(ComModemStatus(port) & COM_MS_XOFF_RECEIVED, 0);
}

TEST_F(IsrTest, TheBasicHandlerSendsRegardlessOfXoffAndModemLines) {
    open();
    far->setInputs({});  // CTS, DSR and DCD off
    far->send("\x13");
    idleChars(8);
    EXPECT_EQ(ComPuts(port, "anyway"), 6);
    idleChars(20);
    EXPECT_EQ(far->sentText(), "anyway");
}

TEST_F(IsrTest, XoffGoesOutOnceAtTheHighWaterMarkAndXonOnceBelowHalfOfIt) {
    open(UartType::U16550A, 64, 64);
    ComSetFlow(port, COM_FLOW_RX_XON | COM_FLOW_TX_XON, 32);
    far->send(std::string(40, 'x'));
    idleChars(60);
    EXPECT_EQ(ComRxCount(port), 40);
    EXPECT_EQ(far->sentText(), "\x13");
    EXPECT_EQ(ComModemStatus(port) & COM_MS_XOFF_SENT, COM_MS_XOFF_SENT);
    far->send(std::string(10, 'y'));  // more after the XOFF: no second one
    idleChars(20);
    EXPECT_EQ(far->sentText(), "\x13");
    uint8_t buf[64];
    EXPECT_EQ(ComRead(port, buf, 34), 34);  // 16 left: not below 16
    idleChars(5);
    EXPECT_EQ(far->sentText(), "\x13");
    EXPECT_EQ(ComRead(port, buf, 1), 1);  // 15 left
    idleChars(5);
    EXPECT_EQ(far->sentText(), "\x13\x11");
    EXPECT_EQ(ComModemStatus(port) & COM_MS_XOFF_SENT, 0);
    take();
    ComFlushRx(port);
    idleChars(5);
    EXPECT_EQ(far->sentText(), "\x13\x11");  // one XON per release
}

TEST_F(IsrTest, AFlowCharacterGoesOutAheadOfHeldDataButNotPastAGatingLine) {
    open(UartType::U16550A, 64, 64);
    ComSetFlow(port, COM_FLOW_RX_XON | COM_FLOW_CTS, 8);
    ComTxHold(port, COM_TX_HOLD);
    ComPuts(port, "queued");
    far->setCts(false);
    far->send(std::string(10, 'x'));
    idleChars(30);
    EXPECT_EQ(far->sentText(), "");  // CTS is off: not even XOFF
    far->setCts(true);
    idleChars(10);
    EXPECT_EQ(far->sentText(), "\x13");  // XOFF, while the data stays held
    ComTxHold(port, COM_TX_RELEASE);
    idleChars(10);
    EXPECT_EQ(far->sentText(), "\x13queued");
}

// --- Receive flow by DTR or RTS

struct LineFlowCase {
    const char* name;
    uint8_t mode;
    bool rts;  // the line that drops: RTS, else DTR
};

class LineFlow : public PortTest, public ::testing::WithParamInterface<LineFlowCase> {
  protected:
    bool lineOn() {
        const ModemOutputs o = far->outputs();
        return GetParam().rts ? o.rts : o.dtr;
    }
    bool otherOn() {
        const ModemOutputs o = far->outputs();
        return GetParam().rts ? o.dtr : o.rts;
    }
    // Fills the 4096-character ring with `n` characters.
    void fill(int n) {
        far->send(std::string(n, 'f'));
        idleChars(n + 10);
    }
};

TEST_P(LineFlow, DropsAtTheHighWaterPassAndRisesWhenGetcFindsFewerThanHalf) {
    open(UartType::U16550A, 4096, 64);
    ComSetFlow(port, GetParam().mode, 3072);
    fill(3071);
    ASSERT_EQ(ComRxCount(port), 3071);
    EXPECT_TRUE(lineOn());
    fill(1);
    EXPECT_FALSE(lineOn());
    EXPECT_TRUE(otherOn());
    uint8_t buf[4096];
    ComRead(port, buf, 3072 - 1536);  // 1536 left: not below the low-water mark
    EXPECT_FALSE(lineOn());
    ComGetc(port);  // counts 1536 before it takes: still not below
    EXPECT_FALSE(lineOn());
    ComGetc(port);  // counts 1535
    EXPECT_TRUE(lineOn());
}

TEST_P(LineFlow, RisesWhenReadLeavesFewerThanHalf) {
    open(UartType::U16550A, 4096, 64);
    ComSetFlow(port, GetParam().mode, 3072);
    fill(3100);
    EXPECT_FALSE(lineOn());
    uint8_t buf[4096];
    ComRead(port, buf, 3100 - 1536);
    EXPECT_FALSE(lineOn());
    ComRead(port, buf, 1);  // counts after it copies: 1535
    EXPECT_TRUE(lineOn());
}

TEST_P(LineFlow, RisesWhenTheRingIsFlushed) {
    open(UartType::U16550A, 4096, 64);
    ComSetFlow(port, GetParam().mode, 3072);
    fill(3072);
    EXPECT_FALSE(lineOn());
    ComFlushRx(port);
    EXPECT_TRUE(lineOn());
    EXPECT_EQ(ComRxCount(port), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineFlow,
                         ::testing::Values(LineFlowCase{"Rts", 0x02, true},
                                           LineFlowCase{"RtsWithCtsGate", 0x12, true},
                                           LineFlowCase{"Dtr", 0x01, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader that asks for the count before each ComGetc never takes a character at count 0, so
// the release must come at a count of 1 at the latest, whatever threshold was accepted.
struct SmallThresholdCase {
    const char* name;
    uint8_t mode;
    uint16_t threshold;
};

class SmallThreshold : public PortTest, public ::testing::WithParamInterface<SmallThresholdCase> {
  protected:
    bool stopped() {
        return GetParam().mode == COM_FLOW_RTS ? !far->outputs().rts
                                               : (ComModemStatus(port) & COM_MS_XOFF_SENT) != 0;
    }
};

TEST_P(SmallThreshold, AReaderThatCountsBeforeEachGetcReleasesTheSender) {
    open(UartType::U16550A, 64, 64);
    ComSetFlow(port, GetParam().mode, GetParam().threshold);
    far->send("abcde");
    idleChars(10);
    ASSERT_TRUE(stopped());
    std::string got;
    while (ComRxCount(port)) got.push_back(static_cast<char>(ComGetc(port)));
    EXPECT_EQ(got, "abcde");
    idleChars(5);
    EXPECT_FALSE(stopped());
}

INSTANTIATE_TEST_SUITE_P(Cases, SmallThreshold,
                         ::testing::Values(SmallThresholdCase{"RtsTwo", COM_FLOW_RTS, 2},
                                           SmallThresholdCase{"RtsThree", COM_FLOW_RTS, 3},
                                           SmallThresholdCase{"XonTwo", COM_FLOW_RX_XON, 2},
                                           SmallThresholdCase{"XonThree", COM_FLOW_RX_XON, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Gating

struct GateCase {
    const char* name;
    uint8_t mode;
    ModemInputs off;  // the far end's lines with the gated one off
};

class Gate : public PortTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, CharactersWaitWhileTheLineIsOffAndFlowAtTheModemStatusInterrupt) {
    const GateCase c = GetParam();
    open();
    ComSetFlow(port, c.mode, 0);
    EXPECT_EQ(ier() & 0x08, 0x08);  // modem status interrupt on
    far->setInputs(c.off);
    EXPECT_EQ(ComPuts(port, "gated"), 5);
    idleChars(20);
    EXPECT_EQ(far->sentText(), "");
    EXPECT_EQ(ier() & 0x02, 0);  // the handler found nothing it may send
    far->setInputs({.cts = true, .dsr = true, .dcd = true});
    idleChars(20);
    EXPECT_EQ(far->sentText(), "gated");
}

// A program that reads the modem status itself (as a terminal does on every pass) clears the
// change bit that would have raised the modem status interrupt: the read must restart
// transmission as that interrupt would have.
TEST_P(Gate, ALineComingOnJustBeforeTheProgramReadsModemStatusStillResumesSending) {
    const GateCase c = GetParam();
    open(UartType::U16550A, 256, 256, 12);
    ComSetFlow(port, c.mode, 0);
    far->setInputs(c.off);
    ASSERT_EQ(ComPuts(port, "gated"), 5);
    idleChars(5);
    ASSERT_EQ(far->sentText(), "");
    const Nanos on = now() + MSEC;
    far->setInputsAt(on, {.cts = true, .dsr = true, .dcd = true});
    while (now() < on + 10 * charTime() && far->sentText() != "gated") ComModemStatus(port);
    EXPECT_EQ(far->sentText(), "gated");
}

INSTANTIATE_TEST_SUITE_P(Lines, Gate,
                         ::testing::Values(GateCase{"Cts", 0x10, {.dsr = true, .dcd = true}},
                                           GateCase{"Dsr", 0x20, {.cts = true, .dcd = true}},
                                           GateCase{"Dcd", 0x80, {.cts = true, .dsr = true}},
                                           GateCase{
                                               "AllWithCtsOff", 0xB0, {.dsr = true, .dcd = true}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IsrTest, ALineThatIsNotGatedDoesNotHoldTransmission) {
    open();
    ComSetFlow(port, COM_FLOW_CTS, 0);
    far->setInputs({.cts = true});  // DSR and DCD off
    ComPuts(port, "free");
    idleChars(20);
    EXPECT_EQ(far->sentText(), "free");
}

// --- Transmit bursts

struct BurstCase {
    UartType type;
    std::size_t inFlight;  // in the UART right after the first transmit interrupt
};

class Burst : public PortTest, public ::testing::WithParamInterface<BurstCase> {};

TEST_P(Burst, AFifoUartTakesSixteenCharactersPerTransmitInterrupt) {
    open(GetParam().type, 256, 256);
    EXPECT_EQ(ComPuts(port, std::string(100, 'z').c_str()), 100);
    EXPECT_EQ(uart->txWaiting(), GetParam().inFlight);
    idleChars(110);
    EXPECT_EQ(far->sentText(), std::string(100, 'z'));
}

INSTANTIATE_TEST_SUITE_P(Types, Burst,
                         ::testing::Values(BurstCase{UartType::U16550A, 16},
                                           BurstCase{UartType::U16550, 2},  // not used as FIFO
                                           BurstCase{UartType::U16450, 2},
                                           BurstCase{UartType::U8250, 2}),
                         [](const auto& info) {
                             return std::string(uartCaps(info.param.type).name);
                         });

TEST_F(IsrTest, ReceivingAndSendingAtOnceLosesNothing) {
    open(UartType::U16450, 512, 512, 12);
    std::string out, in;
    for (int i = 0; i < 300; ++i) {
        out.push_back(static_cast<char>('a' + i % 26));
        in.push_back(static_cast<char>('A' + i % 26));
    }
    far->send(in);
    EXPECT_EQ(ComPuts(port, out.c_str()), 300);
    idleChars(320);
    EXPECT_EQ(far->sentText(), out);
    EXPECT_EQ(take(), in);
    EXPECT_EQ(ComLineStatus(port) & COM_LS_OVERRUN, 0);
}

}  // namespace
}  // namespace pc

namespace pc {
namespace {

// --- Causes the driver never enables

struct StrayCase {
    const char* name;
    uint16_t rxSize;
    uint8_t ierBits;  // set behind the driver's back
    uint16_t lineStatus;
};

class StrayCause : public test::PortTest, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayCause, TheHandlerEndsItInsteadOfLoopingOnIt) {
    const StrayCase c = GetParam();
    open(UartType::U16550A, c.rxSize, 64);
    outb(BASE + 1, static_cast<uint8_t>(inb(BASE + 1) | c.ierBits));
    far->send(LineChar{'e', LINE_PARITY_ERROR});
    far->setCts(false);
    idleChars(10);
    EXPECT_EQ(ComLineStatus(port) & c.lineStatus, c.lineStatus);
    EXPECT_FALSE(uart->irqLevel());
    ComPuts(port, "alive");
    idleChars(10);
    EXPECT_EQ(far->sentText(), "alive");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StrayCause,
    ::testing::Values(StrayCase{"LineStatus", 64, 0x04, COM_LS_PARITY},
                      StrayCase{"ModemStatusUnderTheBasicHandler", 64, 0x08, 0},
                      StrayCase{"DataWithoutARing", 0, 0x01, COM_LS_RX_OVERFLOW}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc
