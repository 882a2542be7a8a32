// The machine's sense of time: instruction boundaries, idle loops skipped to the next event,
// real-time pacing, host wake-ups, faults and the test time limit.
#include "platform/machine/machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

constexpr Nanos BIOS_TICK = pitCountsToNanos(65536);

using MachineTimeTest = test::MachineTest;

TEST_F(MachineTimeTest, PollingTheTickCountSkipsToEachTick) {
    const uint32_t start = peekd(BDA_SEG, BDA_TICKS);
    long polls = 0;
    while (peekd(BDA_SEG, BDA_TICKS) - start < 540) ++polls;
    // The wait ends right after the 540th tick, and took far fewer polls than 100 ns each.
    EXPECT_GE(now(), 540 * BIOS_TICK);
    EXPECT_LT(now(), 540 * BIOS_TICK + 100 * USEC);
    EXPECT_LT(polls, 540L * 1000);
}

TEST_F(MachineTimeTest, CallsThatChangeSomethingAreNeverSkipped) {
    const Nanos t0 = now();
    for (int i = 0; i < 5000; ++i) outb(0x80, static_cast<uint8_t>(i));
    EXPECT_EQ(now() - t0, 5000 * USEC);
    const Nanos t1 = now();
    for (int i = 0; i < 5000; ++i) inb(0x201);  // no card answers: still a bus cycle each
    EXPECT_EQ(now() - t1, 5000 * USEC);
    const Nanos t2 = now();
    for (int i = 0; i < 5000; ++i) ioDelay();
    EXPECT_EQ(now() - t2, 5000 * USEC);
}

TEST_F(MachineTimeTest, DisabledInterruptsStillLetDevicesRunButDeliverNothing) {
    disable();
    const uint32_t start = ticks();
    const auto isr0 = machine().pic().isr();
    // Poll through several tick periods with interrupts off: the timer edges come and go,
    // but no handler runs, so the BIOS count cannot move.
    while (now() < 5 * BIOS_TICK) peekd(BDA_SEG, BDA_TICKS);
    EXPECT_EQ(ticks(), start);
    EXPECT_EQ(machine().pic().isr(), isr0);
    enable();  // the last edge is still being held high: taken at once
    EXPECT_EQ(ticks(), start + 1);
    machine().idleFor(BIOS_TICK);
    EXPECT_EQ(ticks(), start + 2);
}

// A program's busy section with interrupts disabled: bus cycles, none of them skipped.
void busyWithInterruptsOff(Nanos until) {
    disable();
    while (Machine::current().now() < until) ioDelay();
    enable();
}

TEST_F(MachineTimeTest, ATickDuringA40msSectionWithInterruptsOffIsDeliveredWhenItEnds) {
    // The timer's output rises at the tick and falls half a period (27 ms) later: both
    // inside the section.
    machine().idleUntil(BIOS_TICK - 5 * MSEC);
    ASSERT_EQ(ticks(), 0u);
    disable();
    while (now() < BIOS_TICK + 35 * MSEC) ioDelay();
    EXPECT_EQ(ticks(), 0u) << "nothing is delivered while interrupts are disabled";
    enable();
    EXPECT_EQ(ticks(), 1u);
}

TEST_F(MachineTimeTest, SectionsWithInterruptsOffLoseNoTicks) {
    // 10 idle seconds, then 10 seconds of 40 ms with interrupts off and 1 ms on: the count
    // advances by as much in both.
    machine().idleUntil(10 * SEC);
    const uint32_t idleTicks = ticks();
    EXPECT_EQ(idleTicks, 182u);
    constexpr Nanos END = 20 * SEC;
    while (now() + 41 * MSEC <= END) {
        busyWithInterruptsOff(now() + 40 * MSEC);
        machine().idleFor(1 * MSEC);
    }
    machine().idleUntil(END);
    EXPECT_EQ(ticks() - idleTicks, idleTicks);
}

TEST_F(MachineTimeTest, UnmappedPortsFloatHigh) {
    EXPECT_EQ(inb(0x2F8), 0xFF);
}

TEST_F(MachineTimeTest, CallToAnAddressWithoutCodeIsAMachineFault) {
    EXPECT_DEATH(callIsr(FarPtr{0x1234, 0x5678}), "5678:1234, where there is no code");
}

