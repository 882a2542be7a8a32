// The receiver against a scripted sender, in virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/xfer/xfer_fixture.h"

namespace xfertest {
namespace {

class ReceiveTest : public XferTest {
  protected:
    explicit ReceiveTest(uint16_t divisor = 1) : XferTest(divisor) {}

    uint16_t receive(XmCallback cb = Recorder::callback) {
        return XmReceive(port, name.c_str(), cb);
    }
    std::vector<uint8_t> received() const { return readFile(name); }
    bool exists() const { return std::filesystem::exists(name); }

    // The bytes the receiver sent, without their times.
    static std::vector<uint8_t> answers(const FarSender& tx) {
        std::vector<uint8_t> v;
        for (const auto& [at, b] : tx.heard) v.push_back(b);
        return v;
    }
    static bool endsWith(const std::vector<uint8_t>& v, const std::vector<uint8_t>& tail) {
        return v.size() >= tail.size() &&
               std::equal(tail.begin(), tail.end(), v.end() - tail.size());
    }
    // The block data of `data`'s block `index`, padded.
    static std::vector<uint8_t> blockOf(const std::vector<uint8_t>& data, size_t index) {
        auto p = padded(data);
        return {p.begin() + index * 128, p.begin() + (index + 1) * 128};
    }

    std::string name = dir.file("in.bin");
};

struct SizeCase {
    size_t size;
    bool crc;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
    *os << c.size << " bytes, " << (c.crc ? "CRC" : "checksum");
}

class ReceiveSizeTest : public ReceiveTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ReceiveSizeTest, TheFileIsTheSentOnePaddedToWholeBlocks) {
    const auto [size, crc] = GetParam();
    FarSender tx(*far, randomBytes(size, static_cast<uint32_t>(size) + 1));
    tx.understandsCrc = crc;
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_TRUE(tx.finished);
    EXPECT_EQ(received(), padded(tx.file));

    const size_t blocks = tx.blocks();
    std::vector<int> expected{XM_EV_START};
    if (blocks > 0 || !crc) expected.push_back(XM_EV_CHECK);
    for (size_t i = 0; i < blocks; ++i) expected.push_back(XM_EV_BLOCK);
    expected.push_back(XM_EV_EOT);
    expected.push_back(XM_EV_END);
    EXPECT_EQ(Recorder::kinds(), expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ReceiveSizeTest,
                         ::testing::Values(SizeCase{0, true}, SizeCase{0, false}, SizeCase{1, true},
                                           SizeCase{128, true}, SizeCase{130, true},
                                           SizeCase{130, false}, SizeCase{300, false},
                                           SizeCase{257 * 128 + 3, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.size) +
                                    (info.param.crc ? "Crc" : "Checksum");
                         });

TEST_F(ReceiveTest, A130ByteFileArrivesAs256BytesEndingInSub) {
    FarSender tx(*far, randomBytes(130, 4));
    ASSERT_EQ(receive(), XM_OK);
    const auto got = received();
    ASSERT_EQ(got.size(), 256u);
    EXPECT_TRUE(std::equal(tx.file.begin(), tx.file.end(), got.begin()));
    for (size_t i = 130; i < 256; ++i) EXPECT_EQ(got[i], XM_SUB) << i;
}

TEST_F(ReceiveTest, AChecksumOnlySenderGetsFourCsThenNak) {
    FarSender tx(*far, randomBytes(300, 4));
    tx.understandsCrc = false;
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    ASSERT_GE(tx.heard.size(), 5u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tx.heard[i].second, 'C') << i;
    EXPECT_EQ(tx.heard[4].second, XM_NAK);
    for (int i = 1; i < 5; ++i) {
        const double gap =
            static_cast<double>(tx.heard[i].first - tx.heard[i - 1].first) / BIOS_TICK;
        EXPECT_NEAR(gap, 180.0, 1.0) << i;
    }
    // The check event comes with the switch, before the NAK goes out.
    EXPECT_EQ(Recorder::events[1].event, XM_EV_CHECK);
    EXPECT_EQ(Recorder::events[1].arg, 0);
    EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0) << "131-character frames were taken whole";
}

TEST_F(ReceiveTest, ARepeatedBlockIsWrittenAgainInPlace) {
    FarSender tx(*far, randomBytes(3 * 128, 6));
    const auto second = randomBytes(128, 99);
    // After block 2 is acknowledged the sender (its ACK lost) sends block 2 again, this time
    // with other data: the receiver must write it where block 2 is.
    bool repeated = false;
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (s.started && !s.inEnd && b == XM_ACK && s.block == 1 && !repeated) {
            repeated = true;
            s.line.send(makeFrame(2, second, true));
            return;
        }
        s.react(b);
    };
    ASSERT_EQ(receive(), XM_OK);
    ASSERT_TRUE(repeated);
    std::vector<uint8_t> expected = blockOf(tx.file, 0);
    expected.insert(expected.end(), second.begin(), second.end());
    const auto third = blockOf(tx.file, 2);
    expected.insert(expected.end(), third.begin(), third.end());
    EXPECT_EQ(received(), expected) << "three blocks: the repeat did not make the file grow";
    std::vector<uint16_t> blockArgs;
    for (const auto& e : Recorder::events) {
        if (e.event == XM_EV_BLOCK) blockArgs.push_back(e.arg);
    }
    EXPECT_EQ(blockArgs, (std::vector<uint16_t>{1, 2, 2, 3}));
}

