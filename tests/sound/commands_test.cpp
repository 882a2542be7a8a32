// The sound calls: the entries each one queues, how they play, flush and cut, SndLen and
// SndMs.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/sound_fixture.h"

namespace pc::test {
namespace {

using E = std::pair<uint16_t, uint16_t>;

class CommandsTest : public SoundTest {
  protected:
    CommandsTest() { EXPECT_EQ(open(1023, 3), SND_OK); }
    std::vector<E> entries() const {
        std::vector<E> out;
        for (const vumo::Entry& e : queued()) out.emplace_back(e.word0, e.word1);
        return out;
    }
};

TEST_F(CommandsTest, ToneAndPauseQueueOneEntry) {
    SndTone(440, 18);
    SndPause(23);
    EXPECT_EQ(entries(), (std::vector<E>{{2711, 18}, {0, 23}}));
    // Two entries of 4 bytes each. A tone leaves the queue when it starts, not when it ends, so
    // one tick later only the pause counts.
    EXPECT_EQ(SndLen(), 8);
    play(1);
    EXPECT_EQ(SndLen(), 4);  // the tone started
}

// Two header entries come first, the pass count in {1, 1} and the number of entries that follow in
// {0, 18}. With one entry a step that makes 20 entries, or 80 bytes. The last step is 100 - 3 * 17
// = 49 Hz.
TEST_F(CommandsTest, SlideQueuesOneTickStepsDown) {
    SndSlide(100, -3, 18, 1);
    EXPECT_EQ(SndLen(), 80);
    std::vector<E> expect{{1, 1}, {0, 18}};
    for (int i = 0; i < 18; ++i) expect.emplace_back(1193182 / (100 - 3 * i), 1);
    EXPECT_EQ(entries(), expect);
    EXPECT_EQ(entries().back().first, 1193182 / 49);
    std::vector<uint32_t> heard = play(19);
    for (int i = 0; i < 18; ++i) EXPECT_EQ(heard[i], expect[2 + i].first) << i;
    EXPECT_EQ(heard[18], 0u);
}

// 1193182 / 6 = 198863 does not fit in 16 bits and is held at 65535, as is the divisor for 3 Hz.
// Zero Hz queues divisor 0, and the step after it wraps to 65533 Hz, divisor 18.
TEST_F(CommandsTest, SlideWrapsAroundAndAStepOnZeroIsSilent) {
    SndSlide(6, -3, 4, 1);  // 6, 3, 0, 65533 Hz
    EXPECT_EQ(
        entries(),
        (std::vector<E>{{1, 1}, {0, 4}, {65535, 1}, {65535, 1}, {0, 1}, {1193182 / 65533, 1}}));
}

TEST_F(CommandsTest, ZeroStepsOrNotesQueueNothing) {
    SndTone(440, 5);
    const SndNote n{440, 1};
    SndSlide(100, 5, 0, 1);
    SndString(&n, 0, 1);
    // Only the tone's 4 bytes: a zero count adds not even the header entries.
    EXPECT_EQ(SndLen(), 4);
}

TEST_F(CommandsTest, TrillQueuesTwoTonesRepeatedAndPlays36Ticks) {
    SndTrill(1400, 600, 1, 1, 18);
    EXPECT_EQ(entries(), (std::vector<E>{{1, 18}, {0, 2}, {852, 1}, {1988, 1}}));
    EXPECT_EQ(playToEnd(), 37);  // 36 ticks of sound, then the tick that finds it empty
}

// Eight passes of 2 ticks of tone and 9 of silence take 88 ticks, of which 8 * 2 = 16 sound. The
// 89th tick finds the queue empty and leaves ticksLeft negative.
TEST_F(CommandsTest, PulseIsATrillWithSilenceAndPlays88Ticks) {
    SndPulse(1100, 2, 9, 8);
    EXPECT_EQ(entries(), (std::vector<E>{{1, 8}, {0, 2}, {1084, 2}, {0, 9}}));
    const auto heard = play(89);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), 1084u), 16);
    EXPECT_EQ(heard[87], 0u);
    EXPECT_EQ(heard[86], 0u);
    EXPECT_EQ(heard[88], 0u);
    EXPECT_LT(vumo::ticksLeft, 0);
}

