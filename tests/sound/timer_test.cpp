// Installing and removing the library, the time base with the BIOS clock kept at 18.2 Hz,
// the tone divisor and the hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/devices/pit_8254.h"
#include "tests/sound/sound_fixture.h"

namespace pc::test {
namespace {

class TimerTest : public SoundTest {};

TEST_F(TimerTest, OpenRoundsTheQueueDownAndKeepsTheStandardRateAtTimeBase3) {
    ASSERT_EQ(open(1023, 3), SND_OK);
    // A queue entry is two 16-bit words, so 1023 bytes make 255 whole entries, and the 3 bytes
    // left over are not allocated either.
    EXPECT_EQ(vumo::queueEnd - vumo::queueStart, 255);  // 1020 bytes
    EXPECT_EQ(machine().heap().bytesInUse(), 1020u);
    EXPECT_EQ(machine().pit().divisor0(), 65536u);
    play(20);
    EXPECT_EQ(biosCalls, 20u);  // every tick reaches the previous handler
}

// In each row divisor times perBiosTick is 65536, for example 8192 * 8. The previous handler is
// therefore called at the standard rate however fast the timer runs.
struct ClockCase {
    uint8_t tb;
    uint32_t divisor;
    unsigned perBiosTick;  // library ticks per call of the previous handler
};

class BiosClock : public TimerTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(BiosClock, KeepsTime18Point2HzAtEveryTimeBase) {
    const ClockCase c = GetParam();
    ASSERT_EQ(open(1023, c.tb), SND_OK);
    EXPECT_EQ(machine().pit().divisor0(), c.divisor);
    const uint32_t before = ticks();
    machine().idleFor(60 * SEC);
    const uint32_t advanced = ticks() - before;
    // 60 s at 1193182 / 65536 Hz is 1092.4 ticks, so the count is 1092 or 1093 depending on where
    // in a tick the minute begins.
    EXPECT_GE(advanced, 1092u);
    EXPECT_LE(advanced, 1093u);
    EXPECT_EQ(biosCalls, advanced);
    // The run may stop between two calls of the previous handler, so up to one group of library
    // ticks may not be matched by a BIOS call yet.
    EXPECT_NEAR(static_cast<double>(tickCount), static_cast<double>(biosCalls) * c.perBiosTick,
                c.perBiosTick);
}

INSTANTIATE_TEST_SUITE_P(TimeBases, BiosClock,
                         ::testing::Values(ClockCase{0, 8192, 8}, ClockCase{1, 16384, 4},
                                           ClockCase{2, 32768, 2}, ClockCase{3, 65536, 1}),
                         [](const auto& info) { return "Tb" + std::to_string(info.param.tb); });

TEST_F(TimerTest, SecondOpenChangesNothing) {
    ASSERT_EQ(open(64, 2), SND_OK);
    vumo::Entry* const queue = vumo::queueStart;
    // Size and time base both differ from the first call, so if any part of the refused call took
    // effect, it would show in one of the checks below.
    EXPECT_EQ(SndOpen(400, 0), SND_INSTALLED);
    EXPECT_EQ(vumo::queueStart, queue);
    EXPECT_EQ(vumo::timeBase, 2);
    EXPECT_EQ(machine().pit().divisor0(), 32768u);
    EXPECT_EQ(machine().heap().blocksInUse(), 1u);
}

TEST_F(TimerTest, OpenWithoutMemoryInstallsNothing) {
    machine().heap().failAllocation(1);
    const FarPtr vector = getVector(VEC_TIMER);
    // Time base 0 would set the divisor to 8192, so a timer programmed ahead of the failed
    // allocation would show up here.
    EXPECT_EQ(SndOpen(1023, 0), SND_ERR_MEMORY);
    EXPECT_EQ(getVector(VEC_TIMER), vector);
    EXPECT_EQ(machine().pit().divisor0(), 65536u);
    EXPECT_EQ(vumo::oldTimerVector.segment, 0);
    EXPECT_EQ(SndOpen(1023, 0), SND_OK);  // a later try may succeed
}

TEST_F(TimerTest, QueueBelowOneEntryInstallsNothingAndSaysSo) {
    // An entry takes 4 bytes, so 3 is the largest size that yields no slot at all.
    for (uint16_t size : {0, 1, 3}) {
        const FarPtr vector = getVector(VEC_TIMER);
        EXPECT_EQ(SndOpen(size, 0), SND_ERR_SIZE) << size;
        EXPECT_EQ(getVector(VEC_TIMER), vector);
        EXPECT_EQ(machine().pit().divisor0(), 65536u);
        SndTone(440, 5);
        EXPECT_EQ(SndLen(), 0);
        EXPECT_EQ(machine().heap().blocksInUse(), 0u);
    }
    // Equal read and write pointers mean an empty ring, so one slot has to stay free and a ring of
    // n slots holds n - 1 entries: here none.
    EXPECT_EQ(open(4, 3), SND_OK);  // one slot: a ring that holds nothing, but installed
    SndTone(440, 5);
    EXPECT_EQ(SndLen(), 0);
}

TEST_F(TimerTest, TbaseReturnsThePreviousTimeBase) {
    // The call before SndOpen records 1, but the 3 given to open replaces it, which is why the
    // first step below returns 3.
    EXPECT_EQ(SndTbase(1), 3);  // none set yet
    ASSERT_EQ(open(1023, 3), SND_OK);
    struct Step {
        uint8_t set;
        uint8_t returns;
        uint32_t divisor;
    };
    // Each row returns what the row before it set. The last one sets 3 again, to check that an
    // unchanged time base is reported in the same way.
    for (const Step s : {Step{2, 3, 32768}, Step{0, 2, 8192}, Step{1, 0, 16384}, Step{3, 1, 65536},
                         Step{3, 3, 65536}}) {
        // The cast makes a failure print the time base as a number; a uint8_t would be streamed as
        // a character.
        EXPECT_EQ(SndTbase(s.set), s.returns) << int(s.set);
        EXPECT_EQ(machine().pit().divisor0(), s.divisor) << int(s.set);
    }
    close();
    EXPECT_EQ(SndTbase(0), 3);  // after SndClose
}

TEST_F(TimerTest, TimeBaseAbove3IsTakenAs3) {
    ASSERT_EQ(open(1023, 7), SND_OK);
    EXPECT_EQ(vumo::timeBase, 3);
    EXPECT_EQ(machine().pit().divisor0(), 65536u);
    // One second is 18.2 ticks at time base 3 and 72.8 at time base 1, so the expected 18 and 73
    // show that SndMs rounds to the nearest tick.
    EXPECT_EQ(SndMs(1000), 18);
    EXPECT_EQ(SndTbase(0), 3);
    EXPECT_EQ(SndTbase(200), 0);
    EXPECT_EQ(SndTbase(1), 3);
    EXPECT_EQ(SndMs(1000), 73);
}

TEST_F(TimerTest, TbaseWhileNotInstalledLeavesTheTimerAlone) {
    const uint32_t before = ticks();
    EXPECT_EQ(SndTbase(0), 3);
    EXPECT_EQ(machine().pit().divisor0(), 65536u);
    // 8 * 18.2065 is 145.7 ticks, rounded to 146. SndMs follows the recorded time base even though
    // the timer itself still runs at the standard rate.
    EXPECT_EQ(SndMs(1000), 146);  // the time base is recorded
    EXPECT_EQ(SndTbase(2), 0);
    machine().idleFor(10 * SEC);
    EXPECT_NEAR(ticks() - before, 182, 1);  // the BIOS clock does not run fast
}

TEST_F(TimerTest, CloseAfterTbase0LeavesTheStandardRateTheOldVectorAndTheSpeakerOff) {
    // The fixture's constructor has already hooked the vector, so what must come back is the
    // address of its biosSpy.
    const FarPtr bios = getVector(VEC_TIMER);
    ASSERT_EQ(open(1023, 3), SND_OK);
    SndTbase(0);
    // Duration 0 keeps the tone on until the next queueing call, so the speaker is certain to be
    // sounding when the library is closed.
    SndTone(440, 0);
    play(2);
    ASSERT_NE(sounding(), 0u);
    close();
    EXPECT_EQ(machine().pit().divisor0(), 65536u);
    EXPECT_EQ(getVector(VEC_TIMER), bios);
    EXPECT_EQ(inb(SYS_PORT) & 0x03, 0);
    EXPECT_EQ(sounding(), 0u);
    EXPECT_EQ(machine().heap().blocksInUse(), 0u);
    EXPECT_EQ(vumo::writePtr, nullptr);
    const uint32_t before = ticks();
    machine().idleFor(10 * SEC);
    EXPECT_NEAR(ticks() - before, 182, 1);
}

// Stands at the timer and system ports and notes, at each write, its time, where vector 8
// points and how many heap blocks are in use.
class OrderSpy : public IoDevice {
  public:
    struct Write {
        uint16_t port;
        uint8_t value;
        Nanos time;
        FarPtr vector;
        std::size_t blocks;
    };
    OrderSpy(Machine& m, IoDevice& real, uint16_t base, std::vector<Write>& log)
        : m_(m), real_(real), base_(base), log_(log) {}
    uint8_t ioRead(uint16_t offset) override { return real_.ioRead(offset); }
    void ioWrite(uint16_t offset, uint8_t value) override {
        // The entry is logged before the write is passed on, so vector and block count are those
        // in force as the write begins. Offsets count from the mapped base, which is added back to
        // give the real port number.
        log_.push_back({static_cast<uint16_t>(base_ + offset), value, m_.now(),
                        m_.vector(VEC_TIMER), m_.heap().blocksInUse()});
        real_.ioWrite(offset, value);
    }

