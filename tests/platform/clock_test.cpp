/*
 * Exercises the queue that drives simulated time, through its two kinds of entry: one-off events
 * named by an EventId, and Timer objects that can be armed, moved and cancelled repeatedly. The
 * tests queue actions that leave a trace (a letter, a time, a count), move time on with advanceTo
 * and compare the trace with the expected one. Both kinds share one order, by deadline and then by
 * latest scheduling, so a single string can show how they interleave. Nothing runs until a test
 * advances the clock, which makes the expected times exact to the nanosecond. Actions that
 * re-enter the clock, throw or destroy their own timer are covered too.
 */
#include "platform/machine/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace pc {
namespace {

TEST(Clock, EventsRunInDeadlineOrderThenSchedulingOrder) {
    Clock clock;
    std::string order;
    // c and d share deadline 30, so only the order of scheduling puts c first, although the events
    // at 10 and 20 are scheduled after c.
    clock.schedule(30, [&] { order += 'c'; });
    clock.schedule(10, [&] { order += 'a'; });
    clock.schedule(30, [&] { order += 'd'; });
    clock.schedule(20, [&] { order += 'b'; });
    // The clock stops at the target, 25, not at the deadline of the last event it ran, 20.
    clock.advanceTo(25);
    EXPECT_EQ(order, "ab");
    EXPECT_EQ(clock.now(), 25);
    // The target is inclusive: events due exactly at 30 run.
    clock.advanceTo(30);
    EXPECT_EQ(order, "abcd");
}

TEST(Clock, EachEventSeesItsOwnDeadlineAndMaySchedulePrecisely) {
    Clock clock;
    std::vector<Nanos> seen;
    // A std::function and not auto, because the lambda names itself to schedule its next run. It
    // is captured by reference, so it must outlive the advance below.
    std::function<void()> tick = [&] {
        seen.push_back(clock.now());
        // While an action runs, now() is its own deadline and not the target 10'000, so 100 ns on
        // from there gives 200, 300 and 400 within one advance. The fourth run finds four entries
        // and schedules nothing.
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
    // The events add 1, 10 and 100, so the sum tells which of them ran: 10 is b alone, 110 is b
    // and c.
    EventId a = clock.schedule(10, [&] { ran += 1; });
    EventId b = clock.schedule(20, [&] { ran += 10; });
    EXPECT_EQ(clock.nextDeadline(), 10);
    clock.cancel(a);
    // cancel also clears the handle it is given, so a tests false afterwards.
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
    // The last value is a day of counts plus 7, about 1.03e11. Multiplied by 10^9 it no longer
    // fits in 64 bits, so a conversion through that plain product would fail here.
    for (int64_t counts :
         {int64_t{1}, int64_t{3}, int64_t{65536}, int64_t{1193182}, int64_t{1193182} * 86400 + 7}) {
        EXPECT_EQ(nanosToPitCounts(pitCountsToNanos(counts)), counts) << counts;
        // One count lasts about 838.1 ns, so the conversion has to round. Together the two checks
        // require the first nanosecond that reads back as the count: one nanosecond earlier still
        // gives the count before.
        EXPECT_EQ(nanosToPitCounts(pitCountsToNanos(counts) - 1), counts - 1) << counts;
    }
    EXPECT_EQ(pitCountsToNanos(1193182), SEC);
}

// A device's own timer keeps its place among scheduled events exactly as a new event would:
// each arm (again) goes behind everything scheduled before for the same deadline.
TEST(ClockTimer, ArmingPlacesItAsANewEventWould) {
    struct Case {
        const char* name;
        std::function<void(Clock&, Timer&, std::string&)> setUp;
        std::string order;  // after running to 100
    };
    const Case cases[] = {
        {"armed after an event at the same time runs after it",
         [](Clock& c, Timer& t, std::string& o) {
             // o is a reference to the loop's string, so capturing it by reference stays valid
             // after setUp has returned and the event runs later.
             c.schedule(50, [&o] { o += 'e'; });
             t.arm(50);
         },
         "et"},
        {"armed again at the same time goes behind what came between",
         [](Clock& c, Timer& t, std::string& o) {
             t.arm(50);
             c.schedule(50, [&o] { o += 'e'; });
             // Arming an armed timer replaces its entry instead of adding one, hence a single t.
             // It gives up its old place even though the deadline is the same.
             t.arm(50);
         },
         "et"},
        {"cancelled and armed again at the same instant likewise",
         [](Clock& c, Timer& t, std::string& o) {
             t.arm(50);
             c.schedule(50, [&o] { o += 'e'; });
             t.cancel();
             t.arm(50);
         },
         "et"},
        {"moved earlier past an event",
         [](Clock& c, Timer& t, std::string& o) {
             t.arm(80);
             c.schedule(60, [&o] { o += 'e'; });
             t.arm(40);
         },
         "te"},
        {"moved later past an event",
         [](Clock& c, Timer& t, std::string& o) {
             t.arm(40);
             c.schedule(60, [&o] { o += 'e'; });
             t.arm(80);
         },
         "et"},
        {"cancelled: never runs",
         [](Clock& c, Timer& t, std::string& o) {
             t.arm(40);
             c.schedule(60, [&o] { o += 'e'; });
             t.cancel();
         },
         "e"},
        {"armed in the past: runs at once, the clock not moved back",
         [](Clock& c, Timer& t, std::string& o) {
             c.advanceTo(70);
             t.arm(10);
             c.schedule(70, [&o] { o += 'e'; });
         },
         "te"},
    };
    for (const Case& k : cases) {
        Clock clock;
        std::string order;
        std::vector<Nanos> times;
        Timer timer(clock, [&] {
            order += 't';
            times.push_back(clock.now());
        });
        k.setUp(clock, timer, order);
        clock.advanceTo(100);
        EXPECT_EQ(order, k.order) << k.name;
        EXPECT_FALSE(timer.armed()) << k.name;
        // An entry left behind by a move or a cancel would show up here as a remaining deadline.
        EXPECT_EQ(clock.nextDeadline(), NEVER) << k.name;
        for (Nanos t : times) EXPECT_LE(t, 100) << k.name;
    }
}

TEST(ClockTimer, ReArmsItselfAndOnlyNotedOnesCountAsActivity) {
    Clock clock;
    std::vector<Nanos> seen;
    // The action reaches its timer through this pointer, which must be set before the clock first
    // runs the action.
    Timer* self = nullptr;
    Timer noted(clock, [&] {
        seen.push_back(clock.now());
        if (seen.size() < 3) self->armIn(25);
    });
    self = &noted;
    int quietRuns = 0;
    Timer quiet(
        clock, [&] { ++quietRuns; }, false);
    noted.arm(25);
    quiet.arm(30);
    // Taken after both timers are armed, so the difference covers the run alone: four actions run,
    // but only the three of noted count.
    const uint64_t before = clock.activity();
    clock.advanceTo(1000);
    EXPECT_EQ(seen, (std::vector<Nanos>{25, 50, 75}));
    EXPECT_EQ(quietRuns, 1);
    EXPECT_EQ(clock.activity() - before, 3u);
}

// What a timer's action does with the timer itself while it runs: it is not armed then, and
// whatever the action does leaves the queue as a fresh arming, cancelling or nothing would.
TEST(ClockTimer, AnActionThatArmsCancelsOrDropsItsOwnTimer) {
    struct Case {
        const char* name;
        // Runs in the timer's first action (at 50, with an event 'e' also due at 50).
        std::function<void(Clock&, std::unique_ptr<Timer>&)> act;
        std::string order;  // after running to 100
        Nanos next;         // the clock's next deadline after that
    };
    const Case cases[] = {
        {"does nothing: leaves the queue", [](Clock&, std::unique_ptr<Timer>&) {}, "te", NEVER},
        {"arms itself at the same time: runs again behind the event",
         [](Clock&, std::unique_ptr<Timer>& t) { t->arm(50); }, "tet", NEVER},
        {"arms itself later", [](Clock&, std::unique_ptr<Timer>& t) { t->arm(70); }, "tet", NEVER},
        {"arms itself beyond the run", [](Clock&, std::unique_ptr<Timer>& t) { t->arm(200); }, "te",
         200},
        {"arms itself and cancels again",
         [](Clock&, std::unique_ptr<Timer>& t) {
             t->arm(70);
             t->cancel();
         },
         "te", NEVER},
        {"cancels itself, then arms",
         [](Clock&, std::unique_ptr<Timer>& t) {
             // The timer is not armed while its action runs, so this cancel finds nothing to
             // remove and must not hinder the arming that follows.
             t->cancel();
             t->arm(60);
         },
         "tet", NEVER},
        {"destroys itself", [](Clock&, std::unique_ptr<Timer>& t) { t.reset(); }, "te", NEVER},
        {"runs the clock on: the event due runs inside, the timer is gone",
         [](Clock& c, std::unique_ptr<Timer>&) { c.advanceTo(60); }, "te", NEVER},
        {"arms itself, then runs the clock on past it",
         [](Clock& c, std::unique_ptr<Timer>& t) {
             // The nested advance passes both the event at 50 and this new deadline, so the
             // timer's action runs a second time inside its first: t, e, t.
             t->arm(55);
             c.advanceTo(60);
         },
         "tet", NEVER},
    };
    for (const Case& k : cases) {
        Clock clock;
        std::string order;
        std::unique_ptr<Timer> timer;
        int runs = 0;
        timer = std::make_unique<Timer>(clock, [&] {
            order += 't';
            EXPECT_FALSE(timer->armed()) << k.name;
            // Only the first run acts; otherwise a case that arms at 50 would re-arm at the same
            // instant for ever. The call comes last because act may have destroyed the timer.
            if (runs++ == 0) k.act(clock, timer);
        });
        timer->arm(50);
        clock.schedule(50, [&order] { order += 'e'; });
        clock.advanceTo(100);
        EXPECT_EQ(order, k.order) << k.name;
        EXPECT_EQ(clock.nextDeadline(), k.next) << k.name;
        if (timer) {
            // The event has run by now, so any deadline left can only be the timer's own.
            EXPECT_EQ(timer->armed(), k.next != NEVER) << k.name;
        }
    }
}

// A timer whose action throws has left the queue; the clock carries on with the rest.
TEST(ClockTimer, ATimerWhoseActionThrowsIsNoLongerArmed) {
    Clock clock;
    Timer timer(clock, [] { throw std::runtime_error("stop"); });
    int later = 0;
    timer.arm(10);
    clock.schedule(20, [&] { ++later; });
    EXPECT_THROW(clock.advanceTo(100), std::runtime_error);
    EXPECT_FALSE(timer.armed());
    EXPECT_EQ(clock.nextDeadline(), 20);
    // The exception came out of advanceTo with the event at 20 still queued; calling it again
    // carries on from there.
    clock.advanceTo(100);
    EXPECT_EQ(later, 1);
    timer.arm(150);
    EXPECT_TRUE(timer.armed());
    EXPECT_EQ(clock.nextDeadline(), 150);
}

// Many timers and events at once, moved and cancelled at random: they run in the order of a
// plain sorted list of (deadline, order of the last scheduling).
TEST(ClockTimer, AgreesWithASortedListUnderRandomMoves) {
    Clock clock;
    constexpr int TIMERS = 40;
    std::vector<std::pair<Nanos, int>> ran;
    std::vector<std::unique_ptr<Timer>> timers;
    for (int i = 0; i < TIMERS; ++i) {
        timers.push_back(std::make_unique<Timer>(
            clock, [&ran, &clock, i] { ran.emplace_back(clock.now(), i); }));
    }
    struct Expected {
        Nanos deadline;
        int order;
        int who;
    };
    // One entry per timer, overwritten by each arm and set to NEVER by a cancel, so it holds just
    // the last state.
    std::vector<Expected> live(TIMERS, Expected{NEVER, 0, 0});
    uint32_t seed = 12345;
    // The fixed seed makes every run repeat the same moves. The result is bits 16 to 30, as the
    // low bits of such a generator repeat after short periods.
    auto next = [&] { return seed = seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF; };
    int order = 0;
    // The clock stays at 0 throughout these moves, so no deadline from 0 to 49 is in the past when
    // armed.
    for (int step = 0; step < 2000; ++step) {
        const int i = static_cast<int>(next() % TIMERS);
        if (next() % 4 == 0) {
            timers[i]->cancel();
            live[i].deadline = NEVER;
        } else {
            const Nanos at = static_cast<Nanos>(next() % 50);  // many equal deadlines
            timers[i]->arm(at);
            live[i] = Expected{at, order++, i};
        }
    }
    std::vector<Expected> expected;
    for (const Expected& e : live) {
        if (e.deadline != NEVER) expected.push_back(e);
    }
    // Every arm took a new order number, so no two entries compare equal and std::sort need not be
    // stable.
    std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) {
        return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
    });
    clock.advanceTo(100);
    ASSERT_EQ(ran.size(), expected.size());
    for (std::size_t k = 0; k < ran.size(); ++k) {
        EXPECT_EQ(ran[k].first, expected[k].deadline) << k;
        EXPECT_EQ(ran[k].second, expected[k].who) << k;
    }
}

