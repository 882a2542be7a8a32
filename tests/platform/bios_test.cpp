// The BIOS clock: the tick count at 0040:006C, its midnight wrap, the int 1Ch hook, and the
// timer vector as the libraries take it over and give it back.
#include <gtest/gtest.h>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

constexpr Nanos BIOS_TICK = pitCountsToNanos(65536);

int userTicks = 0;
void countUserTick() {
    ++userTicks;
}

// The sound library's scheme: counter 0 runs 8 times as fast; the handler passes every 8th
// tick to the BIOS and acknowledges the other seven itself.
FarPtr oldTimer;
unsigned fastTicks = 0;
void fastTimer() {
    if ((++fastTicks & 7) == 0) {
        callIsr(oldTimer);
    } else {
        outb(PIC_CMD, PIC_EOI_SPECIFIC | 0);
    }
}

class BiosTest : public test::MachineTest {
  protected:
    BiosTest() {
        userTicks = 0;
        fastTicks = 0;
    }
};

TEST_F(BiosTest, TickCountAdvances18Point2TimesASecond) {
    machine().idleFor(100 * SEC);
    EXPECT_EQ(ticks(), 1820u);  // 100 s * 1193182 / 65536 = 1820.6
}

TEST_F(BiosTest, TickCountKeepsTimeWhenCounter0RunsEightTimesFaster) {
    oldTimer = getVector(VEC_TIMER);
    setVector(VEC_TIMER, isrAddress(fastTimer));
    disable();
    outb(PIT_MODE, 0x36);
    outb(PIT_CH0, 0x00);
    outb(PIT_CH0, 0x20);
    enable();
    const uint32_t start = ticks();
    machine().idleFor(100 * SEC);
    EXPECT_NEAR(static_cast<double>(ticks() - start), 1820.6, 1.0);
    EXPECT_NEAR(static_cast<double>(fastTicks), 8 * 1820.6, 8.0);
}

TEST_F(BiosTest, Int1ChIsCalledOnEveryTickAndTheDefaultOnlyReturns) {
    machine().idleFor(10 * BIOS_TICK + 1);
    EXPECT_EQ(ticks(), 10u);  // the default int 1Ch did no harm
    const FarPtr old = getVector(VEC_USER_TICK);
    setVector(VEC_USER_TICK, isrAddress(countUserTick));
    machine().idleFor(5 * BIOS_TICK);
    EXPECT_EQ(userTicks, 5);
    EXPECT_EQ(ticks(), 15u);
    setVector(VEC_USER_TICK, old);
    machine().idleFor(5 * BIOS_TICK);
    EXPECT_EQ(userTicks, 5);
}

TEST_F(BiosTest, TimerVectorSavedAndRestoredUnchangedKeepsTheClockRunning) {
    const FarPtr bios = getVector(VEC_TIMER);
    EXPECT_NE(bios.segment, 0);
    setVector(VEC_TIMER, isrAddress(fastTimer));
    EXPECT_EQ(getVector(VEC_TIMER), isrAddress(fastTimer));
    EXPECT_EQ(peekw(0, VEC_TIMER * 4 + 2), isrAddress(fastTimer).segment);  // in the table itself
    setVector(VEC_TIMER, bios);
    EXPECT_EQ(getVector(VEC_TIMER), bios);
    machine().idleFor(3 * BIOS_TICK + 1);
    EXPECT_EQ(ticks(), 3u);
}

class MidnightTest : public test::MachineTest {
  protected:
    MidnightTest() : MachineTest(options()) {}
    static MachineOptions options() {
        MachineOptions o;
        o.startTicks = Machine::TICKS_PER_DAY - 3;
        return o;
    }
};

TEST_F(MidnightTest, CountWrapsAtMidnightAndSetsTheFlag) {
    EXPECT_EQ(peekb(BDA_SEG, BDA_MIDNIGHT), 0);
    machine().idleFor(2 * BIOS_TICK + 1);
    EXPECT_EQ(peekd(BDA_SEG, BDA_TICKS), Machine::TICKS_PER_DAY - 1);
    EXPECT_EQ(peekb(BDA_SEG, BDA_MIDNIGHT), 0);
    machine().idleFor(3 * BIOS_TICK);
    EXPECT_EQ(peekd(BDA_SEG, BDA_TICKS), 2u);
    EXPECT_EQ(peekb(BDA_SEG, BDA_MIDNIGHT), 1);
}

// --- Int 15h, the system services, called with a register set.

class SystemServicesTest : public test::MachineTest,
                           public ::testing::WithParamInterface<uint8_t> {};

// A function this BIOS does not have answers carry set and AH = 86h; every other register,
// and AL, comes back as it went in. The joystick function answers the same on a machine
// without a game port.
TEST_P(SystemServicesTest, UnknownFunctionReturnsCarryAndAh86) {
    Regs regs;
    regs.ax = static_cast<uint16_t>(GetParam() << 8 | 0x5A);
    regs.bx = 0x1234;
    regs.cx = 0x5678;
    regs.dx = 1;
    regs.si = 0x9ABC;
    regs.di = 0xDEF0;
    regs.flags = 0;
    callInterrupt(VEC_SYSTEM, regs);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.ah(), SYS_UNSUPPORTED);
    EXPECT_EQ(regs.al(), 0x5A);
    EXPECT_EQ(regs.bx, 0x1234);
    EXPECT_EQ(regs.cx, 0x5678);
    EXPECT_EQ(regs.dx, 1);
    EXPECT_EQ(regs.si, 0x9ABC);
    EXPECT_EQ(regs.di, 0xDEF0);
}
INSTANTIATE_TEST_SUITE_P(Functions, SystemServicesTest,
                         ::testing::Values(0x00, 0x4F, 0x83, 0x86, 0x88, 0xC0, 0xFF,
                                           SYS_FN_JOYSTICK));

// The call behaves as INT: the service runs with interrupts disabled, and the caller's
// interrupt flag is back afterwards.
Regs seenByHook;
bool hookSawInterrupts = true;
void systemHook() {
    seenByHook = Machine::current().registers();
    hookSawInterrupts = interruptsEnabled();
    Machine::current().registers().bx = 0xBEEF;
    Machine::current().registers().setCarry(false);
}

TEST_F(BiosTest, RegisterCallReachesTheHandlerOnItsVectorAndReturnsItsRegisters) {
    setVector(VEC_SYSTEM, isrAddress(systemHook));
    Regs regs;
    regs.ax = 0x8400;
    regs.dx = 7;
    regs.flags = FLAG_CARRY;
    ASSERT_TRUE(interruptsEnabled());
    callInterrupt(VEC_SYSTEM, regs);
    EXPECT_EQ(seenByHook.ax, 0x8400);
    EXPECT_EQ(seenByHook.dx, 7);
    EXPECT_FALSE(hookSawInterrupts);
    EXPECT_TRUE(interruptsEnabled());
    EXPECT_EQ(regs.bx, 0xBEEF);
    EXPECT_FALSE(regs.carry());
    EXPECT_EQ(regs.dx, 7);
}

}  // namespace
}  // namespace pc
