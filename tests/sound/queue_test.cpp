// The queue played by the timer handler: tick timing, back-to-back entries, duration 0,
// repeat blocks and the queue length while they play, and a full queue.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/sound_fixture.h"

namespace pc::test {
namespace {

class QueueTest : public SoundTest {
  protected:
    QueueTest() { EXPECT_EQ(open(1023, 3), SND_OK); }
    static constexpr uint32_t A = 2711;  // 440 Hz
    static constexpr uint32_t B = 1193;  // 1000 Hz
};

TEST_F(QueueTest, ToneOf3TicksSoundsFromTheNextTickFor3Ticks) {
    play(5);  // tick T
    SndTone(440, 3);
    EXPECT_EQ(SndLen(), 4);
    EXPECT_EQ(sounding(), 0u);
    EXPECT_EQ(play(5), (std::vector<uint32_t>{A, A, A, 0, 0}));  // T+1 to T+3, off at T+4
    EXPECT_LT(vumo::ticksLeft, 0);                               // idle again
    EXPECT_EQ(SndLen(), 0);
}

TEST_F(QueueTest, BackToBackTonesHaveNoGap) {
    SndTone(440, 2);
    SndTone(1000, 2);
    SndPause(1);
    SndTone(440, 1);
    EXPECT_EQ(play(7), (std::vector<uint32_t>{A, A, B, B, 0, A, 0}));
}

TEST_F(QueueTest, DurationZeroSoundsUntilTheNextQueueingCall) {
    SndTone(440, 0);
    play(1);
    SndTone(1000, 0);  // wakes the handler: the next tick starts this one
    SndTone(440, 1);   // waits behind it
    EXPECT_EQ(play(30), std::vector<uint32_t>(30, B));
    SndPause(2);  // ends the 1000 Hz entry; the 440 Hz one follows, then the pause
    EXPECT_EQ(play(4), (std::vector<uint32_t>{A, 0, 0, 0}));
}

TEST_F(QueueTest, DurationAbove32768AlsoSoundsUntilTheNextCall) {
    SndTone(440, 40000);
    play(1);
    EXPECT_LT(vumo::ticksLeft, 0);
    EXPECT_EQ(play(50), std::vector<uint32_t>(50, A));
}

struct BlockCase {
    uint16_t passes;
    std::vector<SndNote> notes;
    int ticks;  // ticks the block sounds (-1: without end)
};

class Blocks : public QueueTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(Blocks, PlayTheirPasses) {
    const BlockCase& c = GetParam();
    SndString(c.notes.data(), static_cast<uint16_t>(c.notes.size()), c.passes);
    SndTone(1000, 1);  // what follows the block
    std::vector<uint32_t> expect;
    const int passes = c.ticks < 0 ? 50 : c.passes;
    for (int p = 0; p < passes; ++p)
        for (const SndNote& n : c.notes)
            for (int t = 0; t < n.dur; ++t) expect.push_back(divisorOf(n.freq));
    if (c.ticks >= 0) {
        ASSERT_EQ(static_cast<int>(expect.size()), c.ticks);
        expect.push_back(B);
        expect.push_back(0);
    }
    EXPECT_EQ(play(static_cast<int>(expect.size())), expect);
    if (c.ticks < 0) {
        SndTerm();  // the endless block goes; the tone behind it plays
        EXPECT_EQ(play(2), (std::vector<uint32_t>{B, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, Blocks,
                         ::testing::Values(BlockCase{3, {{440, 1}, {1000, 1}}, 6},
                                           BlockCase{0, {{440, 1}, {0, 2}}, -1},
                                           BlockCase{40000, {{440, 1}}, -1},
                                           BlockCase{4, {{440, 5}}, 20},
                                           BlockCase{1, {{440, 2}, {0, 1}, {1000, 3}}, 6}),
                         [](const auto& info) {
                             return "Passes" + std::to_string(info.param.passes) + "Notes" +
                                    std::to_string(info.param.notes.size());
                         });

TEST_F(QueueTest, BlockCountsInTheQueueUntilItsLastEntryStarts) {
    const SndNote notes[] = {{440, 1}, {1000, 1}};
    SndString(notes, 2, 2);
    EXPECT_EQ(SndLen(), 16);  // marker, length, two entries
    std::vector<uint16_t> lengths;
    for (int i = 0; i < 5; ++i) {
        play(1);
        lengths.push_back(SndLen());
    }
    // Passes 1 and 2 of the block: 8 bytes until the second entry of the second pass starts.
    EXPECT_EQ(lengths, (std::vector<uint16_t>{8, 8, 8, 0, 0}));
}

TEST_F(QueueTest, HeldPlaybackTakesNoEntryAndFlushWaitsForTheRelease) {
    SndTone(440, 2);
    SndTone(1000, 2);
    play(1);
    SndHold(1);
    SndFlush();
    EXPECT_EQ(play(5), std::vector<uint32_t>(5, 0));
    EXPECT_EQ(SndLen(), 0);
    SndHold(0);
    EXPECT_EQ(sounding(), A);  // the gate as it was; the flush is found at the next tick
    EXPECT_EQ(play(2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(QueueTest, FullQueueDropsTheWholeCallAndKeepsWhatIsQueued) {
    close();
    ASSERT_EQ(open(20, 3), SND_OK);  // 5 slots: 4 entries at most
    SndTone(440, 0);
    play(1);  // sounding, nothing queued
    SndTone(1000, 1);
    SndTone(1000, 1);
    SndTone(1000, 1);  // 3 queued; the 440 Hz entry has ended at the first of these
    ASSERT_EQ(SndLen(), 12);
    SndTrill(440, 1000, 1, 1, 1);  // 4 entries: no room, dropped whole
    EXPECT_EQ(SndLen(), 12);
    SndTone(440, 1);  // one more fits
    EXPECT_EQ(SndLen(), 16);
    SndTone(440, 1);  // the ring is full
    EXPECT_EQ(SndLen(), 16);
    EXPECT_EQ(play(6), (std::vector<uint32_t>{B, B, B, A, 0, 0}));
}

TEST_F(QueueTest, DroppedCallStillEndsADurationZeroEntry) {
    close();
    ASSERT_EQ(open(8, 3), SND_OK);  // 2 slots: 1 entry at most
    SndTone(440, 0);
    play(3);
    ASSERT_EQ(sounding(), A);
    SndTrill(440, 1000, 1, 1, 1);  // cannot fit, but wakes the handler
    EXPECT_EQ(SndLen(), 0);
    EXPECT_EQ(play(2), (std::vector<uint32_t>{0, 0}));
}

TEST_F(QueueTest, QueueWrapsAroundTheRing) {
    close();
    ASSERT_EQ(open(16, 3), SND_OK);  // 4 slots
    for (int round = 0; round < 5; ++round) {
        SndTone(440, 1);
        SndTone(1000, 1);
        SndPause(1);
        EXPECT_EQ(SndLen(), 12);
        EXPECT_EQ(play(3), (std::vector<uint32_t>{A, B, 0}));
    }
}

}  // namespace
}  // namespace pc::test