// --- Frames that are refused: each gives its error, discarding until silence, and NAK.

struct BadFrameCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;  // applied to the first copy of block 2
    uint16_t code;
};
void PrintTo(const BadFrameCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<BadFrameCase> BAD_FRAMES = {
    {"WrongComplement", [](std::vector<uint8_t>& f) { f[2] ^= 0x01; }, XM_ERR_BAD_BLOCK},
    {"TwoAhead",
     [](std::vector<uint8_t>& f) {
         f[1] = 3;
         f[2] = static_cast<uint8_t>(~3);
     },
     XM_ERR_BAD_BLOCK},
    {"Behind",
     [](std::vector<uint8_t>& f) {
         f[1] = 0;
         f[2] = 0xFF;
     },
     XM_ERR_BAD_BLOCK},
    {"DataFlipped", [](std::vector<uint8_t>& f) { f[50] ^= 0x80; }, XM_ERR_BAD_CHECK},
    {"CrcFlipped", [](std::vector<uint8_t>& f) { f.back() ^= 0x01; }, XM_ERR_BAD_CHECK},
    {"Short", [](std::vector<uint8_t>& f) { f.resize(70); }, XM_ERR_TIMEOUT},
    {"OneTooMany", [](std::vector<uint8_t>& f) { f.insert(f.begin() + 40, 0x55); },
     XM_ERR_BAD_CHECK},
};

class ReceiveBadFrameTest : public ReceiveTest,
                            public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(ReceiveBadFrameTest, IsRefusedWithItsErrorAndNakAfterSilence) {
    const BadFrameCase& c = GetParam();
    FarSender tx(*far, randomBytes(3 * 128, 8));
    tx.mutate = [&](std::vector<uint8_t>& frame, size_t block, int attempt) {
        if (block == 1 && attempt == 0) c.damage(frame);
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file)) << "the block came again and was taken";
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{c.code});
    // Answers: "C", ACK (block 1), NAK (the bad frame), ACK, ACK, ACK (EOT).
    EXPECT_EQ(answers(tx), (std::vector<uint8_t>{'C', XM_ACK, XM_NAK, XM_ACK, XM_ACK, XM_ACK}));
}

INSTANTIATE_TEST_SUITE_P(Frames, ReceiveBadFrameTest, ::testing::ValuesIn(BAD_FRAMES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, AShortFrameTimesOutAfter36TicksThenDiscardsUntilSilence) {
    FarSender tx(*far, randomBytes(2 * 128, 8));
    Nanos lastByte = 0;
    tx.mutate = [&](std::vector<uint8_t>& frame, size_t block, int attempt) {
        if (block != 0 || attempt != 0) return;
        frame.resize(60);
        const Nanos ct = tx.line.settings().characterTime();
        lastByte = tx.line.port().clock().now() + 60 * ct;
        // Stray bytes 40 and 50 ticks after the frame stopped, while the discarding runs.
        tx.line.sendAt(lastByte + 40 * BIOS_TICK, "xyz");
        tx.line.sendAt(lastByte + 50 * BIOS_TICK, "w");
    };
    ASSERT_EQ(receive(), XM_OK);
    ASSERT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_TIMEOUT});
    const Event& err = Recorder::events[2];
    EXPECT_NEAR(static_cast<double>(err.tick) - static_cast<double>(lastByte) / BIOS_TICK, 36.0,
                1.5);
    // The NAK: 18 ticks after the last stray byte.
    ASSERT_GE(tx.heard.size(), 2u);
    EXPECT_EQ(tx.heard[1].second, XM_NAK);
    const double nakAfter = static_cast<double>(tx.heard[1].first - lastByte) / BIOS_TICK;
    // Discarding: flushed at the time-out, again after 18 ticks (the stray bytes had come),
    // then 18 ticks without any.
    EXPECT_NEAR(nakAfter, 36.0 + 18.0 + 18.0, 2.0);
    EXPECT_EQ(received(), padded(tx.file)) << "the stray bytes were not taken as data";
}

