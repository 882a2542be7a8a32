// The sender against a scripted receiver, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xfer/xfer_fixture.h"

namespace xfertest {
namespace {

using ::testing::ElementsAre;

// Shared base for the plain and parameterized sender tests. XmSend returns only when the transfer
// is over, so a test scripts everything the receiver will do beforehand, runs the send, then reads
// what the receiver, the line partner and Recorder have kept. Passing nullptr as `cb` selects the
// built-in callback; Recorder then gets no events from the send.
class SendTest : public XferTest {
  protected:
    // Writes `data` to a file, starts the far receiver's request at 100 ms and sends.
    uint16_t send(const std::vector<uint8_t>& data, FarReceiver& rx,
                  Nanos requestAt = 100 * pc::MSEC, XmCallback cb = Recorder::callback) {
        const std::string name = dir.file("out.bin");
        writeFile(name, data);
        // Must come before XmSend: once that call is running, the test has no turn of its own to
        // schedule anything.
        rx.requestAt(requestAt);
        return XmSend(port, name.c_str(), cb);
    }
};

// `crc` picks the receiver's request and with it the frame length: 133 bytes with a CRC, 132 with
// a checksum.
struct SizeCase {
    size_t size;
    bool crc;
};
// GoogleTest finds this by argument-dependent lookup, so a failing case is printed in words
// instead of as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.size << " bytes, " << (c.crc ? "CRC" : "checksum");
}

class SendSizeTest : public SendTest, public ::testing::WithParamInterface<SizeCase> {};

// Checks one transfer from three sides: the frames the receiver put together, the raw byte count
// on the line, and the sequence of events the callback saw.
TEST_P(SendSizeTest, EveryBlockArrivesPaddedWithSubThenEot) {
    const auto [size, crc] = GetParam();
    FarReceiver rx(*far, crc);
    // The size doubles as the seed, so each case sends the same bytes in every run.
    const auto data = randomBytes(size, static_cast<uint32_t>(size));
    EXPECT_EQ(send(data, rx), XM_OK);

    // Rounds up to whole blocks: 0 bytes give 0, 128 give 255 / 128 = 1, and 130 give 257 / 128 =
    // 2.
    const size_t blocks = (size + 127) / 128;
    ASSERT_EQ(rx.frames.size(), blocks);
    EXPECT_EQ(rx.accepted, padded(data));
    for (size_t i = 0; i < blocks; ++i) {
        // The cast keeps the low byte, as the block number on the wire does. For i = 255 the
        // number is 256, cut to 0x00, and its complement is 0xFF.
        EXPECT_EQ(rx.frames[i].number(), static_cast<uint8_t>(i + 1));
        EXPECT_EQ(rx.frames[i].complement(), static_cast<uint8_t>(~(i + 1)));
        EXPECT_TRUE(rx.frames[i].checkOk(crc)) << "block " << i;
    }
    EXPECT_EQ(rx.eotTimes.size(), 1u);
    // On the wire: SOH, number, complement, 128 data bytes, one or two check bytes; EOT.
    EXPECT_EQ(far->sentBytes().size(), blocks * (crc ? 133 : 132) + 1);
    EXPECT_EQ(far->sentBytes().back(), XM_EOT);

    // START and CHECK come first even for an empty file, then one BLOCK per block. A clean run has
    // no ERROR event, so the whole list can be compared for equality.
    std::vector<int> expected{XM_EV_START, XM_EV_CHECK};
    for (size_t i = 0; i < blocks; ++i) expected.push_back(XM_EV_BLOCK);
    expected.push_back(XM_EV_EOT);
    expected.push_back(XM_EV_END);
    EXPECT_EQ(Recorder::kinds(), expected);
    // Event 1 is CHECK, and its argument reports which check the receiver asked for.
    EXPECT_EQ(Recorder::events[1].arg, crc ? 1 : 0);
    // BLOCK events begin at index 2, after START and CHECK. Their argument counts from 1 and is
    // not cut to a byte.
    for (size_t i = 0; i < blocks; ++i) EXPECT_EQ(Recorder::events[2 + i].arg, i + 1);
}

// The sizes sit on the block edges: nothing, less than one block, exactly one block with no extra
// padding block, and two bytes into a second. 256 * 128 + 1 bytes need 257 blocks, which carries
// the number past 255 to 0 and on to 1.
INSTANTIATE_TEST_SUITE_P(Sizes, SendSizeTest,
                         ::testing::Values(SizeCase{0, true}, SizeCase{1, true},
                                           SizeCase{128, true}, SizeCase{130, true},
                                           SizeCase{300, false}, SizeCase{130, false},
                                           SizeCase{256 * 128 + 1, true}),
                         [](const auto& info) {
                             // Size 130 occurs with both checks, so the suffix is needed to keep
                             // the test names unique.
                             return std::to_string(info.param.size) +
                                    (info.param.crc ? "Crc" : "Checksum");
                         });

TEST_F(SendTest, A130ByteFileEndsWithTwoFileBytesAnd126Sub) {
    FarReceiver rx(*far, true);
    auto data = randomBytes(130, 7);
    ASSERT_EQ(send(data, rx), XM_OK);
    // An ASSERT, since frames[1] is read next: 130 bytes are one full block plus 2 bytes, leaving
    // 126 to fill.
    ASSERT_EQ(rx.frames.size(), 2u);
    const auto last = rx.frames[1].data();
    EXPECT_EQ(last[0], data[128]);
    EXPECT_EQ(last[1], data[129]);
    EXPECT_EQ(std::vector<uint8_t>(last.begin() + 2, last.end()),
              std::vector<uint8_t>(126, XM_SUB));
}

// 257 blocks are the fewest that show both the wrap to 0 and the step on to 1. Index 255 holds the
// 256th frame.
TEST_F(SendTest, The256thBlockIsNumberedZero) {
    FarReceiver rx(*far, false);
    ASSERT_EQ(send(randomBytes(257 * 128, 3), rx), XM_OK);
    ASSERT_EQ(rx.frames.size(), 257u);
    EXPECT_EQ(rx.frames[255].number(), 0x00);
    EXPECT_EQ(rx.frames[255].complement(), 0xFF);
    EXPECT_EQ(rx.frames[256].number(), 0x01);
    EXPECT_EQ(Recorder::events[2 + 255].arg, 256) << "the count in the event goes on";
}

// The sender still waits for the request, as the CHECK event shows, but the single EOT is then all
// it puts on the line.
TEST_F(SendTest, AnEmptyFileIsAnsweredAtOnceWithEot) {
    FarReceiver rx(*far, true);
    ASSERT_EQ(send({}, rx), XM_OK);
    EXPECT_TRUE(rx.frames.empty());
    EXPECT_EQ(far->sentBytes(), std::vector<uint8_t>{XM_EOT});
    EXPECT_THAT(Recorder::kinds(), ElementsAre(XM_EV_START, XM_EV_CHECK, XM_EV_EOT, XM_EV_END));
}

TEST_F(SendTest, AnAckBeforeTheRequestAndACAfterItChangeNothing) {
    FarReceiver rx(*far, true);
    // This ACK arrives 50 ms ahead of the request, when no block is out that it could answer.
    far->sendAt(50 * pc::MSEC, std::string(1, XM_ACK));
    rx.onFrame = [&](const FarReceiver::Frame&, size_t index) {
        // The first block is answered with a surplus "C" directly followed by the ACK. The sender
        // has to pass over the "C" without repeating the block and still take the ACK.
        return index == 0 ? std::string("C") + static_cast<char>(XM_ACK) : std::string(1, XM_ACK);
    };
    const auto data = randomBytes(300, 1);
    ASSERT_EQ(send(data, rx), XM_OK);
    ASSERT_EQ(rx.frames.size(), 3u) << "no block was sent twice or skipped";
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rx.frames[i].number(), i + 1);
    EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
}

