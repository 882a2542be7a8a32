// Padix against its behaviour: counts, detection, scaling, calibration, buttons and the tick
// handler, on a game port whose sticks the test sets.
#include "gameport/padix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/gameport/padix_fixture.h"

namespace pc {
namespace {

constexpr Nanos BIOS_TICK = pitCountsToNanos(65536);

using test::PadixTest;

bool sameState(const PadixState& a, const PadixState& b) {
    return a.axisMask == b.axisMask && !std::memcmp(a.center, b.center, sizeof a.center) &&
           !std::memcmp(a.restCenter, b.restCenter, sizeof a.restCenter) &&
           !std::memcmp(a.nearLimit, b.nearLimit, sizeof a.nearLimit) &&
           !std::memcmp(a.farLimit, b.farLimit, sizeof a.farLimit) &&
           !std::memcmp(a.scaleLow, b.scaleLow, sizeof a.scaleLow) &&
           !std::memcmp(a.scaleHigh, b.scaleHigh, sizeof a.scaleHigh) &&
           a.buttonLatch == b.buttonLatch && a.oldTickVector == b.oldTickVector;
}

// --- Counts.

struct CountCase {
    uint32_t ohms;
    uint16_t count;
};

class TimeAxisTest : public PadixTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TimeAxisTest, CountsReadsUpToTheFirstZero) {
    port.setAxis(0, GetParam().ohms);
    EXPECT_EQ(JoyTimeAxis(0x01), GetParam().count);
}

// 24.2 us + 0.011 us per ohm at one read a microsecond; the 65536th read is a time-out
// whatever it shows.
INSTANTIATE_TEST_SUITE_P(Counts, TimeAxisTest,
                         ::testing::Values(CountCase{0, 25}, CountCase{50000, 575},
                                           CountCase{100000, 1125},
                                           CountCase{(65535000 - 24200) / 11, 65535},
                                           CountCase{(65536000 - 24200) / 11, 0},
                                           CountCase{7000000, 0}));

TEST_F(PadixTest, AnUnpluggedAxisTimesOutAfter65536Reads) {
    port.unplugAxis(0);
    const Nanos start = now();
    EXPECT_EQ(JoyTimeAxis(0x01), 0);
    const Nanos took = now() - start;
    EXPECT_GE(took, 65536 * USEC);
    EXPECT_LT(took, 65536 * USEC + 10 * USEC);  // axisMask is empty: no settle wait
}

// The settle wait lets every known axis finish before the port is fired again; one that
// never finishes costs 32767 reads.
TEST_F(PadixTest, SettleWaitsForTheKnownAxesAtMost32767Reads) {
    port.setAxis(0, 0);
    port.setAxis(1, 100000);
    ASSERT_EQ(JoyInit(), 0x0F);
    Nanos start = now();
    EXPECT_EQ(JoyReadRaw(0), 25);
    EXPECT_NEAR(static_cast<double>(now() - start), 1125.0 * USEC, 5.0 * USEC);
    port.unplugAxis(3);
    machine().idleFor(2 * MSEC);
    start = now();
    EXPECT_EQ(JoyReadRaw(0), 25);
    EXPECT_NEAR(static_cast<double>(now() - start), (25.0 + 32767) * USEC, 5.0 * USEC);
}

TEST_F(PadixTest, CountsAreTheSameOnABusyHost) {
    setCount(0, 100);
    setCount(1, 300);
    setCount(2, 1000);
    setCount(3, 5000);
    ASSERT_EQ(JoyInit(), 0x0F);
    const auto countAll = [] {
        std::vector<uint16_t> counts;
        for (int pass = 0; pass < 50; ++pass) {
            for (uint8_t axis = 0; axis < JOY_AXES; ++axis) counts.push_back(JoyReadRaw(axis));
        }
        return counts;
    };
    const std::vector<uint16_t> idle = countAll();
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < 4; ++i) {
        load.emplace_back([&stop] {
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    }
    const std::vector<uint16_t> busy = countAll();
    stop = true;
    for (auto& t : load) t.join();
    EXPECT_EQ(idle, busy);
    EXPECT_EQ(idle[0], 100);
    EXPECT_EQ(idle[3], 5000);
}

// --- Scaling.

TEST(PadixScaleFactorTest, SixteenThousandOverTheSpanRoundedToNearest) {
    const struct {
        uint16_t span;
        uint16_t factor;
    } cases[] = {{100, 160}, {300, 53},  {3, 5334},  {1, 16001},
                 {0, 0},     {2, 8000},  {7, 2286},  {575, 28},
                 {16000, 1}, {32001, 1}, {32002, 0}, {static_cast<uint16_t>(100 - 300), 0}};
    for (const auto& c : cases) EXPECT_EQ(JoyScaleFactor(c.span), c.factor) << c.span;
}

struct ScaleCase {
    uint16_t rest;
    uint8_t axis;
    uint16_t count;  // 0: timed out
    int16_t position;
};

class ScaleTest : public PadixTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(ScaleTest, PositionOfACountAfterDetection) {
    setAllCounts(GetParam().rest);
    ASSERT_EQ(JoyInit(), 0x0F);
    ASSERT_EQ(padixState.center[GetParam().axis], GetParam().rest);
    EXPECT_EQ(JoyScale(GetParam().axis, GetParam().count), GetParam().position);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScaleTest,
    ::testing::Values(
        ScaleCase{100, 0, 100, 0}, ScaleCase{100, 1, 100, 0}, ScaleCase{100, 0, 200, 1000},
        ScaleCase{100, 0, 350, 1000}, ScaleCase{100, 0, 0, 1000}, ScaleCase{100, 1, 200, -1000},
        ScaleCase{100, 3, 0, -1000}, ScaleCase{100, 0, 150, 500}, ScaleCase{100, 2, 150, 500},
        ScaleCase{100, 3, 150, -500}, ScaleCase{100, 0, 1, -990}, ScaleCase{100, 1, 1, 990},
        // d = -1, factor 53: -53 / 16 rounds down to -4, not toward zero to -3
        ScaleCase{300, 0, 299, -4}, ScaleCase{300, 1, 301, -4}, ScaleCase{300, 0, 301, 3},
        ScaleCase{575, 0, 1125, 962}, ScaleCase{575, 0, 25, -963}));

// The firing that times one axis fires the next too; detection lets that one-shot end
// before it counts the next axis, so a longer Y axis gets its full rest count.
TEST_F(PadixTest, DetectionCountsEachAxisInFull) {
    setCount(0, 300);
    setCount(1, 900);
    setCount(2, 100);
    setCount(3, 1100);
    ASSERT_EQ(JoyInit(), 0x0F);
    EXPECT_EQ(padixState.restCenter[0], 300);
    EXPECT_EQ(padixState.restCenter[1], 900);
    EXPECT_EQ(padixState.restCenter[2], 100);
    EXPECT_EQ(padixState.restCenter[3], 1100);
}

TEST_F(PadixTest, AStickAtRestReadsZero) {
    ASSERT_EQ(JoyInit(), 0x0F);
    int16_t x = 1, y = 1;
    for (uint8_t stick = 0; stick < 2; ++stick) {
        JoyRead(stick, &x, &y);
        EXPECT_EQ(x, 0);
        EXPECT_EQ(y, 0);
    }
}

// With the physics of the card an uncalibrated full travel reads about -960 ... +960, and a
// Y axis pushed forward (low resistance) reads positive.
TEST_F(PadixTest, FullTravelBeforeCalibration) {
    ASSERT_EQ(JoyInit(), 0x0F);
    int16_t x, y;
    port.setAxis(0, 0);
    port.setAxis(1, 0);
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, -963);
    EXPECT_EQ(y, 962);
    port.setAxis(0, GamePort::MAX_OHMS);
    port.setAxis(1, GamePort::MAX_OHMS);
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, 962);
    EXPECT_EQ(y, -963);
}

