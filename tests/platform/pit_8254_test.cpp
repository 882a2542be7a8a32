// The interval timer's counter 0 as the interrupt controller hears it, and the counts a
// program reads back.
#include "platform/devices/pit_8254.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

std::vector<Nanos> tickTimes;

void recordTick() {
    tickTimes.push_back(Machine::current().now());
    outb(PIC_CMD, PIC_EOI_SPECIFIC | 0);
}

class PitTest : public test::MachineTest {
  protected:
    PitTest() {
        tickTimes.clear();
        setVector(VEC_TIMER, isrAddress(recordTick));
    }
    // Programs counter 0; it starts counting as the last byte is written (loadedAt).
    void program0(uint8_t mode, uint16_t count) {
        disable();
        outb(PIT_MODE, static_cast<uint8_t>(0x30 | mode << 1));
        outb(PIT_CH0, count & 0xFF);
        loadedAt = now();
        outb(PIT_CH0, count >> 8);
        enable();
    }
    Nanos loadedAt = 0;
    std::vector<Nanos> intervals() const {
        std::vector<Nanos> d;
        for (std::size_t i = 1; i < tickTimes.size(); ++i)
            d.push_back(tickTimes[i] - tickTimes[i - 1]);
        return d;
    }
};

struct PeriodCase {
    uint8_t mode;
    uint16_t written;
    int64_t counts;
};

class PitPeriod : public PitTest, public ::testing::WithParamInterface<PeriodCase> {};

TEST_P(PitPeriod, Counter0RaisesIrq0OncePerPeriod) {
    const PeriodCase c = GetParam();
    program0(c.mode, c.written);
    machine().idleFor(pitCountsToNanos(c.counts * 20) + 1);
    ASSERT_GE(tickTimes.size(), 19u);
    for (Nanos d : intervals()) EXPECT_NEAR(d, pitCountsToNanos(c.counts), 2);
}

INSTANTIATE_TEST_SUITE_P(Modes, PitPeriod,
                         ::testing::Values(PeriodCase{3, 0, 65536}, PeriodCase{3, 0x2000, 8192},
                                           PeriodCase{2, 0x2000, 8192}, PeriodCase{3, 1193, 1193},
                                           PeriodCase{2, 100, 100}),
                         [](const auto& info) {
                             return "Mode" + std::to_string(info.param.mode) + "Count" +
                                    std::to_string(info.param.counts);
                         });

TEST_F(PitTest, CountWrittenWhileRunningTakesEffectAtTheEndOfThePeriod) {
    program0(3, 0x2000);
    machine().idleFor(pitCountsToNanos(0x2000) * 3 / 2);  // half-way through a period
    outb(PIT_CH0, 0x00);                                  // new count 0x4000, no control word
    outb(PIT_CH0, 0x40);
    machine().idleFor(pitCountsToNanos(0x4000) * 3);
    const auto d = intervals();
    ASSERT_GE(d.size(), 3u);
    // Ticks so far: end of period 1, end of period 2 (still 0x2000), then 0x4000 apart.
    EXPECT_NEAR(tickTimes[0] - loadedAt, pitCountsToNanos(0x2000), 2);
    EXPECT_NEAR(d[0], pitCountsToNanos(0x2000), 2);
    EXPECT_NEAR(d[1], pitCountsToNanos(0x4000), 2);
}

TEST_F(PitTest, LatchedCountIsHeldUntilBothBytesAreRead) {
    program0(2, 10000);
    machine().idleFor(pitCountsToNanos(2500));
    outb(PIT_MODE, 0x00);  // latch counter 0
    machine().idleFor(pitCountsToNanos(1000));
    const int lo = inb(PIT_CH0);
    const int hi = inb(PIT_CH0);
    const int latched = hi << 8 | lo;
    EXPECT_NEAR(latched, 10000 - 2500, 3);
    // Unlatched, the count has moved on.
    const int live = inb(PIT_CH0) | inb(PIT_CH0) << 8;
    EXPECT_NEAR(live, 10000 - 3500, 6);
}

TEST_F(PitTest, SquareWaveCountsDownByTwoInEachHalf) {
    program0(3, 1000);
    machine().idleFor(pitCountsToNanos(100));
    outb(PIT_MODE, 0x00);
    const int first = inb(PIT_CH0) | inb(PIT_CH0) << 8;
    EXPECT_NEAR(first, 1000 - 200, 6);
    machine().idleFor(pitCountsToNanos(500));  // into the second half: the count restarts
    outb(PIT_MODE, 0x00);
    const int second = inb(PIT_CH0) | inb(PIT_CH0) << 8;
    EXPECT_NEAR(second, 1000 - 200, 10);
}

TEST_F(PitTest, ControlWordStopsTheCounterUntilTheCountIsWritten) {
    disable();
    outb(PIT_MODE, 0x36);
    enable();
    tickTimes.clear();
    machine().idleFor(SEC);
    EXPECT_TRUE(tickTimes.empty());
    outb(PIT_CH0, 0x00);
    outb(PIT_CH0, 0x10);
    machine().idleFor(pitCountsToNanos(0x1000) * 2 + USEC);
    EXPECT_EQ(tickTimes.size(), 2u);
}

}  // namespace
}  // namespace pc