TEST_F(SendTest, NoRequestWithin540TicksIsATimeoutThenANewWait) {
    FarReceiver rx(*far, true);
    const auto data = randomBytes(10, 1);
    // The request comes 600 ticks after the start: one time-out at tick 540, then the send.
    ASSERT_EQ(send(data, rx, 600 * BIOS_TICK), XM_OK);
    ASSERT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_TIMEOUT});
    // Index 0 is START. No CHECK can precede this error, because the request has not arrived yet.
    const Event& err = Recorder::events[1];
    EXPECT_EQ(err.event, XM_EV_ERROR);
    EXPECT_NEAR(static_cast<double>(err.tick), 540.0, 1.0);
    EXPECT_EQ(rx.accepted, padded(data));
}

// With the request at tick 1100, the waits run out near ticks 540 and 1080. A third would end near
// 1620, so exactly two errors are expected.
TEST_F(SendTest, TwoTimeoutsInStartAre540TicksApart) {
    FarReceiver rx(*far, true);
    ASSERT_EQ(send(randomBytes(10, 1), rx, 1100 * BIOS_TICK), XM_OK);
    ASSERT_EQ(Recorder::errorCodes(), (std::vector<uint16_t>{XM_ERR_TIMEOUT, XM_ERR_TIMEOUT}));
    EXPECT_NEAR(static_cast<double>(Recorder::events[2].tick - Recorder::events[1].tick), 540.0,
                1.0);
}