// F1-F4 of the test program: the ends of the travel become the limits, and the full travel
// reads about -1000 ... +1000 (the factor 16000 / 550 rounds to 29).
TEST_F(PadixTest, CalibratingBothEndsGivesTheFullRange) {
    ASSERT_EQ(JoyInit(), 0x0F);
    port.setAxis(0, 0);
    EXPECT_EQ(JoySetLimit(0, JoyReadRaw(0)), 0);
    port.setAxis(0, GamePort::MAX_OHMS);
    EXPECT_EQ(JoySetLimit(0, JoyReadRaw(0)), 0);
    EXPECT_EQ(padixState.nearLimit[0], 25);
    EXPECT_EQ(padixState.farLimit[0], 1125);
    int16_t x, y;
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, 996);
    port.setAxis(0, 0);
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, -997);
}

// --- Calibration.

TEST_F(PadixTest, CenterOneIsTheMidpointOfTheLimitsAndZeroTheRestCentre) {
    setAllCounts(575);
    ASSERT_EQ(JoyInit(), 0x0F);
    JoyCenter(JOY_CENTER_MEAN);
    for (int i = 0; i < JOY_AXES; ++i) {
        EXPECT_EQ(padixState.center[i], 576);  // (1 + 1150 + 1) / 2
        EXPECT_EQ(padixState.scaleLow[i], JoyScaleFactor(575));
        EXPECT_EQ(padixState.scaleHigh[i], JoyScaleFactor(574));
    }
    JoyCenter(2 | JOY_CENTER_REST);  // only bit 0 counts
    for (int i = 0; i < JOY_AXES; ++i) {
        EXPECT_EQ(padixState.center[i], 575);
        EXPECT_EQ(padixState.scaleLow[i], JoyScaleFactor(574));
        EXPECT_EQ(padixState.scaleHigh[i], JoyScaleFactor(575));
    }
    EXPECT_EQ(padixState.farLimit[0], 1150);  // the limits stay
    EXPECT_EQ(padixState.nearLimit[0], 1);
}