  private:
    Machine& m_;
    IoDevice& real_;
    uint16_t base_;
    std::vector<Write>& log_;
};

TEST_F(TimerTest, CloseRestoresTheRateBeforeTheVectorAndFreesTheQueueBeforeTheSpeakerGoesOff) {
    const FarPtr bios = getVector(VEC_TIMER);
    ASSERT_EQ(open(1023, 0), SND_OK);
    SndTone(440, 0);
    play(2);
    std::vector<OrderSpy::Write> w;
    OrderSpy pit(machine(), machine().pit(), PIT_CH0, w);
    OrderSpy port(machine(), machine().systemPort(), SYS_PORT, w);
    // The spies go in only after open and play, so the log holds nothing but the writes of the
    // close.
    machine().bus().map(PIT_CH0, 4, pit);
    machine().bus().map(SYS_PORT, 1, port);
    close();
    // The real devices must be mapped back before the spies, which are locals, go out of scope:
    // the fixture's destructor still runs SndClose on this machine.
    machine().bus().map(PIT_CH0, 4, machine().pit());
    machine().bus().map(SYS_PORT, 1, machine().systemPort());

    const FarPtr library = isrAddress(vumo::timerIsr);
    ASSERT_EQ(w.size(), 4u);
    const uint16_t ports[] = {PIT_MODE, PIT_CH0, PIT_CH0, SYS_PORT};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(w[i].port, ports[i]);
        EXPECT_EQ(w[i].vector, library) << "timer write " << i << " after the vector went back";
        EXPECT_EQ(w[i].blocks, 1u);
    }
    // The mode byte selects channel 0, low byte then high byte, mode 3. The two zero bytes that
    // follow load a count of 0, which the 8254 takes as 65536.
    EXPECT_EQ(w[0].value, 0x36);
    EXPECT_EQ(w[1].value, 0);
    EXPECT_EQ(w[2].value, 0);
    EXPECT_GE(w[2].time - w[1].time, 2 * machine().options().portCost);  // the I/O delay
    EXPECT_EQ(w[3].port, SYS_PORT);
    EXPECT_EQ(w[3].value & 0x03, 0);
    EXPECT_EQ(w[3].vector, bios);
    EXPECT_EQ(w[3].blocks, 0u);
}

// Looks at the machine at every instruction boundary of SndClose (each platform call runs the
// events that fell due in it): the queue's block may be gone only once vector 8 no longer
// leads to the library's handler, which reads that block on every tick.
TEST_F(TimerTest, CloseFreesTheQueueOnlyWhenItsHandlerCanNoLongerRun) {
    ASSERT_EQ(open(1023, 0), SND_OK);
    // After open, vector 8 holds the fixture's tickSpy, which calls the library's handler. While
    // the vector has this value, a tick still reaches the queue.
    const FarPtr library = getVector(VEC_TIMER);
    SndTone(440, 0);
    play(2);
    struct Sample {
        FarPtr vector;
        std::size_t blocks;
    };
    std::vector<Sample> samples;
    // Half the cost of a call, so that at least one sample falls within each platform call.
    const Nanos step = machine().options().callCost / 2;
    EventId next;
    // Each look schedules the next one, and `next` is the id of the one pending. That one must be
    // cancelled after SndClose, because the function refers to locals of this test.
    std::function<void()> look = [&] {
        samples.push_back({machine().vector(VEC_TIMER), machine().heap().blocksInUse()});
        next = machine().clock().scheduleIn(step, look);
    };
    next = machine().clock().scheduleIn(step, look);
    SndClose();
    machine().clock().cancel(next);
    ASSERT_GT(samples.size(), 3u);
    bool freed = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i].blocks == 0) {
            freed = true;
            EXPECT_NE(samples[i].vector, library) << "the queue was freed at sample " << i
                                                  << " while vector 8 still led to its handler";
        }
    }
    // Without this and the sample count above, the loop would also pass if it had never seen the
    // block freed.
    EXPECT_TRUE(freed);
}

