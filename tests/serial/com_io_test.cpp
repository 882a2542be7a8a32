// Character and block I/O: buffered, held and direct transmission, the polled writer and its
// race with the handler's flow characters, reading, flushes and receive ring replacement.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "tests/serial/port_fixture.h"

namespace pc {
namespace {

using test::PortTest;
using IoTest = PortTest;

// --- Buffered sending into a small ring

struct QueueCase {
    const char* name;
    std::function<uint16_t(ComPort*)> call;
    uint16_t result;
    bool overflow;
    const char* sent;
};

class Queue : public PortTest, public ::testing::WithParamInterface<QueueCase> {};

TEST_P(Queue, AFourCharacterRingTakesFourAndReportsWhatDidNotFit) {
    const QueueCase& c = GetParam();
    open(UartType::U16550A, 64, 4);
    EXPECT_EQ(c.call(port), c.result);
    EXPECT_EQ((ComLineStatus(port) & COM_LS_TX_OVERFLOW) != 0, c.overflow);
    idleChars(10);
    EXPECT_EQ(far->sentText(), c.sent);
}

const uint8_t DATA[] = {'w', 'x', 'y', 'z', '!'};

INSTANTIATE_TEST_SUITE_P(
    Calls, Queue,
    ::testing::Values(
        QueueCase{"WriteFour", [](ComPort* p) { return ComWrite(p, DATA, 4); }, 4, false, "wxyz"},
        QueueCase{"WriteFive", [](ComPort* p) { return ComWrite(p, DATA, 5); }, 4, true, "wxyz"},
        QueueCase{"WriteNone", [](ComPort* p) { return ComWrite(p, DATA, 0); }, 0, false, ""},
        QueueCase{"PutsFour", [](ComPort* p) { return ComPuts(p, "abcd"); }, 4, false, "abcd"},
        QueueCase{"PutsFive", [](ComPort* p) { return ComPuts(p, "abcde"); }, 4, true, "abcd"},
        QueueCase{"PutsEmpty", [](ComPort* p) { return ComPuts(p, ""); }, 0, false, ""},
        QueueCase{"PutcUntilFull",
                  [](ComPort* p) {
                      ComTxHold(p, COM_TX_HOLD);  // nothing drains the ring meanwhile
                      uint16_t n = 0;
                      for (char c : std::string("12345")) n += ComPutc(p, c);
                      ComTxHold(p, COM_TX_RELEASE);
                      return n;
                  },
                  4, true, "1234"},
        QueueCase{"NullBuffer", [](ComPort* p) { return ComWrite(p, nullptr, 5); }, 0, false, ""},
        QueueCase{"NullString", [](ComPort* p) { return ComPuts(p, nullptr); }, 0, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Wherever the handler has left the ring (the parameter: how many characters went before), a
// block fills it up to the byte before the handler's place, around the ring's end, in order,
// and reports the rest as not taken.
class QueueWrap : public PortTest, public ::testing::WithParamInterface<int> {};

TEST_P(QueueWrap, ABlockFillsTheRingAroundItsEndUpToTheHandler) {
    const std::string text = "0123456789";
    const auto before = static_cast<uint16_t>(GetParam());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    open(UartType::U16550A, 64, 8);
    ASSERT_EQ(ComWrite(port, bytes, before), before);
    idleChars(12);
    ASSERT_EQ(far->sentText(), text.substr(0, before));
    ComTxHold(port, COM_TX_HOLD);
    EXPECT_EQ(ComWrite(port, bytes, 10), 8);
    EXPECT_NE(ComLineStatus(port) & COM_LS_TX_OVERFLOW, 0);
    EXPECT_EQ(ComPuts(port, "x"), 0);
    EXPECT_NE(ComLineStatus(port) & COM_LS_TX_OVERFLOW, 0);
    ComTxHold(port, COM_TX_RELEASE);
    idleChars(12);
    EXPECT_EQ(far->sentText(), text.substr(0, before) + text.substr(0, 8));
    EXPECT_EQ(ComPuts(port, "abcdefgh"), 8);
    EXPECT_EQ(ComLineStatus(port) & COM_LS_TX_OVERFLOW, 0);
    idleChars(12);
    EXPECT_EQ(far->sentText(), text.substr(0, before) + text.substr(0, 8) + "abcdefgh");
}

INSTANTIATE_TEST_SUITE_P(HandlerPlaces, QueueWrap, ::testing::Range(0, 9));

// --- Hold and direct transmission

TEST_F(IoTest, HeldCharactersWaitInTheRingUntilTheRelease) {
    open();
    EXPECT_EQ(ComTxHold(port, COM_TX_HOLD), COM_TX_RELEASE);
    EXPECT_EQ(ComPutc(port, 'a'), 1);
    EXPECT_EQ(ComPuts(port, "bc"), 2);
    idleChars(20);
    EXPECT_EQ(far->sentText(), "");
    EXPECT_EQ(ComModemStatus(port) & COM_MS_TX_HOLD, COM_MS_TX_HOLD);
    EXPECT_EQ(ComTxHold(port, COM_TX_RELEASE), COM_TX_HOLD);
    idleChars(10);
    EXPECT_EQ(far->sentText(), "abc");
}

TEST_F(IoTest, TheHoldResultIsAModeThatRestoresThePreviousState) {
    open();
    EXPECT_EQ(ComTxHold(port, COM_TX_DIRECT), COM_TX_RELEASE);
    EXPECT_EQ(ComTxHold(port, COM_TX_DIRECT), COM_TX_DIRECT);
    EXPECT_EQ(ComTxHold(port, COM_TX_HOLD), COM_TX_DIRECT);  // holding keeps direct on
    EXPECT_EQ(ComModemStatus(port) & (COM_MS_TX_HOLD | COM_MS_DIRECT),
              COM_MS_TX_HOLD | COM_MS_DIRECT);
    EXPECT_EQ(ComTxHold(port, COM_TX_RELEASE), COM_TX_DIRECT);
    EXPECT_EQ(ComModemStatus(port) & (COM_MS_TX_HOLD | COM_MS_DIRECT), 0);
    EXPECT_EQ(ComTxHold(port, COM_TX_RELEASE), COM_TX_RELEASE);
}

TEST_F(IoTest, DirectWritesBypassTheRingWhoseContentWaitsForTheRelease) {
    open(UartType::U16550A, 64, 64, 12);
    ComTxHold(port, COM_TX_HOLD);
    ComPuts(port, "ring");
    const uint8_t saved = ComTxHold(port, COM_TX_DIRECT);
    const Nanos t0 = now();
    EXPECT_EQ(ComPuts(port, "direct"), 6);
    // The polled writer waited for the holding register: the call took the line's time.
    EXPECT_GE(now() - t0, 4 * charTime());
    idleChars(10);
    EXPECT_EQ(far->sentText(), "direct");
    ComTxHold(port, saved);  // back to held
    idleChars(10);
    EXPECT_EQ(far->sentText(), "direct");
    ComTxHold(port, COM_TX_RELEASE);
    idleChars(10);
    EXPECT_EQ(far->sentText(), "directring");
}

TEST_F(IoTest, WithoutATransmitRingEveryWriteIsPolledAtTheLineRate) {
    open(UartType::U16450, 64, 0, 12);
    const uint8_t text[] = "polled";
    EXPECT_EQ(ComWrite(port, text, 6), 6);
    EXPECT_EQ(ComPutc(port, '!'), 1);
    idleChars(10);
    ASSERT_EQ(far->sentText(), "polled!");
    for (std::size_t i = 1; i < far->sent().size(); ++i) {
        EXPECT_EQ(far->sent()[i].at - far->sent()[i - 1].at, charTime()) << "gap before " << i;
    }
    EXPECT_EQ(ComLineStatus(port) & COM_LS_TX_OVERFLOW, 0);
}

TEST_F(IoTest, DirectModeWithCtsGatedAndOffStopsAtOnce) {
    open();
    ComSetFlow(port, COM_FLOW_CTS, 0);
    ComTxHold(port, COM_TX_DIRECT);
    far->setCts(false);
    const Nanos t0 = now();
    EXPECT_EQ(ComPutc(port, 'x'), 0);
    EXPECT_EQ(ComWrite(port, DATA, 5), 0);
    EXPECT_EQ(ComPuts(port, "abc"), 0);
    EXPECT_LT(now() - t0, 50 * USEC);
    EXPECT_EQ(ComLineStatus(port) & COM_LS_TX_OVERFLOW, 0);  // a stop sets no flag
    idleChars(10);
    EXPECT_EQ(far->sentText(), "");
}

TEST_F(IoTest, ThePolledWriterStopsAfterAReceivedXoff) {
    open(UartType::U16550A, 64, 0);
    ComSetFlow(port, COM_FLOW_TX_XON, 0);
    EXPECT_EQ(ComPuts(port, "ab"), 2);
    far->send("\x13");
    idleChars(8);
    EXPECT_EQ(ComPuts(port, "cd"), 0);
    far->send("\x11");
    idleChars(8);
    EXPECT_EQ(ComPuts(port, "ef"), 2);
    idleChars(5);
    EXPECT_EQ(far->sentText(), "abef");
}

// The handler may put a flow character into the holding register between the polled
// writer's last look at LSR and its write. On a UART without FIFO a write then would replace
// the flow character. The far end's characters are timed to land at every point around the
// moment the holding register empties.
TEST_F(IoTest, APolledWriteNeverReplacesAFlowCharacterTheHandlerHasWritten) {
    open(UartType::U16450, 64, 0, 1);
    ComSetFlow(port, COM_FLOW_RX_XON, 2);
    const Nanos ct = charTime();
    int xoffBetween = 0;
    for (int round = 0; round < 80; ++round) {
        ComFlushRx(port);  // releases the last round's XOFF
        idleChars(4);
        far->send("w");  // one waits in the ring: the next reaches the high-water mark
        idleChars(2);
        ASSERT_EQ(ComRxCount(port), 1);
        far->clearSent();
        ASSERT_EQ(ComPutc(port, '0'), 1);  // on the wire now
        const Nanos emptyAt = now() + ct;  // about when the holding register empties again
        const Nanos x = emptyAt - 4 * USEC + round * 100;
        far->at(x, [](test::LinePartner& p) { p.port().receive(LineChar{'x', 0}); });
        ASSERT_EQ(ComPutc(port, 'A'), 1);
        ASSERT_EQ(ComPutc(port, 'B'), 1);
        idleChars(5);
        const std::string sent = far->sentText();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), '\x13'), 1) << "round " << round;
        std::string data = sent;
        std::erase(data, '\x13');
        EXPECT_EQ(data, "0AB") << "round " << round;
        if (sent ==
            "0A\x13"
            "B")
            ++xoffBetween;
    }
    EXPECT_GT(xoffBetween, 0);
}

// --- Receiving

TEST_F(IoTest, ReadCopiesOnlyWhatIsWaiting) {
    open();
    uint8_t buf[32] = {};
    EXPECT_EQ(ComGetc(port), 0);
    EXPECT_EQ(ComRead(port, buf, 32), 0);
    far->send("hello");
    idleChars(10);
    EXPECT_EQ(ComRxCount(port), 5);
    EXPECT_EQ(ComRead(port, buf, 0), 0);
    EXPECT_EQ(ComRead(port, nullptr, 3), 0);
    EXPECT_EQ(ComGetc(port), 'h');
    EXPECT_EQ(ComRead(port, buf, 32), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "ello");
    EXPECT_EQ(ComRxCount(port), 0);
}

TEST_F(IoTest, TheRingWrapsAroundItsEnd) {
    open(UartType::U16550A, 8, 8);
    std::string all;
    for (int i = 0; i < 5; ++i) {
        far->send("abcde");
        idleChars(10);
        all += take();
    }
    EXPECT_EQ(all, "abcdeabcdeabcdeabcdeabcde");
}

TEST_F(IoTest, FlushRxAlsoEmptiesTheUartsReceiveFifo) {
    open(UartType::U16550A, 64, 64, 12);
    far->send("abc");
    idleChars(3);
    ASSERT_EQ(uart->rxWaiting(), 3u);  // below the trigger, before the time-out
    far->send("d");
    ComFlushRx(port);
    EXPECT_EQ(uart->rxWaiting(), 0u);
    idleChars(10);
    EXPECT_EQ(take(), "d");  // only what came after the flush
}

// A flush leaves nothing behind on any part: also not in a FIFO that identification left on
// without using it (the 16550, whose FIFO is not trusted).
class FlushRxEverywhere : public test::PortTest, public ::testing::WithParamInterface<UartType> {};

TEST_P(FlushRxEverywhere, NothingReceivedBeforeTheFlushIsLeft) {
    open(GetParam(), 64, 64, 12);
    far->send("0123456789");
    idle(10 * charTime() + charTime() / 2);  // all arrived, before the FIFO's time-out
    ComFlushRx(port);
    idleChars(10);
    EXPECT_EQ(ComRxCount(port), 0);
    far->send("z");
    idleChars(10);
    EXPECT_EQ(take(), "z");
}

INSTANTIATE_TEST_SUITE_P(Types, FlushRxEverywhere,
                         ::testing::Values(UartType::U8250, UartType::U16450, UartType::U16550,
                                           UartType::U16550A, UartType::Fifo64),
                         [](const auto& info) { return std::string(uartCaps(info.param).name); });

TEST_F(IoTest, FlushTxDropsWhatHasNotGoneYet) {
    open(UartType::U16550A, 64, 256, 12);
    ComPuts(port, std::string(100, 'q').c_str());
    idleChars(3);
    ComFlushTx(port);
    idleChars(120);
    EXPECT_LE(far->sentText().size(), 4u);  // what was on the wire, and nothing after
    ComPuts(port, "after");
    idleChars(10);
    const std::string sent = far->sentText();
    EXPECT_EQ(sent.substr(sent.size() - 5), "after");
}

// --- Receive ring replacement

TEST_F(IoTest, SetRxBufferZeroLeavesAPortThatReceivesNothing) {
    open();
    EXPECT_EQ(ComSetRxBuffer(port, 0), 0);
    EXPECT_EQ(ier() & 0x01, 0);
    far->send("lost");
    idleChars(10);
    EXPECT_EQ(ComRxCount(port), 0);
    EXPECT_EQ(ComGetc(port), 0);
    ComConfig cfg{};
    ComGetConfig(port, &cfg);
    EXPECT_EQ(cfg.rxSize, 0);
}

TEST_F(IoTest, SetRxBufferReplacesTheRingAndItsContent) {
    open(UartType::U16550A, 16, 16);
    far->send("old");
    idleChars(10);
    EXPECT_EQ(ComSetRxBuffer(port, 1000), 1000);
    EXPECT_EQ(ComRxCount(port), 0);
    EXPECT_EQ(ier() & 0x01, 0x01);
    far->send(std::string(900, 'n'));
    idleChars(910);
    EXPECT_EQ(ComRxCount(port), 900);
}

struct FallbackCase {
    const char* name;
    uint16_t size;
    std::size_t failAbove;  // heap refuses blocks larger than this
    uint16_t result;
};

class RxFallback : public PortTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(RxFallback, WithoutMemoryTheOldSizeComesBackOrNothing) {
    const FallbackCase c = GetParam();
    open(UartType::U16550A, 100, 16);
    machine().heap().failAbove(c.failAbove);
    EXPECT_EQ(ComSetRxBuffer(port, c.size), c.result);
    EXPECT_EQ((ier() & 0x01) != 0, c.result != 0);
    ComConfig cfg{};
    ComGetConfig(port, &cfg);
    EXPECT_EQ(cfg.rxSize, c.result);
    machine().heap().failAbove(Heap::UNLIMITED);
    if (c.result) {
        far->send("ok");
        idleChars(10);
        EXPECT_EQ(take(), "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RxFallback,
                         ::testing::Values(FallbackCase{"NewFits", 500, Heap::UNLIMITED, 500},
                                           FallbackCase{"OldSizeBack", 5000, 4096, 100},
                                           FallbackCase{"TooLargeForSixteenBits", 0xFFFF,
                                                        Heap::UNLIMITED, 100},
                                           FallbackCase{"NothingLeft", 5000, 64, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IoTest, SetRxBufferOnAPortWithoutRingGivesNothingWhenMemoryIsShort) {
    open(UartType::U16550A, 0, 16);
    machine().heap().failAllocation(1);
    EXPECT_EQ(ComSetRxBuffer(port, 64), 0);
    EXPECT_EQ(ier() & 0x01, 0);
}

}  // namespace
}  // namespace pc