TEST_F(PadixTest, ALimitAtTheCentreFlattensThatSide) {
    ASSERT_EQ(JoyInit(), 0x0F);
    EXPECT_EQ(JoySetLimit(0, padixState.center[0]), 0);
    EXPECT_EQ(padixState.farLimit[0], 575);
    EXPECT_EQ(padixState.scaleHigh[0], 0);
    EXPECT_EQ(JoyScale(0, 700), 0);
    EXPECT_EQ(JoyScale(0, 0), 0);
    port.setAxis(0, GamePort::MAX_OHMS);
    int16_t x, y;
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(JoyScale(0, 300), -482);  // the low side is untouched
}

TEST_F(PadixTest, NearLimitsSurviveANewDetection) {
    setCount(0, 100);
    ASSERT_EQ(JoyInit(), 0x0F);
    EXPECT_EQ(JoySetLimit(0, 50), 0);
    EXPECT_EQ(JoyScale(0, 10), -1000);
    ASSERT_EQ(JoyInit(), 0x0F);
    EXPECT_EQ(padixState.nearLimit[0], 50);
    EXPECT_EQ(padixState.scaleLow[0], 160);
    EXPECT_EQ(JoyScale(0, 10), -500);  // the low side of a fresh detection stops at the limit
}

// A calibration taken while the axis timed out stores a near limit of 0: it clamps nothing,
// and the low side keeps the factor of the centre's full span.
TEST_F(PadixTest, ANearLimitOfZeroClampsNothing) {
    setCount(0, 100);
    ASSERT_EQ(JoyInit(), 0x0F);
    port.unplugAxis(0);
    EXPECT_EQ(JoySetLimit(0, JoyReadRaw(0)), 0);
    EXPECT_EQ(padixState.nearLimit[0], 0);
    EXPECT_EQ(padixState.scaleLow[0], 160);
    EXPECT_EQ(JoyScale(0, 1), -990);
    EXPECT_EQ(JoyScale(0, 50), -500);
    EXPECT_EQ(JoyScale(0, 0), 1000);  // a time-out still reads the far limit
}

// Counts of 16384 and more: no 16-bit wrap in the doubling, the midpoint or the product.
TEST_F(PadixTest, LargeCountsKeepTheirMeaning) {
    setCount(0, 20000);
    setCount(1, 40000);
    ASSERT_EQ(JoyInit(), 0x0F);
    EXPECT_EQ(padixState.farLimit[0], 40000);
    EXPECT_EQ(padixState.farLimit[1], 65535);  // twice 40000, saturated
    EXPECT_EQ(JoyScale(0, 40000), 1000);
    EXPECT_EQ(JoyScale(0, 10000), -501);  // -10000 x 1000 / 19999, rounded down
    EXPECT_EQ(JoyScale(0, 30000), 500);
    EXPECT_EQ(JoyScale(1, 20000), 500);
    EXPECT_EQ(JoyScale(1, 0), -1000);
    JoyCenter(JOY_CENTER_MEAN);
    EXPECT_EQ(padixState.center[0], 20001);
    EXPECT_EQ(padixState.center[1], 32768);  // (1 + 65535 + 1) / 2
    EXPECT_EQ(JoySetLimit(1, 40000), 0);     // above the centre: the far side
    EXPECT_EQ(padixState.farLimit[1], 40000);
}