TEST_F(SendTest, ANakAfterEotBringsEotAgainWithAnotherEvent) {
    FarReceiver rx(*far, true);
    // `n` counts the EOTs from 1: the first is refused and the second accepted.
    rx.onEot = [](int n) { return std::string(1, n == 1 ? XM_NAK : XM_ACK); };
    ASSERT_EQ(send(randomBytes(10, 1), rx), XM_OK);
    EXPECT_EQ(rx.eotTimes.size(), 2u);
    EXPECT_EQ(Recorder::count(XM_EV_EOT), 2);
    // A NAK to an EOT is not reported as an error, unlike a NAK to a block, which gives
    // XM_ERR_BAD_BLOCK.
    EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
}

TEST_F(SendTest, ANakedBlockIsSentAgainUnchangedAfterAnError) {
    FarReceiver rx(*far, true);
    // `index` counts frames as they arrive, repeats included. Index 1 is the first copy of block 2
    // and index 2 its repeat, so 300 bytes take 3 + 1 = 4 frames.
    rx.onFrame = [](const FarReceiver::Frame&, size_t index) {
        return std::string(1, index == 1 ? XM_NAK : XM_ACK);
    };
    const auto data = randomBytes(300, 5);
    ASSERT_EQ(send(data, rx), XM_OK);
    ASSERT_EQ(rx.frames.size(), 4u);
    EXPECT_EQ(rx.frames[1].bytes, rx.frames[2].bytes);
    // The refused copy must not show up in the accepted data, or block 2 would be there twice.
    EXPECT_EQ(rx.accepted, padded(data));
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_BAD_BLOCK});
}

TEST_F(SendTest, NoAnswerWithin180TicksSendsTheSameBlockAgain) {
    FarReceiver rx(*far, true);
    // An empty string means the receiver stays silent. Only the first copy of block 1 meets this,
    // so 200 bytes take 2 + 1 = 3 frames.
    rx.onFrame = [](const FarReceiver::Frame&, size_t index) {
        return index == 0 ? std::string() : std::string(1, XM_ACK);
    };
    const auto data = randomBytes(200, 5);
    ASSERT_EQ(send(data, rx), XM_OK);
    ASSERT_EQ(rx.frames.size(), 3u);
    EXPECT_EQ(rx.frames[0].bytes, rx.frames[1].bytes);
    const double gapTicks = static_cast<double>(rx.frames[1].at - rx.frames[0].at) / BIOS_TICK;
    EXPECT_NEAR(gapTicks, 180.0, 1.5);
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_TIMEOUT});
}

// Recorder is not connected here, so the outcome is judged by the result and by what reached the
// receiver.
TEST_F(SendTest, WithTheDefaultCallbackTheTenthNakCancels) {
    FarReceiver rx(*far, true);
    rx.onFrame = [](const FarReceiver::Frame&, size_t) { return std::string(1, XM_NAK); };
    ASSERT_EQ(send(randomBytes(300, 5), rx, 100 * pc::MSEC, nullptr), XM_CANCELED);
    EXPECT_EQ(rx.frames.size(), 10u) << "the first block and nine repeats, each refused";
    EXPECT_EQ(rx.otherBytes, cancelSequence());
}