// A far end that keeps talking after a bad frame: a byte every 5 ticks for 20 s.
struct Chatter {
    pc::test::LinePartner& line;
    Nanos until;
    void start(Nanos at) {
        line.at(at, [this](pc::test::LinePartner& l) {
            l.send("x");
            const Nanos next = l.port().clock().now() + 5 * BIOS_TICK;
            if (next < until) start(next);
        });
    }
};

// The first frame of `tx` goes with a bad check, and more bytes after it: the receiver FIFO
// hands them over with its last characters, so the discarding starts with input waiting;
// `chatter` then keeps the line busy.
void ChatterAfterFirstBadFrame(FarSender& tx, Chatter& chatter) {
    tx.mutate = [&tx, &chatter](std::vector<uint8_t>& frame, size_t block, int attempt) {
        if (block != 0 || attempt != 0) return;
        frame[40] ^= 0x10;
        frame.insert(frame.end(), 20, 'x');
        const Nanos end =
            tx.line.port().clock().now() + frame.size() * tx.line.settings().characterTime();
        chatter.until = end + 20 * pc::SEC;
        chatter.start(end + 5 * BIOS_TICK);
    };
}

TEST_F(ReceiveTest, DiscardingUnbrokenInputGivesUpAfterFiveSecondsAsOneError) {
    FarSender tx(*far, randomBytes(2 * 128, 8));
    Chatter chatter{*far, 0};
    ChatterAfterFirstBadFrame(tx, chatter);
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    std::vector<Event> errors;
    for (const Event& e : Recorder::events) {
        if (e.event == XM_EV_ERROR) errors.push_back(e);
    }
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(errors[0].arg >> 12, XM_ERR_BAD_CHECK);
    EXPECT_EQ(errors[1].arg >> 12, XM_ERR_TIMEOUT);  // the discarding
    EXPECT_NEAR(static_cast<double>(errors[1].tick - errors[0].tick), 91.0, 1.5);
}

TEST_F(ReceiveTest, AStopAskedForWhileDiscardingCancelsAtOnce) {
    FarSender tx(*far, randomBytes(2 * 128, 8));
    Chatter chatter{*far, 0};
    ChatterAfterFirstBadFrame(tx, chatter);
    uint32_t stopAt = 0;
    Recorder::decide = [&](int event, uint16_t) {
        if (event == XM_EV_ERROR && stopAt == 0) stopAt = ticks() + 10;
        return event == XM_EV_POLL && stopAt != 0 && ticks() >= stopAt ? 1 : 0;
    };
    ASSERT_EQ(receive(), XM_CANCELED);
    EXPECT_FALSE(exists());
    EXPECT_EQ(Recorder::errorCodes(), (std::vector<uint16_t>{XM_ERR_BAD_CHECK, XM_ERR_CANCELED}));
    const Event& canceled = Recorder::events[Recorder::events.size() - 2];
    EXPECT_LE(canceled.tick, stopAt + 1);
}

TEST_F(ReceiveTest, ABlockNumberedZeroBeforeAnyBlockIsRefused) {
    FarSender tx(*far, randomBytes(128, 8));
    tx.mutate = [&](std::vector<uint8_t>& frame, size_t, int attempt) {
        if (attempt == 0)
            frame =
                makeFrame(0, std::vector<uint8_t>(frame.begin() + 3, frame.begin() + 131), true);
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_BAD_BLOCK});
    EXPECT_EQ(received(), padded(tx.file)) << "nothing was written for block 0";
}

TEST_F(ReceiveTest, FilesPast255BlocksTakeBlockZeroAsTheNext) {
    FarSender tx(*far, randomBytes(300 * 128, 12));
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), tx.file);
    EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
}

// --- EOT.

