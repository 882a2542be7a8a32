// The interval timer's counter 0 as the interrupt controller hears it, and the counts a
// program reads back.
#include "platform/devices/pit_8254.h"

#include <gtest/gtest.h>

#include <ostream>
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

TEST_F(PitTest, SquareWaveTakesANewCountAtTheEndOfTheHalfCycle) {
    program0(3, 0x2000);
    machine().idleFor(pitCountsToNanos(0x0800));  // a quarter into the high half
    outb(PIT_CH0, 0x00);                          // new count 0x4000, no control word
    outb(PIT_CH0, 0x40);
    machine().idleFor(pitCountsToNanos(0x4000) * 3);
    ASSERT_GE(tickTimes.size(), 3u);
    // The high half of 0x2000 ends at 0x1000; the low half of 0x4000 follows (0x2000 counts),
    // so the first rising edge is at 0x3000, and from then on they are 0x4000 apart.
    EXPECT_NEAR(tickTimes[0] - loadedAt, pitCountsToNanos(0x3000), 2);
    EXPECT_NEAR(tickTimes[1] - tickTimes[0], pitCountsToNanos(0x4000), 2);
}

// The counter alone on a bench clock, so that it can be read at every single count.
class PitBench : public ::testing::Test {
  protected:
    void program(uint8_t control, uint16_t count) {
        const int counter = control >> 6;
        pit.ioWrite(Pit8254::CONTROL, control);
        pit.ioWrite(counter, count & 0xFF);
        pit.ioWrite(counter, count >> 8);
        origin = clock.now();
    }
    int readLatched(int counter) {
        pit.ioWrite(Pit8254::CONTROL, static_cast<uint8_t>(counter << 6));  // latch
        const int lo = pit.ioRead(counter);
        return lo | pit.ioRead(counter) << 8;
    }
    void at(int64_t counts) { clock.advanceTo(origin + pitCountsToNanos(counts)); }
    Clock clock;
    Pit8254 pit{clock};
    Nanos origin = 0;
};

struct CountCase {
    uint16_t count;
    std::vector<int> values;  // the count read at 0, 1, 2 ... clocks after loading
    std::vector<bool> out;    // counter 2's output at the same clocks
    friend void PrintTo(const CountCase& c, std::ostream* os) { *os << "count " << c.count; }
};

class SquareWaveCounts : public PitBench, public ::testing::WithParamInterface<CountCase> {};

TEST_P(SquareWaveCounts, ReadBackAndOutputFollowTheChip) {
    const CountCase& c = GetParam();
    pit.setGate2(true);
    program(0xB6, c.count);  // counter 2, both bytes, mode 3
    for (std::size_t k = 0; k < c.values.size(); ++k) {
        at(static_cast<int64_t>(k));
        EXPECT_EQ(readLatched(2), c.values[k]) << "clock " << k;
        EXPECT_EQ(pit.out2(), c.out[k]) << "clock " << k;
    }
}

// An odd count N is high for (N + 1) / 2 clocks and low for (N - 1) / 2; it is loaded as N,
// then goes N - 1 and down by two in the high half, N - 3 and down by two in the low half.
INSTANTIATE_TEST_SUITE_P(
    Counts, SquareWaveCounts,
    ::testing::Values(CountCase{5, {5, 4, 2, 5, 2, 5, 4, 2}, {1, 1, 1, 0, 0, 1, 1, 1}},
                      CountCase{7, {7, 6, 4, 2, 7, 4, 2, 7, 6}, {1, 1, 1, 1, 0, 0, 0, 1, 1}},
                      CountCase{6, {6, 4, 2, 6, 4, 2, 6}, {1, 1, 1, 0, 0, 0, 1}},
                      CountCase{3, {3, 2, 3, 3, 2}, {1, 1, 0, 1, 1}}),
    [](const auto& info) { return "Count" + std::to_string(info.param.count); });

TEST_F(PitBench, ControlWordHoldsTheOutputHighUntilTheCountIsLoaded) {
    pit.setGate2(true);
    program(0xB6, 1000);
    at(700);  // low half
    ASSERT_FALSE(pit.out2());
    pit.ioWrite(Pit8254::CONTROL, 0xB6);
    EXPECT_TRUE(pit.out2());
    clock.advanceBy(2 * USEC);
    EXPECT_TRUE(pit.out2());
    pit.ioWrite(2, 1000 & 0xFF);
    pit.ioWrite(2, 1000 >> 8);
    origin = clock.now();
    EXPECT_TRUE(pit.out2());
    at(500);
    EXPECT_FALSE(pit.out2());  // counting again from the load
}

}  // namespace
}  // namespace pc