// --- Absent axes.

TEST_F(PadixTest, AbsentAxesReadZeroAndRefuseLimits) {
    port.unplugAxis(2);
    port.unplugAxis(3);
    ASSERT_EQ(JoyInit(), 0x03);
    int16_t x = 7, y = 7;
    JoyRead(1, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(JoyReadRaw(2), 0);
    EXPECT_EQ(JoyReadRaw(6), 0);  // bits 0-1: axis 2
    const PadixState before = padixState;
    EXPECT_NE(JoySetLimit(2, 100), 0);
    EXPECT_NE(JoySetLimit(3, 2000), 0);
    JoyCenter(JOY_CENTER_MEAN);
    EXPECT_EQ(padixState.center[2], 0);  // skipped
    EXPECT_EQ(padixState.center[0], 576);
    EXPECT_EQ(padixState.nearLimit[2], before.nearLimit[2]);
    EXPECT_EQ(padixState.farLimit[3], before.farLimit[3]);
    EXPECT_EQ(padixState.scaleLow[2], before.scaleLow[2]);
}

TEST_F(PadixTest, BeforeJoyInitEverythingIsAbsent) {
    const PadixState before = padixState;
    int16_t x = 7, y = 7;
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(JoyReadRaw(0), 0);
    EXPECT_NE(JoySetLimit(0, 10), 0);
    JoyCenter(1);
    EXPECT_TRUE(sameState(before, padixState));
    port.setButton(2, true);
    EXPECT_EQ(JoyButtons(), 0x04);  // the current buttons, no latch
}

TEST_F(PadixTest, NoStickNoPortNothingInstalled) {
    for (int axis = 0; axis < GamePort::AXES; ++axis) port.unplugAxis(axis);
    const FarPtr tick = getVector(VEC_USER_TICK);
    EXPECT_EQ(JoyInit(), 0);
    EXPECT_EQ(getVector(VEC_USER_TICK), tick);
    EXPECT_EQ(padixState.oldTickVector.segment, 0);
}

// A stick unplugged after detection times out: the raw count is 0 and the position is the
// far limit's. The next detection finds it gone.
TEST_F(PadixTest, AStickLostAfterDetectionReadsTheFarLimits) {
    ASSERT_EQ(JoyInit(), 0x0F);
    port.unplugAxis(0);
    port.unplugAxis(1);
    EXPECT_EQ(JoyReadRaw(0), 0);
    int16_t x, y;
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, 1006);  // 575 x 28 / 16
    EXPECT_EQ(y, -1007);
    EXPECT_EQ(JoyInit(), 0x0C);
    JoyRead(0, &x, &y);
    EXPECT_EQ(x, 0);
    port.setAxis(0, GamePort::CENTER_OHMS);
    port.setAxis(1, GamePort::CENTER_OHMS);
    EXPECT_EQ(JoyInit(), 0x0F);
}

// --- Buttons and the tick handler.

TEST_F(PadixTest, APressBetweenCallsIsReportedOnceWhenATickSawIt) {
    ASSERT_EQ(JoyInit(), 0x0F);
    EXPECT_EQ(JoyButtons(), 0x00);
    port.setButton(1, true);
    machine().idleFor(BIOS_TICK);  // a tick sees it
    port.setButton(1, false);
    EXPECT_EQ(JoyButtons(), 0x20);
    EXPECT_EQ(JoyButtons(), 0x00);
    // Pressed and released with no tick between: nothing to report.
    port.setButton(0, true);
    port.setButton(0, false);
    EXPECT_EQ(JoyButtons(), 0x00);
}

TEST_F(PadixTest, AHeldButtonIsLatchedOnlyWhenATickCameBetweenCalls) {
    ASSERT_EQ(JoyInit(), 0x0F);
    machine().idleFor(BIOS_TICK);  // a fresh tick phase
    JoyButtons();
    port.setButton(3, true);
    EXPECT_EQ(JoyButtons(), 0x08);  // no tick yet
    machine().idleFor(BIOS_TICK);
    EXPECT_EQ(JoyButtons(), 0x88);
    EXPECT_EQ(JoyButtons(), 0x08);  // no tick since the call before
    machine().idleFor(3 * BIOS_TICK);
    EXPECT_EQ(JoyButtons(), 0x88);
    port.setButton(3, false);
    EXPECT_EQ(JoyButtons(), 0x00);
}