TEST_F(TimerTest, CloseWhileNotInstalledTouchesNothing) {
    outb(SYS_PORT, 0x03);
    SndClose();
    EXPECT_EQ(inb(SYS_PORT) & 0x03, 0x03);
}

// The divisor is 1193182 / hz, cut to a whole number and limited to 65535. 18 Hz gives 66287 and
// is limited, 19 Hz gives 62799 and is the first to fit, and 440 Hz gives 2711.8, cut to 2711. 0
// Hz, a pause, has divisor 0.
struct DivisorCase {
    uint16_t hz;
    uint16_t divisor;
};

class ToneDivisor : public TimerTest, public ::testing::WithParamInterface<DivisorCase> {};

TEST_P(ToneDivisor, IsTheTimerClockOverTheFrequency) {
    ASSERT_EQ(open(), SND_OK);
    SndTone(GetParam().hz, 5);
    // The ring is read before a tick passes, since the next tick would take the entry out.
    const auto e = queued();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].word0, GetParam().divisor);
    EXPECT_EQ(e[0].word1, 5);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, ToneDivisor,
                         ::testing::Values(DivisorCase{0, 0}, DivisorCase{1, 65535},
                                           DivisorCase{18, 65535}, DivisorCase{19, 62799},
                                           DivisorCase{440, 2711}, DivisorCase{1000, 1193},
                                           DivisorCase{65535, 18}),
                         [](const auto& info) { return "Hz" + std::to_string(info.param.hz); });