TEST_F(SendTest, DefaultCallbackAllowanceIsRenewedByEachGoodBlock) {
    FarReceiver rx(*far, true);
    // Nine refusals before each block: never ten in a row since a good one.
    rx.onFrame = [](const FarReceiver::Frame&, size_t index) {
        // Frames 9, 19 and 29 are accepted, so three blocks take 30 frames with 27 refusals. A
        // count kept over the whole send would cancel at the tenth.
        return std::string(1, index % 10 == 9 ? XM_ACK : XM_NAK);
    };
    const auto data = randomBytes(3 * 128, 5);
    ASSERT_EQ(send(data, rx, 100 * pc::MSEC, nullptr), XM_OK);
    EXPECT_EQ(rx.frames.size(), 30u);
    // No padded() is needed, as 3 * 128 bytes fill their blocks exactly.
    EXPECT_EQ(rx.accepted, data);
}

TEST_F(SendTest, CancelAtStartStillSendsTheCancelSequence) {
    FarReceiver rx(*far, true);
    // The value from `decide` is the callback's answer, and 1 asks the sender to stop. START is
    // reported before the request at 100 ms, so the cancel does not depend on having heard from
    // the receiver.
    Recorder::decide = [](int event, uint16_t) { return event == XM_EV_START ? 1 : 0; };
    ASSERT_EQ(send(randomBytes(10, 1), rx), XM_CANCELED);
    EXPECT_THAT(Recorder::kinds(), ElementsAre(XM_EV_START, XM_EV_END));
    EXPECT_TRUE(rx.frames.empty());
    // Gives the last bytes of the sequence time to reach the receiver before its record is read.
    idle(10 * pc::MSEC);
    EXPECT_EQ(rx.otherBytes, cancelSequence());
}

TEST_F(SendTest, TheCancelSequenceIsTenCansThenTenBackspacesOneTickApart) {
    FarReceiver rx(*far, true);
    // Stopping at CHECK, before the first frame, leaves the cancel sequence as the only bytes in
    // far->sent().
    Recorder::decide = [](int event, uint16_t) { return event == XM_EV_CHECK ? 1 : 0; };
    ASSERT_EQ(send(randomBytes(10, 1), rx), XM_CANCELED);
    idle(10 * pc::MSEC);
    const auto& sent = far->sent();
    ASSERT_EQ(sent.size(), 20u);
    for (size_t i = 1; i < sent.size(); ++i) {
        // Each gap has a firm upper limit but may be shorter than a tick. The total below holds
        // the average: 20 bytes have 19 gaps, hence about 19 ticks.
        const double gap = static_cast<double>(sent[i].at - sent[i - 1].at) / BIOS_TICK;
        EXPECT_GT(gap, 0.0);
        EXPECT_LE(gap, 1.05) << "byte " << i;
    }
    EXPECT_NEAR(static_cast<double>(sent.back().at - sent.front().at) / BIOS_TICK, 19.0, 1.0);
}

TEST_F(SendTest, ACallbackAnswerOtherThanZeroOrOneStopsToo) {
    FarReceiver rx(*far, true);
    // The first BLOCK event gets the answer 2, so the second of three blocks must never go out.
    Recorder::decide = [](int event, uint16_t) { return event == XM_EV_BLOCK ? 2 : 0; };
    ASSERT_EQ(send(randomBytes(300, 1), rx), XM_CANCELED);
    EXPECT_EQ(rx.frames.size(), 1u);
}