// An event whose action schedules another and cancels its own (stale) handle: the new event
// is not touched, and a throwing action leaves the clock consistent.
TEST(Clock, AnEventsOwnHandleIsStaleWhileItRunsAndAThrowLeavesTheQueueWhole) {
    Clock clock;
    EventId first;
    EventId second;
    int secondRan = 0;
    first = clock.schedule(10, [&] {
        second = clock.schedule(20, [&] { ++secondRan; });
        EXPECT_FALSE(clock.pending(first));
        // first still holds the handle of the event now running. If second has taken over its
        // slot, a cancel that went by the slot alone would remove second.
        clock.cancel(first);
        EXPECT_TRUE(clock.pending(second));
    });
    clock.schedule(15, [] { throw std::runtime_error("stop"); });
    EXPECT_THROW(clock.advanceTo(100), std::runtime_error);
    // The clock stays at the deadline of the event that threw, not at the target, so the event at
    // 20 is still ahead.
    EXPECT_EQ(clock.now(), 15);
    EXPECT_EQ(clock.nextDeadline(), 20);
    clock.advanceTo(100);
    EXPECT_EQ(secondRan, 1);
    EXPECT_EQ(clock.nextDeadline(), NEVER);
}

TEST(ClockTimer, ATimerThatOutlivesItsClockIsDisarmed) {
    auto clock = std::make_unique<Clock>();
    Timer timer(*clock, [] {});
    timer.arm(10);
    EXPECT_TRUE(timer.armed());
    // The clock goes while the timer is still armed. Both armed() and the timer's destructor run
    // after this, so neither may rely on the clock.
    clock.reset();
    EXPECT_FALSE(timer.armed());
}

}  // namespace
}  // namespace pc