TEST_F(ReceiveTest, AnEotAfterAnAckIsAcknowledgedAndSilenceEndsTheTransfer) {
    FarSender tx(*far, randomBytes(128, 8));
    Nanos eotAt = 0;
    tx.onByte = [&](FarSender& s, uint8_t b) {
        const bool wasEnd = s.inEnd;
        s.react(b);
        if (!wasEnd && s.inEnd) eotAt = s.line.port().clock().now();
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_TRUE(tx.finished);
    const Event& end = Recorder::events.back();
    ASSERT_EQ(end.event, XM_EV_END);
    // 36 ticks of silence after the ACK, which went out after a short wait that showed the
    // EOT stood alone.
    const double endAfter = static_cast<double>(end.tick) - static_cast<double>(eotAt) / BIOS_TICK;
    EXPECT_GE(endAfter, 36.0);
    EXPECT_LE(endAfter, 36.0 + 5.0);
}

TEST_F(ReceiveTest, AnEotAfterARefusedBlockIsAnsweredWithNakAndDoesNotEndTheFile) {
    // The sender takes the NAK for block 2 as an ACK (it was damaged on the way) and goes on
    // to EOT once: block 2 is still missing, the EOT must not end the transfer. A single
    // noise byte 0x04 in that place looks the same.
    FarSender tx(*far, randomBytes(2 * 128, 8));
    int eotsSent = 0;
    tx.mutate = [](std::vector<uint8_t>& frame, size_t block, int attempt) {
        if (block == 1 && attempt == 0) frame[60] ^= 0x04;
    };
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (s.block == 1 && !s.inEnd && b == XM_NAK && eotsSent == 0) {
            ++eotsSent;
            s.sendEot();      // as if the NAK had been an ACK
            s.inEnd = false;  // back to block 2 on the next NAK
            return;
        }
        s.react(b);
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    // The refused EOT gave no EOT event: only the real one at the end did.
    EXPECT_EQ(Recorder::count(XM_EV_EOT), 1);
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_BAD_CHECK});
    EXPECT_EQ(answers(tx), (std::vector<uint8_t>{'C', XM_ACK, XM_NAK, XM_NAK, XM_ACK, XM_ACK}));
}

TEST_F(ReceiveTest, AnEotDamagedIntoSohAfterTheLastBlockDoesNotCancelTheFile) {
    // The frame that the false SOH starts never comes: it times out and stands refused; the
    // sender answers the NAK with EOT, which is refused once more, and its repeat is taken.
    FarSender tx(*far, randomBytes(2 * 128, 8));
    bool damaged = false;
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (!damaged && !s.inEnd && b == XM_ACK && s.block + 1 == s.blocks()) {
            damaged = true;
            s.block++;
            s.inEnd = true;
            s.line.send(std::string(1, XM_SOH));
            return;
        }
        s.react(b);
    };
    ASSERT_EQ(receive(nullptr), XM_OK);
    EXPECT_TRUE(tx.finished);
    EXPECT_EQ(received(), padded(tx.file));
    EXPECT_TRUE(endsWith(answers(tx), {XM_NAK, XM_NAK, XM_ACK}));
}

TEST_F(ReceiveTest, TextThatFollowsTheTransferDoesNotTakeTheEotBack) {
    // The sender has its ACK and is gone; its shell writes a prompt within the wait.
    FarSender tx(*far, randomBytes(300, 8));
    tx.onByte = [&](FarSender& s, uint8_t b) {
        const bool wasFinished = s.finished;
        s.react(b);
        if (!wasFinished && s.finished) {
            s.line.sendAt(s.line.port().clock().now() + 50 * pc::MSEC, "\r\n$ ");
        }
    };
    ASSERT_EQ(receive(nullptr), XM_OK);
    EXPECT_TRUE(exists());
    EXPECT_EQ(received(), padded(tx.file));
    EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
}