TEST_F(SendTest, APollAskingToStopIsACancelWithAnError) {
    FarReceiver rx(*far, true);
    // Stop on the first poll after the first block went out.
    Recorder::decide = [&](int event, uint16_t) {
        // Polls also happen while the sender waits for the request. The test on rx.frames lets
        // those pass, so the stop falls in the wait for an answer to block 1.
        return event == XM_EV_POLL && !rx.frames.empty() ? 1 : 0;
    };
    // Silence keeps the sender waiting, and so polling, after the first frame.
    rx.onFrame = [](const FarReceiver::Frame&, size_t) { return std::string(); };
    ASSERT_EQ(send(randomBytes(300, 1), rx), XM_CANCELED);
    // A stop asked for in a poll is reported as an ERROR event before END, whereas a stop at START
    // goes straight to END.
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_CANCELED});
    EXPECT_EQ(Recorder::kinds().back(), XM_EV_END);
}

// --- CAN rules, the same for each arrangement of bytes after the first block.

// Where the answer to block 1 is due.
const std::vector<CanCase> CAN_CASES = [] {
    auto cases = sharedCanCases();
    // The sender's own case: a "C" between two CANs does not break the pair.
    cases.push_back({"IgnoredCBetweenCans", {{XM_CAN, 0}, {'C', 0}, {XM_CAN, 0}}, true});
    return cases;
}();

class SendCanTest : public SendTest, public ::testing::WithParamInterface<CanCase> {};

// The same script runs for both outcomes. If the CANs cancel, the ACK behind them comes too late
// and one frame was sent; if not, that ACK answers block 1 and the second block of the 200 bytes
// follows.
TEST_P(SendCanTest, OnlyTwoCleanCansInARowCancel) {
    const CanCase& c = GetParam();
    FarReceiver rx(*far, true);
    rx.onFrame = [&](const FarReceiver::Frame&, size_t index) {
        if (index == 0) {
            // After the frame has arrived: the CAN bytes, then (if still going) the ACK.
            for (const auto& lc : c.bytes) far->send(lc);
            // Queued in every case, 50 ms after the frame, so a case that does not cancel goes on
            // without a time-out that would add an ERROR event.
            far->sendAt(far->port().clock().now() + 50 * pc::MSEC, std::string(1, XM_ACK));
            // The answer is already queued on the line; returning one here as well would
            // acknowledge block 1 twice.
            return std::string();
        }
        return std::string(1, XM_ACK);
    };
    const auto data = randomBytes(200, 9);
    const uint16_t result = send(data, rx);
    if (c.cancels) {
        EXPECT_EQ(result, XM_CANCELED);
        EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_CANCELED});
        EXPECT_EQ(rx.frames.size(), 1u);
    } else {
        EXPECT_EQ(result, XM_OK);
        ASSERT_EQ(rx.frames.size(), 2u);
        EXPECT_EQ(rx.frames[1].number(), 2);
        EXPECT_EQ(Recorder::count(XM_EV_BLOCK), 2);
        // Bytes that do not amount to a cancel are passed over silently: no error is reported and
        // no block repeated.
        EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, SendCanTest, ::testing::ValuesIn(CAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Replies that crossed the frame on the line.

TEST_F(SendTest, AnAckThatArrivedWhileTheBlockWentOutIsNotItsAnswer) {
    FarReceiver rx(*far, true);
    // Block 1 gets no answer in time and is sent again; both copies end up acknowledged, the
    // second ACK late, while block 2 is on its way. That ACK must not be taken as the answer
    // to block 2, which the far end refuses once.
    bool lateSent = false;
    // The frames in order are block 1, block 1 again, block 2, block 2 again and block 3, five in
    // all.
    rx.onFrame = [&](const FarReceiver::Frame&, size_t index) {
        switch (index) {
            case 0:
                return std::string();  // silent: the sender times out and repeats block 1
            case 1:
                return std::string(1, XM_ACK);
            case 2:
                return std::string(1, XM_NAK);  // block 2 arrived damaged
            default:
                return std::string(1, XM_ACK);
        }
    };
    // A second, late ACK arrives while block 2 is still going out: 30 character times after
    // its SOH has left.
    far->onByte = [&, inner = far->onByte](pc::test::LinePartner& p, uint8_t b) {
        // The receiver's own handler, captured before it was replaced, has to run for each byte,
        // or `rx` would no longer see the frames.
        inner(p, b);
        // Two complete frames are the two copies of block 1, so the next SOH opens block 2. The
        // flag is needed because a data byte of that block may have the same value as SOH.
        if (!lateSent && rx.frames.size() == 2 && b == XM_SOH) {
            lateSent = true;
            // Thirty character times fall well inside a 133-byte frame, so the ACK is waiting
            // before block 2 has fully left.
            p.sendAt(p.port().clock().now() + 30 * p.settings().characterTime(),
                     std::string(1, XM_ACK));
        }
    };
    const auto data = randomBytes(3 * 128, 11);
    ASSERT_EQ(send(data, rx), XM_OK);
    ASSERT_TRUE(lateSent);
    ASSERT_GE(rx.frames.size(), 5u);
    // Had the late ACK counted for block 2, the fourth frame would carry number 3 and the refused
    // block would be lost.
    EXPECT_EQ(rx.frames[3].number(), 2) << "block 2 again after its NAK, not block 3";
    EXPECT_EQ(rx.accepted, data);
}

TEST_F(SendTest, CansThatArrivedWhileTheBlockWentOutStillCancel) {
    FarReceiver rx(*far, true);
    bool sent = false;
    rx.onFrame = [](const FarReceiver::Frame&, size_t) { return std::string(); };
    far->onByte = [&, inner = far->onByte](pc::test::LinePartner& p, uint8_t b) {
        inner(p, b);
        // The first SOH opens block 1; the flag keeps later ones, or equal data bytes, from
        // sending more CANs.
        if (!sent && b == XM_SOH) {
            sent = true;
            // Both CANs arrive during the frame. Bytes received meanwhile therefore cannot simply
            // be thrown away: an old ACK must not count, but a cancel must.
            p.sendAt(p.port().clock().now() + 20 * p.settings().characterTime(),
                     std::string(2, XM_CAN));
        }
    };
    ASSERT_EQ(send(randomBytes(300, 1), rx), XM_CANCELED);
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_CANCELED});
}

