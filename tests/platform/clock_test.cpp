#include "platform/machine/clock.h"

#include <gtest/gtest.h>

#include <string>

namespace pc {
namespace {

TEST(Clock, EventsRunInDeadlineOrderThenSchedulingOrder) {
    Clock clock;
    std::string order;
    clock.schedule(30, [&] { order += 'c'; });
    clock.schedule(10, [&] { order += 'a'; });
    clock.schedule(30, [&] { order += 'd'; });
    clock.schedule(20, [&] { order += 'b'; });
    clock.advanceTo(25);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(clock.now(), 25);
    clock.advanceTo(30);
    EXPECT_EQ(order, "abcd");
}

TEST(Clock, EachEventSeesItsOwnDeadlineAndMaySchedulePrecisely) {
    Clock clock;
    std::vector<Nanos> seen;
    std::function<void()> tick = [&] {
        seen.push_back(clock.now());
        if (seen.size() < 4) clock.scheduleIn(100, tick);
    };
    clock.schedule(100, tick);
    clock.advanceTo(10'000);
    EXPECT_EQ(seen, (std::vector<Nanos>{100, 200, 300, 400}));
    EXPECT_EQ(clock.now(), 10'000);
}

TEST(Clock, CancelledEventsNeverRunAndStaleHandlesAreHarmless) {
    Clock clock;
    int ran = 0;
    EventId a = clock.schedule(10, [&] { ran += 1; });
    EventId b = clock.schedule(20, [&] { ran += 10; });
    EXPECT_EQ(clock.nextDeadline(), 10);
    clock.cancel(a);
    EXPECT_FALSE(a);
    EXPECT_EQ(clock.nextDeadline(), 20);
    clock.advanceTo(100);
    EXPECT_EQ(ran, 10);
    EXPECT_FALSE(clock.pending(b));
    // b's slot is reused by c: cancelling the stale handle must not touch c.
    EventId c = clock.schedule(200, [&] { ran += 100; });
    clock.cancel(b);
    EXPECT_TRUE(clock.pending(c));
    clock.advanceTo(300);
    EXPECT_EQ(ran, 110);
    EXPECT_EQ(clock.nextDeadline(), NEVER);
}

TEST(Clock, PitCountConversionRoundTripsWithoutDrift) {
    for (int64_t counts :
         {int64_t{1}, int64_t{3}, int64_t{65536}, int64_t{1193182}, int64_t{1193182} * 86400 + 7}) {
        EXPECT_EQ(nanosToPitCounts(pitCountsToNanos(counts)), counts) << counts;
        EXPECT_EQ(nanosToPitCounts(pitCountsToNanos(counts) - 1), counts - 1) << counts;
    }
    EXPECT_EQ(pitCountsToNanos(1193182), SEC);
}

}  // namespace
}  // namespace pc
