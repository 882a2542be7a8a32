// Real-time pacing: the virtual-to-wall mapping, its re-basing when the machine falls far
// behind, the listeners that hear of it, and readers on other threads.
#include "platform/machine/pacing.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

using WallClock = std::chrono::steady_clock;

Nanos nanosBetween(WallClock::time_point a, WallClock::time_point b) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
}

class PacingTest : public test::MachineTest {
  protected:
    PacingTest() : MachineTest(realtime()) {}
    static MachineOptions realtime() {
        MachineOptions o;
        o.realtime = true;
        return o;
    }
    Pacer& pacer() { return machine().pacer(); }
    // Runs the program for `duration` of virtual time, polling the tick count as programs do
    // (an idle wait the machine skips), or busy with port writes (nothing skipped).
    void runFor(Nanos duration, bool busy = false) {
        const Nanos until = now() + duration;
        while (now() < until) {
            if (busy) {
                outb(0x80, 0);
            } else {
                peekd(BDA_SEG, BDA_TICKS);
            }
        }
    }
    // The host is stopped (as by a debugger or an overloaded host) for `duration`.
    static void hostStops(std::chrono::milliseconds duration) {
        std::this_thread::sleep_for(duration);
    }
};

TEST_F(PacingTest, MappingRoundTripsAndKeepsTheVirtualClockBehindTheWallClock) {
    ASSERT_TRUE(pacer().active());
    for (Nanos v : {Nanos{0}, Nanos{1 * USEC}, Nanos{123456789}, Nanos{3600 * SEC}}) {
        EXPECT_EQ(pacer().virtualAt(pacer().wallAt(v)), v);
    }
    runFor(50 * MSEC);
    const auto wall = WallClock::now();
    // Never ahead of the wall clock, and no further behind than a burst.
    EXPECT_LE(pacer().wallAt(now()), wall);
    EXPECT_LT(nanosBetween(pacer().wallAt(now()), wall), pacer().longestLag() + Pacer::MAX_LAG);
    EXPECT_EQ(pacer().wallAt(now() + 5 * MSEC) - pacer().wallAt(now()),
              std::chrono::milliseconds(5));
}

class RebaseTest : public PacingTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RebaseTest, FallingFarBehindGivesTheTimeUpAndTellsTheListeners) {
    const bool busy = GetParam();
    runFor(10 * MSEC, busy);
    std::vector<Pacer::Rebase> heard;
    std::vector<Pacer::Rebase> heardByRemoved;
    pacer().addRebaseListener([&](const Pacer::Rebase& r) { heard.push_back(r); });
    const auto removed =
        pacer().addRebaseListener([&](const Pacer::Rebase& r) { heardByRemoved.push_back(r); });
    pacer().removeRebaseListener(removed);

    const auto before = pacer().wallAt(0);
    const Nanos stoppedAt = now();
    hostStops(std::chrono::milliseconds(300));
    // Long enough to pass the wall clock the machine saw last (it may be a burst ahead).
    runFor(Pacer::LONG_QUANTUM + 10 * MSEC, busy);

    ASSERT_EQ(heard.size(), 1u);
    EXPECT_TRUE(heardByRemoved.empty());
    // The time given up is what the host was away, less nothing the machine could run.
    EXPECT_GE(heard[0].lost, 300 * MSEC - Pacer::MAX_LAG);
    EXPECT_LE(heard[0].lost, 300 * MSEC + 200 * MSEC);
    EXPECT_GE(heard[0].at, stoppedAt);
    EXPECT_LE(heard[0].at, now());
    // The mapping moved by exactly that, and the machine keeps pace again from there.
    EXPECT_EQ(nanosBetween(before, pacer().wallAt(0)), heard[0].lost);
    EXPECT_LE(pacer().wallAt(now()), WallClock::now());
    // The virtual clock did not race through the lost time.
    EXPECT_LT(now() - stoppedAt, 2 * Pacer::LONG_QUANTUM + 10 * MSEC + Pacer::MAX_LAG);
}

