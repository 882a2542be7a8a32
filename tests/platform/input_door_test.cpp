// The input door: host input enters at the virtual time its wall time maps to, in order, never
// in the virtual past; posted work and watched descriptors go through it; and, on a real-time
// machine, input from another thread enters within a few milliseconds of its moment whatever
// the program does meanwhile.
#include "platform/machine/input_door.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

using WallClock = Pacer::WallClock;

MachineOptions realtime() {
    MachineOptions o;
    o.realtime = true;
    return o;
}

class InputDoorTest : public test::MachineTest {
  protected:
    InputDoorTest() : MachineTest(realtime()) {}
    InputDoor& door() { return machine().inputDoor(); }
    Pacer& pacer() { return machine().pacer(); }
    // Runs the clock as a headless test would: nothing here waits for the wall clock.
    void advanceTo(Nanos at) { machine().clock().advanceTo(at); }
};

TEST_F(InputDoorTest, InputEntersAtTheVirtualTimeItsWallTimeMapsTo) {
    std::vector<Nanos> entered;
    door().enter(pacer().wallAt(30 * MSEC), [&] { entered.push_back(now()); });
    EXPECT_TRUE(entered.empty());
    advanceTo(30 * MSEC - 1);
    EXPECT_TRUE(entered.empty());
    advanceTo(40 * MSEC);
    EXPECT_EQ(entered, std::vector<Nanos>{30 * MSEC});
}

// Input is taken in at the time it came or, if the clock is past it, at once: never in the
// past, and never ahead of input that came before it.
TEST_F(InputDoorTest, InputKeepsItsOrderAndNeverEntersInThePast) {
    struct Case {
        const char* what;
        std::vector<Nanos> came;      // wall times, on the virtual scale, in the order given
        std::vector<Nanos> expected;  // the times each enters, in the order they enter
    };
    const std::vector<Case> cases = {
        {"in order", {10 * MSEC, 20 * MSEC, 20 * MSEC}, {10 * MSEC, 20 * MSEC, 20 * MSEC}},
        {"a later stamp first", {30 * MSEC, 10 * MSEC}, {30 * MSEC, 30 * MSEC}},
        {"stamped before the clock's present", {-50 * MSEC, 5 * MSEC}, {0, 5 * MSEC}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        machine_.reset();
        machine_ = std::make_unique<Machine>(realtime());
        std::vector<std::pair<std::size_t, Nanos>> entered;
        for (std::size_t i = 0; i < c.came.size(); ++i) {
            door().enter(pacer().wallAt(c.came[i]), [&, i] { entered.emplace_back(i, now()); });
        }
        advanceTo(1 * SEC);
        ASSERT_EQ(entered.size(), c.expected.size());
        for (std::size_t i = 0; i < entered.size(); ++i) {
            EXPECT_EQ(entered[i].first, i);
            EXPECT_EQ(entered[i].second, c.expected[i]);
        }
    }
}

// Input stamped before the clock reached it and taken in while earlier input still waits for
// its time enters after that input, not at once.
TEST_F(InputDoorTest, LateInputWaitsBehindInputNotYetIn) {
    std::vector<int> order;
    door().enter(pacer().wallAt(20 * MSEC), [&] { order.push_back(1); });
    advanceTo(20 * MSEC - 1);
    door().enter(pacer().wallAt(0), [&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    advanceTo(20 * MSEC);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(HeadlessInputDoorTest, HeadlessInputEntersAtOnce) {
    Machine machine;
    machine.clock().advanceTo(5 * MSEC);
    Nanos entered = -1;
    machine.inputDoor().enter(WallClock::now() + std::chrono::seconds(10),
                              [&] { entered = machine.now(); });
    EXPECT_EQ(entered, 5 * MSEC);
}

// Work posted from another thread and a descriptor found ready are stamped when they come
// and enter at that moment, not when the machine takes them in.
TEST_F(InputDoorTest, PostedWorkAndReadyDescriptorsGoThroughTheDoor) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    Nanos posted = -1;
    Nanos read = -1;
    machine().host().watch(pipeFds[0], POLLIN, [&](short) {
        char c;
        ASSERT_EQ(::read(pipeFds[0], &c, 1), 1);
        read = now();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Nanos cameAbout = pacer().virtualAt(WallClock::now());
    std::thread([&] { machine().host().post([&] { posted = now(); }); }).join();
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    EXPECT_TRUE(machine().host().wait(0));
    EXPECT_TRUE(machine().host().runReady());
    // The clock is still at 0: both wait for their time, and the descriptor is not waited on
    // again meanwhile.
    EXPECT_EQ(posted, -1);
    EXPECT_EQ(read, -1);
    EXPECT_FALSE(machine().host().wait(0));
    advanceTo(1 * SEC);
    EXPECT_GE(posted, cameAbout);
    EXPECT_LT(posted, cameAbout + 10 * MSEC);
    EXPECT_GE(read, posted);
    EXPECT_LT(read, cameAbout + 10 * MSEC);
    machine().host().unwatch(pipeFds[0]);
    close(pipeFds[0]);
    close(pipeFds[1]);
}

// The whole path on a real-time machine: another thread posts input at random moments; the
// program, polling (idle, skipped forward) or busy, sees each within a few milliseconds of
// the virtual time its wall time maps to, whichever quantum the machine sleeps. Input posted
// without waking the machine (postLater) is taken in when its sleep ends, and still enters at
// its own moment, not at the end of the sleep.
class InputTimingTest : public InputDoorTest,
                        public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

TEST_P(InputTimingTest, InputFromAnotherThreadEntersAtItsMoment) {
    const auto [busy, later] = GetParam();
    constexpr int INPUTS = 40;
    constexpr Nanos TOLERANCE = 5 * MSEC;
    std::mutex mutex;
    // The virtual times each input's wall time maps to, just before and just after it was
    // posted (a loaded host may stall the thread between), and the time it entered.
    std::vector<std::pair<Nanos, Nanos>> stamped;
    std::vector<Nanos> entered;
    Nanos lost = 0;
    pacer().addRebaseListener([&](const Pacer::Rebase& r) { lost += r.lost; });
    std::atomic<bool> done{false};
    std::thread host([&] {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> gap(1, 150);
        for (int i = 0; i < INPUTS; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
            std::lock_guard lock(mutex);
            const Nanos before = pacer().virtualAt(WallClock::now());
            auto work = [&] { entered.push_back(now()); };
            if (later) {
                machine().host().postLater(work);
            } else {
                machine().host().post(work);
            }
            stamped.emplace_back(before, pacer().virtualAt(WallClock::now()));
        }
        done = true;
    });
    while (!done || entered.size() < INPUTS) {
        if (busy) {
            outb(0x80, 0);
        } else {
            peekd(BDA_SEG, BDA_TICKS);
        }
    }
    host.join();
    ASSERT_EQ(entered.size(), stamped.size());
    if (lost > 0) GTEST_SKIP() << "the host stalled the machine by " << lost / MSEC << " ms";
    for (int i = 0; i < INPUTS; ++i) {
        EXPECT_GE(entered[i], stamped[i].first - TOLERANCE) << i;
        EXPECT_LE(entered[i], stamped[i].second + TOLERANCE) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(IdleOrBusy, InputTimingTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "Busy" : "Polling") +
                                    (std::get<1>(info.param) ? "PostedLater" : "Posted");
                         });

}  // namespace
}  // namespace pc