int chainedTicks = 0;
uint8_t latchSeenByPrevious = 0;
void previousTickHook() {
    ++chainedTicks;
    latchSeenByPrevious = padixState.buttonLatch;
}

TEST_F(PadixTest, TheHandlerChainsThePreviousOneFirstAndIsInstalledOnce) {
    chainedTicks = 0;
    const FarPtr previous = isrAddress(previousTickHook);
    setVector(VEC_USER_TICK, previous);
    ASSERT_EQ(JoyInit(), 0x0F);
    EXPECT_EQ(getVector(VEC_USER_TICK), isrAddress(JoyTickHandler));
    EXPECT_EQ(padixState.oldTickVector, previous);
    ASSERT_EQ(JoyInit(), 0x0F);  // a second detection: still one handler
    EXPECT_EQ(padixState.oldTickVector, previous);
    port.setButton(0, true);
    machine().idleFor(BIOS_TICK + 1);
    EXPECT_EQ(chainedTicks, 1);
    EXPECT_EQ(latchSeenByPrevious, JOY_LATCH_IDLE);  // called before the latch was taken
    EXPECT_EQ(padixState.buttonLatch, 0xE0);
    JoyTerm();
    EXPECT_EQ(getVector(VEC_USER_TICK), previous);
    EXPECT_EQ(padixState.oldTickVector.segment, 0);
    machine().idleFor(BIOS_TICK);
    EXPECT_EQ(chainedTicks, 2);  // the previous handler is served directly again
    JoyTerm();                   // without an installed handler: nothing
    EXPECT_EQ(getVector(VEC_USER_TICK), previous);
}

TEST_F(PadixTest, JoyTermWithoutAHandlerDoesNothing) {
    const FarPtr mine = isrAddress(previousTickHook);
    setVector(VEC_USER_TICK, mine);
    JoyTerm();
    EXPECT_EQ(getVector(VEC_USER_TICK), mine);
}

// While a count runs the clock tick waits; it is delivered when the count ends. A count of
// 30,000 reads (30 ms) outlasts the high half of the timer's square wave, so this needs the
// interrupt controller to keep the request.
TEST_F(PadixTest, ATickInsideALongCountIsDeliveredWhenItEnds) {
    setCount(0, 30000);
    machine().idleUntil(BIOS_TICK - 10 * MSEC);
    const uint32_t before = ticks();
    EXPECT_EQ(JoyTimeAxis(0x01), 30000);
    EXPECT_EQ(ticks(), before + 1);
    // Over many such counts with short gaps the BIOS clock keeps time.
    const Nanos start = now();
    const uint32_t startTicks = ticks();
    while (now() - start < 10 * SEC) {
        JoyTimeAxis(0x01);
        machine().idleFor(1 * MSEC);
    }
    const double expected = static_cast<double>(now() - start) / BIOS_TICK;
    EXPECT_NEAR(static_cast<double>(ticks() - startTicks), expected, 1.0);
}

// A time-out (65536 reads, 65.5 ms) outlasts a tick period (54.9 ms): a second tick inside
// one count finds the first still waiting and is lost, as on a PC. Back-to-back time-outs
// then let the BIOS clock advance about once a count.
TEST_F(PadixTest, BackToBackTimeOutsLoseTheSecondTickOfACount) {
    port.unplugAxis(0);
    const Nanos start = now();
    const uint32_t startTicks = ticks();
    int counts = 0;
    while (now() - start < 10 * SEC) {
        EXPECT_EQ(JoyTimeAxis(0x01), 0);
        ++counts;
        machine().idleFor(1 * MSEC);
    }
    const double expected = static_cast<double>(now() - start) / BIOS_TICK;
    const double counted = static_cast<double>(ticks() - startTicks);
    EXPECT_LT(counted, expected - 20);
    EXPECT_NEAR(counted, counts, 0.05 * counts);  // the few ticks of the 1 ms gaps come on top
}

}  // namespace
}  // namespace pc