// A frame whose SOH the line loses arrives as bytes that are no header; when its check ends
// in 0x04, the sender's silence after it makes that last byte look like an EOT standing
// alone. It is the tail of the damaged frame: no ACK may go out for it, or the sender takes
// the block as delivered.
struct LostSohCase {
    const char* name;
    bool crc;
    size_t block;  // of three, from 0
};
void PrintTo(const LostSohCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveLostSohTest : public ReceiveTest, public ::testing::WithParamInterface<LostSohCase> {};

TEST_P(ReceiveLostSohTest, ItsCheckEndingIn0x04IsNotTakenAsTheEnd) {
    const LostSohCase& c = GetParam();
    FarSender tx(*far, bytesWithCheckEnding(3, c.block, c.crc, XM_EOT));
    tx.understandsCrc = c.crc;
    tx.mutate = [&](std::vector<uint8_t>& frame, size_t block, int attempt) {
        if (block == c.block && attempt == 0) frame.erase(frame.begin());
    };
    Recorder::decide = [](int event, uint16_t arg) { return XmDefaultCallback(event, arg); };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_TRUE(tx.finished);
    EXPECT_EQ(received().size(), tx.file.size());
    EXPECT_TRUE(received() == tx.file) << "every block, the one whose SOH was lost too";
    EXPECT_EQ(Recorder::count(XM_EV_EOT), 1) << "only the sender's own EOT";
    // The damaged frame is passed over until the wait ends; NAK then brings it again.
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_TIMEOUT});
}