// --- Files.

TEST_F(SendTest, AFileThatDoesNotOpenIsAFileErrorWithoutEvents) {
    // Taken before the attempts so that the last check can show the port's settings were left as
    // they were.
    const ComConfig before = configOf(port);
    for (const char* name : {"", "no/such/dir/file", "missing.bin"}) {
        // The empty name is passed on as it is, not joined to the test directory.
        const std::string path = name[0] ? dir.file(name) : std::string();
        EXPECT_EQ(XmSend(port, path.c_str(), Recorder::callback), XM_FILE_ERROR) << name;
    }
    EXPECT_EQ(XmSend(port, nullptr, Recorder::callback), XM_FILE_ERROR);
    EXPECT_TRUE(Recorder::events.empty());
    // Not even a poll happens: the failure is reported before any waiting on the line begins.
    EXPECT_EQ(Recorder::polls, 0u);
    EXPECT_TRUE(far->sent().empty());
    EXPECT_EQ(configOf(port), before);
}

TEST_F(SendTest, AReadErrorCancelsInsteadOfEndingTheFileEarly) {
    // A directory opens for reading but every read of it fails.
    FarReceiver rx(*far, true);
    // Scheduled by hand, since send() would write a regular file and pass its name.
    rx.requestAt(100 * pc::MSEC);
    EXPECT_EQ(XmSend(port, dir.path().c_str(), Recorder::callback), XM_FILE_ERROR);
    EXPECT_TRUE(rx.frames.empty());
    EXPECT_TRUE(rx.eotTimes.empty()) << "no EOT: the receiver must not take it as the end";
    idle(10 * pc::MSEC);
    EXPECT_EQ(rx.otherBytes, cancelSequence());
    // The open succeeded, so events were reported and END closes them, unlike for a file that does
    // not open.
    EXPECT_EQ(Recorder::kinds().back(), XM_EV_END);
}

TEST_F(SendTest, TheNameIsOpenedAsItStands) {
    // Characters a shell would expand or split are part of the name.
    FarReceiver rx(*far, true);
    const std::string name = dir.file("a b*$(x);`y`.bin");
    const auto data = randomBytes(50, 2);
    writeFile(name, data);
    rx.requestAt(100 * pc::MSEC);
    ASSERT_EQ(XmSend(port, name.c_str(), Recorder::callback), XM_OK);
    EXPECT_EQ(rx.accepted, padded(data));
}