INSTANTIATE_TEST_SUITE_P(IdleOrBusy, RebaseTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Busy" : "Polling"; });

// The usual way a program falls behind: it is stopped (Ctrl-Z, a debugger) while it sleeps
// on the host, as an idle program nearly always does.
TEST_P(RebaseTest, AProgramStoppedInItsSleepGivesTheTimeUp) {
    const bool busy = GetParam();
    std::vector<Pacer::Rebase> heard;
    pacer().addRebaseListener([&](const Pacer::Rebase& r) { heard.push_back(r); });
    runFor(10 * MSEC, busy);
    const pid_t self = getpid();
    const pid_t stopper = fork();
    ASSERT_GE(stopper, 0);
    if (stopper == 0) {
        usleep(50 * 1000);
        kill(self, SIGSTOP);
        usleep(400 * 1000);
        kill(self, SIGCONT);
        _exit(0);
    }
    const Nanos v0 = now();
    runFor(800 * MSEC, busy);
    waitpid(stopper, nullptr, 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_GE(heard[0].lost, 400 * MSEC - Pacer::MAX_LAG - Pacer::LONG_QUANTUM);
    EXPECT_LE(heard[0].lost, 400 * MSEC + 100 * MSEC);
    EXPECT_GE(heard[0].at, v0);
    EXPECT_LE(pacer().wallAt(now()), WallClock::now());
}

TEST_F(PacingTest, SmallDelaysAreCaughtUpWithoutARebase) {
    int rebases = 0;
    pacer().addRebaseListener([&](const Pacer::Rebase&) { ++rebases; });
    const auto origin = pacer().wallAt(0);
    for (int i = 0; i < 5; ++i) {
        hostStops(std::chrono::milliseconds(20));
        runFor(5 * MSEC);
    }
    EXPECT_EQ(rebases, 0);
    EXPECT_EQ(pacer().wallAt(0), origin);
}

TEST_F(PacingTest, AListenerMayRemoveItselfWhileBeingCalled) {
    int calls = 0;
    Pacer::ListenerId self = 0;
    self = pacer().addRebaseListener([&](const Pacer::Rebase&) {
        ++calls;
        pacer().removeRebaseListener(self);
    });
    for (int i = 0; i < 2; ++i) {
        hostStops(std::chrono::milliseconds(200));
        runFor(Pacer::LONG_QUANTUM + 5 * MSEC);
    }
    EXPECT_EQ(calls, 1);
}

// An audio thread reads the mapping while the machine re-bases it: every reading is one of
// the mappings the machine announced, in order, and reading never holds the machine up.
TEST_F(PacingTest, AnotherThreadReadsTheMappingWhileItMoves) {
    std::mutex mutex;
    std::vector<WallClock::time_point> announced{pacer().wallAt(0)};
    pacer().addRebaseListener([&](const Pacer::Rebase&) {
        std::lock_guard lock(mutex);
        announced.push_back(pacer().wallAt(0));
    });
    std::atomic<bool> done{false};
    std::vector<WallClock::time_point> seen;
    std::thread reader([&] {
        while (!done.load()) {
            const auto w = pacer().wallAt(0);
            if (seen.empty() || seen.back() != w) seen.push_back(w);
            // A reader may also map the other way at any moment.
            (void)pacer().virtualAt(WallClock::now());
        }
    });
    for (int i = 0; i < 3; ++i) {
        hostStops(std::chrono::milliseconds(150));
        runFor(Pacer::LONG_QUANTUM + 5 * MSEC);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    reader.join();
    std::lock_guard lock(mutex);
    ASSERT_EQ(announced.size(), 4u);
    const std::set<WallClock::time_point> known(announced.begin(), announced.end());
    for (const auto& w : seen) EXPECT_TRUE(known.count(w)) << "a torn or unknown mapping";
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), announced.back());
}

TEST_F(PacingTest, TheQuantumIsShortOnlyWhileTheMachineTalksToTheHost) {
    // Nothing went out: input only, or idle: long bursts.
    EXPECT_EQ(pacer().quantum(), Pacer::LONG_QUANTUM);
    EXPECT_EQ(pacer().longestLag(), Pacer::IDLE_QUANTUM);
    pacer().noteOutput();
    EXPECT_EQ(pacer().quantum(), Pacer::QUANTUM);
    runFor(Pacer::OUTPUT_HOLD / 2);
    EXPECT_EQ(pacer().quantum(), Pacer::QUANTUM) << "a peer may still answer";
    runFor(Pacer::OUTPUT_HOLD);
    EXPECT_EQ(pacer().quantum(), Pacer::LONG_QUANTUM);
    // Live output keeps it short for as long as it plays.
    pacer().keepPrompt(true);
    pacer().keepPrompt(true);
    runFor(Pacer::OUTPUT_HOLD);
    EXPECT_EQ(pacer().quantum(), Pacer::QUANTUM);
    EXPECT_EQ(pacer().longestLag(), Pacer::QUANTUM);
    pacer().keepPrompt(false);
    EXPECT_EQ(pacer().quantum(), Pacer::QUANTUM);
    pacer().keepPrompt(false);
    EXPECT_EQ(pacer().quantum(), Pacer::LONG_QUANTUM);
}

// With nothing from or to the host for IDLE_AFTER the machine is idle and sleeps longer; host
// input (work posted by another thread, as a bridge posts the bytes it read) or output ends
// that at once.
TEST_F(PacingTest, AMachineWithNothingFromOrToTheHostSleepsLonger) {
    runFor(Pacer::IDLE_AFTER / 2);
    EXPECT_EQ(pacer().quantum(), Pacer::LONG_QUANTUM);
    runFor(Pacer::IDLE_AFTER / 2 + Pacer::IDLE_QUANTUM);
    EXPECT_EQ(pacer().quantum(), Pacer::IDLE_QUANTUM);
    EXPECT_EQ(pacer().longestLag(), Pacer::IDLE_QUANTUM);

    bool taken = false;
    std::thread([&] { machine().host().post([&] { taken = true; }); }).join();
    for (int i = 0; i < 1000 && !taken; ++i) runFor(1 * MSEC);
    ASSERT_TRUE(taken);
    runFor(1 * MSEC);
    EXPECT_EQ(pacer().quantum(), Pacer::LONG_QUANTUM) << "input came";

    runFor(Pacer::IDLE_AFTER + Pacer::IDLE_QUANTUM);
    EXPECT_EQ(pacer().quantum(), Pacer::IDLE_QUANTUM);
    pacer().noteOutput();
    EXPECT_EQ(pacer().quantum(), Pacer::QUANTUM);
    runFor(Pacer::OUTPUT_HOLD);
    EXPECT_EQ(pacer().quantum(), Pacer::LONG_QUANTUM) << "output went out";
}

// Something due on the wall clock (a presenter's frame) makes an appointment: the sleep ends
// at its moment, even within a long quantum, and the idle quantum gives way. Without one, an
// event is run in the burst after the quantum that follows it, that much late.
TEST_F(PacingTest, AnAppointmentEndsTheSleepOnTime) {
    runFor(Pacer::IDLE_AFTER + Pacer::IDLE_QUANTUM);
    ASSERT_EQ(pacer().quantum(), Pacer::IDLE_QUANTUM);
    EXPECT_FALSE(machine().host().hasWatches()) << "no descriptor or timer on the host";
    struct Case {
        bool appointed;
        Nanos quantum;  // the quantum the machine sleeps when the event falls due
    };
    for (const Case c : {Case{true, Pacer::IDLE_QUANTUM}, Case{false, Pacer::LONG_QUANTUM}}) {
        SCOPED_TRACE(c.appointed ? "appointed" : "not appointed");
        ASSERT_EQ(pacer().quantum(), c.quantum);
        // 30 ms ahead of the wall clock (the virtual clock may trail it by a quantum).
        const Nanos at = pacer().virtualAt(WallClock::now()) + 30 * MSEC;
        Nanos late = -1;
        EventId id = machine().clock().scheduleQuiet(
            at, [&] { late = nanosBetween(pacer().wallAt(at), WallClock::now()); });
        if (c.appointed) pacer().wakeBy(at);
        runFor(c.quantum + 100 * MSEC);
        ASSERT_GE(late, 0) << "the event ran";
        if (c.appointed) {
            EXPECT_LT(late, 15 * MSEC) << "on the wall clock, not a quantum later";
            EXPECT_EQ(pacer().quantum(), Pacer::LONG_QUANTUM) << "the idle quantum gave way";
        } else {
            EXPECT_GT(late, c.quantum / 2) << "the kept appointment is not used twice";
        }
        machine().clock().cancel(id);
    }
}

// Whatever the quantum, the machine never runs ahead of the wall clock and trails it by no
// more than the quantum and the time the host took to run it.
TEST_F(PacingTest, LongBurstsStillKeepPace) {
    const auto wall0 = WallClock::now();
    const Nanos v0 = now();
    runFor(300 * MSEC, true);
    const Nanos wall = nanosBetween(wall0, WallClock::now());
    EXPECT_LE(now() - v0, wall + 1 * MSEC);
    EXPECT_LE(pacer().wallAt(now()), WallClock::now());
    EXPECT_LT(nanosBetween(pacer().wallAt(now()), WallClock::now()),
              Pacer::LONG_QUANTUM + Pacer::MAX_LAG);
}

using HeadlessPacingTest = test::MachineTest;

TEST_F(HeadlessPacingTest, AHeadlessMachineNeverSleepsNorRebases) {
    Pacer& pacer = machine().pacer();
    EXPECT_FALSE(pacer.active());
    int rebases = 0;
    pacer.addRebaseListener([&](const Pacer::Rebase&) { ++rebases; });
    const auto origin = pacer.wallAt(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const auto wall0 = WallClock::now();
    const uint32_t t0 = peekd(BDA_SEG, BDA_TICKS);
    while (peekd(BDA_SEG, BDA_TICKS) - t0 < 182) {
    }
    // Ten virtual seconds took far less wall time, and nothing moved the mapping.
    EXPECT_LT(WallClock::now() - wall0, std::chrono::seconds(1));
    EXPECT_EQ(rebases, 0);
    EXPECT_EQ(pacer.wallAt(0), origin);
}

}  // namespace
}  // namespace pc