INSTANTIATE_TEST_SUITE_P(Frames, ReceiveLostSohTest,
                         ::testing::Values(LostSohCase{"LastBlockCrc", true, 2},
                                           LostSohCase{"LastBlockChecksum", false, 2},
                                           LostSohCase{"MiddleBlockCrc", true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a sender's side writes after its EOT, in the EOT's own burst (it writes its end and
// its shell's prompt at once, and is gone) or after the EOT's ACK: once every block is
// acknowledged and the EOT is taken, nothing of it costs the file.
struct AfterEndCase {
    const char* name;
    bool sameBurst;
    std::string text;
};
void PrintTo(const AfterEndCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveAfterEndTest : public ReceiveTest,
                            public ::testing::WithParamInterface<AfterEndCase> {};

TEST_P(ReceiveAfterEndTest, TextAfterTheEndNeverCostsTheFile) {
    const AfterEndCase& c = GetParam();
    writeFile(name, randomBytes(1000, 3));  // a file the receive replaces
    FarSender tx(*far, randomBytes(300, 8));
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (s.finished) return;  // gone: what comes now reaches nobody
        if (c.sameBurst && !s.inEnd && b == XM_ACK && s.block + 1 == s.blocks()) {
            s.inEnd = true;
            s.finished = true;
            s.line.send(std::string(1, XM_EOT) + c.text);
            return;
        }
        s.react(b);
        if (s.finished) s.line.sendAt(s.line.port().clock().now() + 50 * pc::MSEC, c.text);
    };
    Recorder::decide = [](int event, uint16_t arg) { return XmDefaultCallback(event, arg); };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ReceiveAfterEndTest,
    ::testing::Values(AfterEndCase{"PromptInTheEotsBurst", true, "\r\n$ "},
                      AfterEndCase{"MenuWithCtrlAInTheEotsBurst", true, "\r\n\x01 Main menu\r\n"},
                      AfterEndCase{"MenuLineStartingWithCtrlA", false, "\x01 Main menu\r\n> "},
                      AfterEndCase{"TwoCans", false, "\x18\x18 bye\r\n"},
                      AfterEndCase{"CtrlD", false, "\x04\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, ATimeoutInTheDataPhaseIsAnsweredWithNak) {
    // The sender's block 2 is lost entirely; the receiver must not repeat its ACK for block
    // 1, which the sender could take as the answer to block 2.
    FarSender tx(*far, randomBytes(2 * 128, 8));
    tx.mutate = [](std::vector<uint8_t>& frame, size_t block, int attempt) {
        if (block == 1 && attempt == 0) frame.clear();
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_TIMEOUT});
    EXPECT_EQ(answers(tx), (std::vector<uint8_t>{'C', XM_ACK, XM_NAK, XM_ACK, XM_ACK}));
    const Event& err = Recorder::events[3];
    EXPECT_EQ(err.event, XM_EV_ERROR);
    EXPECT_EQ(err.arg, XM_ERR_TIMEOUT << 12) << "the code alone, no line status";
}

// An EOT followed at once by the start of a frame is no end: the frame's SOH was damaged into
// it, or it is a noise byte in front of the frame. No ACK may go out for it.
struct EotBeforeFrameCase {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;  // applied to the first copy of block 2
};
void PrintTo(const EotBeforeFrameCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveEotBeforeFrameTest : public ReceiveTest,
                                  public ::testing::WithParamInterface<EotBeforeFrameCase> {};

TEST_P(ReceiveEotBeforeFrameTest, IsADamagedFrame) {
    FarSender tx(*far, randomBytes(2 * 128, 8));
    tx.mutate = [&](std::vector<uint8_t>& frame, size_t block, int attempt) {
        if (block == 1 && attempt == 0) GetParam().damage(frame);
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_BAD_BLOCK});
    EXPECT_EQ(Recorder::count(XM_EV_EOT), 1);
    EXPECT_EQ(answers(tx), (std::vector<uint8_t>{'C', XM_ACK, XM_NAK, XM_ACK, XM_ACK}));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ReceiveEotBeforeFrameTest,
    ::testing::Values(
        EotBeforeFrameCase{"SohDamagedIntoEot", [](std::vector<uint8_t>& f) { f[0] = XM_EOT; }},
        EotBeforeFrameCase{"NoiseEotBeforeTheSoh",
                           [](std::vector<uint8_t>& f) { f.insert(f.begin(), XM_EOT); }},
        EotBeforeFrameCase{"NoiseEotAndAByteBeforeTheSoh",
                           [](std::vector<uint8_t>& f) {
                               f.insert(f.begin(), {XM_EOT, 'x'});
                           }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, AnSohAfterAnAcceptedEotTakesItBack) {
    // A noise byte 0x04 arrives after the ACK for block 1 and the line stays silent: it is
    // taken as EOT. Block 2 then comes, late, with its SOH: the EOT was not the end.
    FarSender tx(*far, randomBytes(2 * 128, 8));
    bool noise = false;
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (!noise && !s.inEnd && b == XM_ACK && s.block == 0) {
            noise = true;
            s.block = 1;
            s.attempt = 0;
            s.line.send(std::string(1, XM_EOT));
            s.line.at(s.line.port().clock().now() + 10 * BIOS_TICK,
                      [&s](pc::test::LinePartner&) { s.sendBlock(1); });
            return;
        }
        // The ACK for the noise crossed block 2 on the line: a sender goes by the next one.
        if (noise && s.block == 1 && b == XM_ACK && Recorder::count(XM_EV_BLOCK) == 1) return;
        s.react(b);
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
    EXPECT_EQ(Recorder::count(XM_EV_EOT), 2) << "the false one and the real one";
}

TEST_F(ReceiveTest, AnSohAfterAnEotBeforeAnyBlockStartsTheFirstBlockInCrcMode) {
    FarSender tx(*far, randomBytes(200, 8));
    bool eotAnswered = false;
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (!s.started && b == 'C') {
            // An EOT first, and a while later the first block after all.
            s.started = true;
            s.crc = true;
            s.line.send(std::string(1, XM_EOT));
            s.line.at(s.line.port().clock().now() + 10 * BIOS_TICK,
                      [&s](pc::test::LinePartner&) { s.sendBlock(0); });
            return;
        }
        if (s.started && !eotAnswered && b == XM_ACK) {
            eotAnswered = true;  // the answer to that EOT
            return;
        }
        s.react(b);
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    std::vector<uint16_t> checks;
    for (const auto& e : Recorder::events) {
        if (e.event == XM_EV_CHECK) checks.push_back(e.arg);
    }
    EXPECT_EQ(checks, std::vector<uint16_t>{1});
}

TEST_F(ReceiveTest, ASecondEotFinishesWhenTheCallbackSaysSo) {
    // The ACK for the first EOT is lost; the sender sends EOT again at once.
    FarSender tx(*far, randomBytes(100, 8));
    int eots = 0;
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (s.inEnd && b == XM_ACK && ++eots == 1) {
            s.sendEot();
            return;
        }
        s.react(b);
    };
    Recorder::decide = [](int event, uint16_t) { return event == XM_EV_EOT ? 1 : 0; };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(Recorder::count(XM_EV_EOT), 2) << "1 from the first EOT is not used";
    EXPECT_EQ(received(), padded(tx.file));
}

// --- Cancel.

// Instead of block 2.
const std::vector<CanCase> CAN_CASES = sharedCanCases();

class ReceiveCanTest : public ReceiveTest, public ::testing::WithParamInterface<CanCase> {};

TEST_P(ReceiveCanTest, OnlyTwoCleanCansInARowCancel) {
    const CanCase& c = GetParam();
    FarSender tx(*far, randomBytes(2 * 128, 8));
    bool done = false;
    tx.onByte = [&](FarSender& s, uint8_t b) {
        if (!done && s.started && s.block == 0 && b == XM_ACK) {
            done = true;
            for (const auto& lc : c.bytes) s.line.send(lc);
            // Then, if the receiver is still there, block 2 after a pause.
            s.block = 1;
            s.line.at(s.line.port().clock().now() + 20 * BIOS_TICK,
                      [&s](pc::test::LinePartner&) { s.sendBlock(1); });
            return;
        }
        s.react(b);
    };
    const uint16_t result = receive();
    if (c.cancels) {
        EXPECT_EQ(result, XM_CANCELED);
        EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_CANCELED});
        EXPECT_FALSE(exists());
        idle(10 * pc::MSEC);
        EXPECT_TRUE(endsWith(answers(tx), cancelSequence()));
    } else {
        EXPECT_EQ(result, XM_OK);
        EXPECT_EQ(received(), padded(tx.file));
        EXPECT_EQ(Recorder::count(XM_EV_ERROR), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, ReceiveCanTest, ::testing::ValuesIn(CAN_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
    const char* name;
    int event;  // the event whose callback answers 1
};
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveStopTest : public ReceiveTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(ReceiveStopTest, ACanceledReceiveLeavesNoFile) {
    FarSender tx(*far, randomBytes(5 * 128, 8));
    const int stopAt = GetParam().event;
    int blocks = 0;
    Recorder::decide = [&](int event, uint16_t) {
        if (event == XM_EV_BLOCK) ++blocks;
        if (event != stopAt) return 0;
        return (event == XM_EV_POLL || event == XM_EV_BLOCK) && blocks < 2 ? 0 : 1;
    };
    ASSERT_EQ(receive(), XM_CANCELED);
    EXPECT_FALSE(exists());
    EXPECT_EQ(Recorder::kinds().back(), XM_EV_END);
    idle(10 * pc::MSEC);
    EXPECT_TRUE(endsWith(answers(tx), cancelSequence()));
    if (stopAt == XM_EV_POLL) {
        EXPECT_EQ(Recorder::errorCodes(), std::vector<uint16_t>{XM_ERR_CANCELED});
    }
}

INSTANTIATE_TEST_SUITE_P(Events, ReceiveStopTest,
                         ::testing::Values(StopCase{"Start", XM_EV_START},
                                           StopCase{"Check", XM_EV_CHECK},
                                           StopCase{"Block", XM_EV_BLOCK},
                                           StopCase{"Poll", XM_EV_POLL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, WithTheDefaultCallbackTenErrorsCancel) {
    // A sender that never answers: "C" four times, then NAK and time-outs until the tenth.
    ASSERT_EQ(receive(nullptr), XM_CANCELED);
    EXPECT_FALSE(exists());
}

// --- Files.

TEST_F(ReceiveTest, AFileThatCannotBeCreatedIsAFileErrorWithoutEvents) {
    for (const std::string& bad : {dir.file("no/such/dir/f"), dir.path().string(), std::string()}) {
        EXPECT_EQ(XmReceive(port, bad.c_str(), Recorder::callback), XM_FILE_ERROR) << bad;
    }
    EXPECT_TRUE(Recorder::events.empty());
    EXPECT_TRUE(far->sent().empty());
}

TEST_F(ReceiveTest, AnExistingFileIsCutToTheReceivedLength) {
    writeFile(name, randomBytes(5000, 1));
    FarSender tx(*far, randomBytes(10, 2));
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
}

// A receive that does not succeed leaves an existing file as it was and nothing new beside it.
struct KeepCase {
    const char* name;
    bool portOpen;
    bool senderStarts;  // else the sender never answers (ten errors cancel)
};

class ReceiveKeepTest : public ReceiveTest, public ::testing::WithParamInterface<KeepCase> {};

TEST_P(ReceiveKeepTest, AFailedReceiveLeavesAnExistingFileAsItWas) {
    const KeepCase& c = GetParam();
    const std::vector<uint8_t> before = randomBytes(5000, 1);
    writeFile(name, before);
    FarSender tx(*far, randomBytes(600, 2));
    if (!c.senderStarts) tx.onByte = [](FarSender&, uint8_t) {};  // never answers
    tx.mutate = [](std::vector<uint8_t>& frame, size_t block, int) {
        if (block == 2) frame = {XM_CAN, XM_CAN};  // the sender cancels halfway
    };
    ComPort* const used = c.portOpen ? port : nullptr;
    const uint16_t result = XmReceive(used, name.c_str(), nullptr);
    EXPECT_NE(result, XM_OK);
    EXPECT_EQ(received(), before);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "nothing new beside it";
}

INSTANTIATE_TEST_SUITE_P(Cases, ReceiveKeepTest,
                         ::testing::Values(KeepCase{"NoPort", false, false},
                                           KeepCase{"SenderNeverStarts", true, false},
                                           KeepCase{"SenderCancels", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReceiveTest, AReceivedFileReplacesTheOneALinkLeadsToAndGetsANewFilesMode) {
    const std::string real = dir.file("real.bin");
    writeFile(real, randomBytes(50, 1));
    std::filesystem::permissions(real, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::owner_write |
                                           std::filesystem::perms::owner_exec);
    std::filesystem::create_symlink("real.bin", name);
    const std::string fresh = dir.file("fresh.bin");
    writeFile(fresh, {});
    FarSender tx(*far, randomBytes(300, 2));
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_TRUE(std::filesystem::is_symlink(name)) << "the link stays a link";
    EXPECT_EQ(readFile(real), padded(tx.file));
    EXPECT_EQ(std::filesystem::status(real).permissions(),
              std::filesystem::status(fresh).permissions());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              3)
        << "no temporary file left";
}

TEST_F(ReceiveTest, AFailedWriteCancelsAndIsAFileError) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // The name leads to a device that takes no data: every write fails as on a full disk.
    std::filesystem::create_symlink("/dev/full", name);
    FarSender tx(*far, randomBytes(300, 2));
    ASSERT_EQ(receive(), XM_FILE_ERROR);
    EXPECT_EQ(Recorder::count(XM_EV_BLOCK), 0) << "the block that failed was not reported";
    idle(10 * pc::MSEC);
    EXPECT_TRUE(endsWith(answers(tx), cancelSequence())) << "the sender was told to stop";
    EXPECT_TRUE(std::filesystem::is_symlink(name)) << "only a plain file is removed";
    EXPECT_TRUE(std::filesystem::exists("/dev/full"));
}

// --- Quiet mode.

struct QuietCase {
    uint16_t divisor;
    bool quiet;
};
void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << "divisor " << c.divisor;
}

class ReceiveQuietTest : public ReceiveTest, public ::testing::WithParamInterface<QuietCase> {
  protected:
    ReceiveQuietTest() : ReceiveTest(GetParam().divisor) {}
};

TEST_P(ReceiveQuietTest, QuietModeOnlyWhileWaitingAboveNineThousandSixHundred) {
    const bool fast = GetParam().quiet;
    // A program that had quiet mode 1 on: at or below 9600 the transfer leaves it until the end.
    ComQuiet(1);
    FarSender tx(*far, randomBytes(3 * 128, 2));
    std::set<int> modesInPolls, modesInBlocks;
    const pc::FarPtr quietTick = pc::isrAddress(ComQuietTick);
    bool timerOk = true;
    Recorder::decide = [&](int event, uint16_t) {
        if (event == XM_EV_POLL) {
            modesInPolls.insert(quietMode);
            if (fast && pc::getVector(pc::VEC_TIMER) != quietTick) timerOk = false;
        }
        if (event == XM_EV_BLOCK || event == XM_EV_EOT) {
            modesInBlocks.insert(quietMode);
        }
        return 0;
    };
    ASSERT_EQ(receive(), XM_OK);
    EXPECT_EQ(received(), padded(tx.file));
    if (fast) {
        EXPECT_EQ(modesInPolls, std::set<int>{3});
        EXPECT_TRUE(timerOk);
        EXPECT_EQ(modesInBlocks, std::set<int>{0}) << "written and reported after quiet mode";
    } else {
        EXPECT_EQ(modesInPolls, std::set<int>{1}) << "never set during the transfer";
        EXPECT_EQ(modesInBlocks, std::set<int>{1});
    }
    EXPECT_EQ(quietMode, 0) << "ComQuiet(0) at the end";
    EXPECT_EQ(pc::getVector(pc::VEC_TIMER).segment, pc::Machine::BIOS_SEG);
}

INSTANTIATE_TEST_SUITE_P(Speeds, ReceiveQuietTest,
                         ::testing::Values(QuietCase{1, true}, QuietCase{6, true},
                                           QuietCase{11, true}, QuietCase{12, false},
                                           QuietCase{96, false}),
                         [](const auto& info) {
                             return std::to_string(115200 / info.param.divisor) + "bps";
                         });

}  // namespace
}  // namespace xfertest