// A receiver that acknowledged every block and leaves without answering the EOT (its modem
// lines drop, as a program's on a pty do when it exits): the sender stops at once, with a
// result of its own, and sends no cancel sequence. Its lines may have come on only after the
// send began (a receiver started after the sender, as on a pty).
constexpr pc::ModemInputs ALL_ON{.cts = true, .dsr = true, .dcd = true};

// `atStart` holds before XmSend is called and `whenItAsks` from 50 ms on. `stopsAtOnce` is false
// where no line was ever on, since then none can drop.
struct GoneCase {
    const char* name;
    pc::ModemInputs atStart;
    pc::ModemInputs whenItAsks;  // set just before the receiver's request
    bool stopsAtOnce;
};

void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.name;
}

class SendGoneTest : public SendTest, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(SendGoneTest, AReceiverThatLeavesAfterTheLastBlockEndsTheSendUnconfirmed) {
    const GoneCase& c = GetParam();
    far->setInputs(c.atStart);
    // 50 ms lies between the start of the send and the request at 100 ms, so lines that come on
    // here were off when XmSend began.
    far->setInputsAt(50 * pc::MSEC, c.whenItAsks);
    FarReceiver rx(*far, true);
    Nanos leftAt = 0;
    rx.onEot = [&](int) {
        // The lines drop 10 ms after the EOT, while the sender is waiting for its answer. A
        // repeated EOT moves `leftAt` on.
        leftAt = far->port().clock().now() + 10 * pc::MSEC;
        far->setInputsAt(leftAt, {});
        return std::string();
    };
    // The built-in callback limits the retries, which is what ends the NoneOn case, where the EOT
    // is never answered.
    const uint16_t result = send(randomBytes(1000, 3), rx, 100 * pc::MSEC, nullptr);
    // Zero would mean that no EOT arrived, and the time measured from `leftAt` below would have no
    // meaning.
    ASSERT_NE(leftAt, 0);
    EXPECT_EQ(rx.accepted, padded(randomBytes(1000, 3)));
    if (c.stopsAtOnce) {
        EXPECT_EQ(result, XM_END_UNCONFIRMED);
        // 100 ms of virtual time is less than two BIOS ticks, so the sender must notice the drop
        // itself and not wait for a time-out.
        EXPECT_LT(now() - leftAt, 100 * pc::MSEC);
        EXPECT_EQ(rx.eotTimes.size(), 1u);
        EXPECT_TRUE(rx.otherBytes.empty()) << "no cancel sequence";
    } else {
        EXPECT_EQ(result, XM_CANCELED);  // no sign of leaving: the callback gives up
    }
}

TEST_F(SendTest, AnAckWrittenJustBeforeTheReceiverLeftStillEndsTheSendAsFinished) {
    FarReceiver rx(*far, true);
    rx.onEot = [&](int) {
        // The lines are already off when the ACK is delivered, so a received answer has to take
        // precedence over the state of the lines.
        far->setInputs({});  // gone at once, its ACK still on the line
        return std::string(1, XM_ACK);
    };
    EXPECT_EQ(send(randomBytes(300, 3), rx), XM_OK);
}

// DSR alone or DCD alone is enough to show a departure, whether it was on from the start or came
// on later. With no line ever on, a silent receiver cannot be told from one that has left, and the
// send ends as canceled.
INSTANTIATE_TEST_SUITE_P(Lines, SendGoneTest,
                         ::testing::Values(GoneCase{"AllOn", ALL_ON, ALL_ON, true},
                                           GoneCase{"DsrOnly", {.dsr = true}, {.dsr = true}, true},
                                           GoneCase{"AllOnAfterTheStart", {}, ALL_ON, true},
                                           GoneCase{
                                               "DcdOnlyAfterTheStart", {}, {.dcd = true}, true},
                                           GoneCase{"NoneOn", {}, {}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace xfertest