TEST_F(TimerTest, HoldTwiceKeepsTheFirstGateAndReleaseResumesTheTone) {
    ASSERT_EQ(open(1023, 3), SND_OK);
    SndTone(440, 10);
    play(3);  // sounding since tick 1: ticks 4 to 10 to go
    ASSERT_EQ(sounding(), 2711u);
    EXPECT_EQ(SndHold(1), 0);
    EXPECT_EQ(sounding(), 0u);
    EXPECT_EQ(vumo::savedGate & 0x03, 0x03);
    // SndHold returns the previous hold state. By now the gate bits are off, so saving them a
    // second time would make the release restore silence.
    EXPECT_EQ(SndHold(1), 1);
    EXPECT_EQ(vumo::savedGate & 0x03, 0x03);  // not overwritten by the second hold
    const auto held = play(20);
    for (uint32_t h : held) EXPECT_EQ(h, 0u);
    EXPECT_EQ(vumo::ticksLeft, 7);  // frozen
    EXPECT_EQ(SndHold(0), 1);
    EXPECT_EQ(sounding(), 2711u);  // same pitch, channel 2 untouched
    // Ten ticks less the three already heard leave seven of tone, and the eighth tick switches the
    // speaker off.
    const auto rest = play(8);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), 2711u), 7);
    EXPECT_EQ(rest.back(), 0u);
}

TEST_F(TimerTest, ReleaseWithoutHoldDoesNothing) {
    ASSERT_EQ(open(1023, 3), SND_OK);
    SndTone(440, 2);
    play(1);
    EXPECT_EQ(SndHold(1), 0);
    EXPECT_EQ(SndHold(0), 1);
    play(3);  // the tone ended, the speaker is off
    ASSERT_EQ(sounding(), 0u);
    // savedGate may still have the gate bits on from the earlier hold. A release that restored
    // them without checking for a hold would switch the ended tone back on.
    EXPECT_EQ(SndHold(0), 0);
    EXPECT_EQ(inb(SYS_PORT) & 0x03, 0);
    EXPECT_EQ(sounding(), 0u);
}

TEST_F(TimerTest, HoldWorksWhileNotInstalled) {
    // The gate is set by hand, as no handler is installed to do it. Hold and release work on the
    // port directly and need neither queue nor timer.
    outb(SYS_PORT, 0x03);
    EXPECT_EQ(SndHold(1), 0);
    EXPECT_EQ(inb(SYS_PORT) & 0x03, 0);
    EXPECT_EQ(SndHold(0), 1);
    EXPECT_EQ(inb(SYS_PORT) & 0x03, 0x03);
}

}  // namespace
}  // namespace pc::test