TEST_F(MachineTimeTest, WaitingWithNothingScheduledIsAMachineFault) {
    machine().clearStop();
    disable();
    outb(PIT_MODE, 0x36);  // counter 0 stopped: nothing left that could ever happen
    EXPECT_DEATH(for (;;) peekb(BDA_SEG, BDA_TICKS), "nothing is scheduled");
}

TEST_F(MachineTimeTest, HandlerAddressesAreStablePerFunction) {
    auto a = isrAddress(+[] {});
    auto b = isrAddress(+[] { ioDelay(); });
    EXPECT_NE(a, b);
    EXPECT_EQ(isrAddress(+[] {}).segment, Machine::PROGRAM_CODE_SEG);
    EXPECT_NE(a.segment, 0);
}

TEST_F(MachineTimeTest, TimeLimitStopsAnEndlessProgram) {
    machine().stopAt(now() + 2 * SEC);
    EXPECT_THROW(for (;;) peekb(BDA_SEG, BDA_TICKS), MachineStopped);
    EXPECT_GE(now(), 2 * SEC);
    EXPECT_TRUE(machine().interruptFlag());
    EXPECT_EQ(machine().handlerDepth(), 0);
}

class RealTimeTest : public test::MachineTest {
  protected:
    RealTimeTest() : MachineTest(options()) {}
    static MachineOptions options() {
        poweredOnBefore = std::chrono::steady_clock::now();  // runs before the machine exists
        MachineOptions o;
        o.realtime = true;
        return o;
    }
    // Wall time since just before the machine was switched on: never less than its clock.
    static Nanos wallSincePowerOn() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - poweredOnBefore)
            .count();
    }
    static inline std::chrono::steady_clock::time_point poweredOnBefore;
};

TEST_F(RealTimeTest, VirtualClockNeverRunsAheadOfTheWallClock) {
    for (int i = 0; i < 20000; ++i) outb(0x80, 0);  // 20 ms of bus cycles
    EXPECT_GE(wallSincePowerOn(), now());
    const uint32_t t0 = peekd(BDA_SEG, BDA_TICKS);
    while (peekd(BDA_SEG, BDA_TICKS) - t0 < 2) {
    }
    EXPECT_GE(wallSincePowerOn(), now());
    EXPECT_GE(now(), 20 * MSEC + pitCountsToNanos(65536));
}

TEST_F(RealTimeTest, HostWorkPostedFromAnotherThreadWakesAnIdleMachine) {
    outb(PIT_MODE, 0x36);  // timer stopped: only the host can end this wait
    bool arrived = false;
    const Nanos v0 = now();
    std::thread peer([this, &arrived] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        machine().host().post([this, &arrived] {
            arrived = true;
            machine().clock().scheduleIn(0, [] {});
        });
    });
    while (!arrived) peekb(BDA_SEG, BDA_TICKS);
    peer.join();
    // The virtual clock followed the wall clock through the wait.
    EXPECT_GE(now() - v0, 20 * MSEC);
    EXPECT_LE(now(), wallSincePowerOn());
}

// --- Teardown: the libraries' static state goes with the machine.

struct ResetLog {
    int runs = 0;
    bool machineSeen = false;  // a machine was current while a reset ran
};
ResetLog resetLog;
int libraryState = 0;  // as a library's static would be
[[maybe_unused]] const bool registered = resetWithMachine([] {
    ++resetLog.runs;
    resetLog.machineSeen |= Machine::exists();
    libraryState = 0;
});

TEST(MachineTeardown, RunsEveryResetOnceWithNoMachineCurrent) {
    resetLog = ResetLog{};
    {
        Machine first;
        libraryState = 42;
        EXPECT_EQ(resetLog.runs, 0) << "nothing runs while the machine lives";
    }
    EXPECT_EQ(resetLog.runs, 1);
    EXPECT_FALSE(resetLog.machineSeen);
    EXPECT_EQ(libraryState, 0);
    Machine second;
    EXPECT_EQ(libraryState, 0) << "the next machine starts as a new program run";
}

}  // namespace
}  // namespace pc