// Two header entries and eight notes make 40 bytes. The first tick takes the header; the notes
// stay queued together until the last one starts, at tick 7 * 2 + 1 = 15, index 14 below.
TEST_F(CommandsTest, StringLengthIs40Then32ThenZeroAtTheEighthNote) {
    SndNote notes[8];
    for (int i = 0; i < 8; ++i) notes[i] = {static_cast<uint16_t>(200 + 100 * i), 2};
    SndString(notes, 8, 1);
    notes[0].freq = 5000;  // the array is copied
    EXPECT_EQ(SndLen(), 40);
    std::vector<uint16_t> lengths;
    for (int t = 0; t < 16; ++t) {
        play(1);
        lengths.push_back(SndLen());
    }
    for (int t = 0; t < 14; ++t) EXPECT_EQ(lengths[t], 32) << t;
    EXPECT_EQ(lengths[14], 0);  // the eighth note starts at the 15th tick
    EXPECT_EQ(entries().size(), 0u);
}

// A count of 0 repeats without end, so the 1000 Hz tone behind the trill waits until SndTerm ends
// it.
TEST_F(CommandsTest, EndlessTrillPlaysUntilTermThenWhatFollows) {
    SndTrill(1400, 600, 1, 1, 0);
    SndTone(1000, 2);
    const auto trill = play(100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(trill[i], i % 2 ? 1988u : 852u) << i;
    SndTerm();
    EXPECT_EQ(play(3), (std::vector<uint32_t>{1193, 1193, 0}));
}

TEST_F(CommandsTest, TermCutsTheToneAndStartsTheNext) {
    SndTone(440, 100);
    SndTone(1000, 2);
    play(3);
    SndTerm();
    EXPECT_EQ(play(3), (std::vector<uint32_t>{1193, 1193, 0}));
    SndTone(440, 100);
    play(2);
    SndTerm();
    EXPECT_EQ(play(1), (std::vector<uint32_t>{0}));  // nothing queued: off at the next tick
}

// The flush must drop the waiting tone and the endless trill as well as stop the tone now playing:
// either one left behind would sound in the three ticks that follow.
TEST_F(CommandsTest, FlushStopsALongToneWithinOneTick) {
    SndTone(440, 1000);
    SndTone(1000, 10);
    SndTrill(440, 600, 1, 1, 0);
    play(5);
    SndFlush();
    EXPECT_EQ(SndLen(), 0);
    EXPECT_EQ(play(3), (std::vector<uint32_t>{0, 0, 0}));
    SndTone(1000, 1);  // the queue works on
    EXPECT_EQ(play(2), (std::vector<uint32_t>{1193, 0}));
}

TEST_F(CommandsTest, NotInstalledQueuesNothing) {
    close();
    SndTone(440, 5);
    SndTrill(1, 2, 3, 4, 5);
    SndFlush();
    SndTerm();
    EXPECT_EQ(SndLen(), 0);
    machine().idleFor(SEC);
    EXPECT_EQ(sounding(), 0u);
}

struct MsCase {
    uint8_t tb;
    uint16_t ms;
    uint16_t ticks;
};

class Ms : public SoundTest, public ::testing::WithParamInterface<MsCase> {};

// At time base 3 a millisecond is 1019 / 55969 of a tick, and each lower base doubles that: 1000
// ms gives 18.2, 36.4, 72.8 and 145.7 ticks, rounded to 18, 36, 73 and 146. One millisecond is
// raised to a full tick, but 0 ms stays 0.
TEST_P(Ms, RoundsToTheNearestTickAndAtLeastOne) {
    SndTbase(GetParam().tb);
    EXPECT_EQ(SndMs(GetParam().ms), GetParam().ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Ms,
    ::testing::Values(MsCase{0, 1000, 146}, MsCase{1, 1000, 73}, MsCase{2, 1000, 36},
                      MsCase{3, 1000, 18}, MsCase{0, 55, 8}, MsCase{3, 55, 1}, MsCase{0, 1, 1},
                      MsCase{1, 1, 1}, MsCase{2, 1, 1}, MsCase{3, 1, 1}, MsCase{0, 0, 0},
                      MsCase{3, 0, 0}, MsCase{0, 65535, 9545}, MsCase{3, 65535, 1193},
                      // 82 ms at time base 3: 1019 * 82 = 83558 = 55969 + 27589, rounds down;
                      // 83 ms: 84577 = 55969 + 28608, rounds up.
                      MsCase{3, 82, 1}, MsCase{3, 83, 2}),
    [](const auto& info) {
        return "Tb" + std::to_string(info.param.tb) + "Ms" + std::to_string(info.param.ms);
    });

}  // namespace
}  // namespace pc::test
