// The game port adapter: one-shot lengths, the 558's refusal to restart a running one-shot,
// unplugged axes, the buttons, an empty slot, and the BIOS joystick service on top of it.
#include "platform/devices/game_port.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/machine/bios.h"
#include "platform/machine/game_port_card.h"
#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

// --- The device alone, on a clock of its own.

class GamePortDeviceTest : public ::testing::Test {
  protected:
    bool running(int axis) { return port.ioRead(0) & (1u << axis); }
    Clock clock;
    GamePort port{clock};
};

struct OneShotCase {
    uint32_t ohms;
    Nanos length;
};

class OneShotLengthTest : public GamePortDeviceTest,
                          public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(OneShotLengthTest, RunsItsLengthAndThenEnds) {
    const auto [ohms, length] = GetParam();
    for (int axis = 0; axis < GamePort::AXES; ++axis) port.setAxis(axis, ohms);
    EXPECT_EQ(port.ioRead(0) & GamePort::AXIS_BITS, 0);  // nothing fired yet
    clock.advanceTo(1000);
    port.ioWrite(0, 0x00);
    EXPECT_EQ(port.ioRead(0) & GamePort::AXIS_BITS, GamePort::AXIS_BITS);
    clock.advanceTo(1000 + length - 1);
    EXPECT_EQ(port.ioRead(0) & GamePort::AXIS_BITS, GamePort::AXIS_BITS);
    clock.advanceTo(1000 + length);
    EXPECT_EQ(port.ioRead(0) & GamePort::AXIS_BITS, 0);
}

INSTANTIATE_TEST_SUITE_P(Travel, OneShotLengthTest,
                         ::testing::Values(OneShotCase{0, 24200}, OneShotCase{50000, 574200},
                                           OneShotCase{100000, 1124200}));

TEST_F(GamePortDeviceTest, AResistanceBeyondTheTravelStretchesTheOneShot) {
    port.setAxis(0, 2700000);  // 29.7 ms
    port.ioWrite(0, 0);
    clock.advanceTo(29724199);
    EXPECT_TRUE(running(0));
    clock.advanceTo(29724200);
    EXPECT_FALSE(running(0));
}

TEST_F(GamePortDeviceTest, AWriteDoesNotRestartARunningOneShot) {
    port.setAxis(0, 0);       // 24.2 us
    port.setAxis(1, 100000);  // 1124.2 us
    port.ioWrite(0, 0);
    clock.advanceTo(30 * USEC);  // axis 0 has ended, axis 1 runs
    port.ioWrite(0, 0);          // fires axis 0 again, leaves axis 1 alone
    clock.advanceTo(1124199);
    EXPECT_TRUE(running(1));
    clock.advanceTo(1124200);
    EXPECT_FALSE(running(1));  // ended at its first firing's deadline, not 30 us later
    EXPECT_FALSE(running(0));
    port.ioWrite(0, 0);  // ended: fires again
    EXPECT_TRUE(running(1));
}

TEST_F(GamePortDeviceTest, AnUnpluggedAxisRunsUntilAStickIsPluggedIn) {
    port.setAxis(0, 50000);
    port.ioWrite(0, 0);
    EXPECT_TRUE(running(0));
    EXPECT_TRUE(running(1));  // nothing plugged into A-Y
    clock.advanceTo(10 * SEC);
    EXPECT_FALSE(running(0));
    EXPECT_TRUE(running(1));
    port.setAxis(1, 0);
    EXPECT_FALSE(running(1));  // plugging in ends it
    port.ioWrite(0, 0);        // and the next write fires it normally
    EXPECT_TRUE(running(1));
    clock.advanceBy(GamePort::oneShotLength(0));
    EXPECT_FALSE(running(1));
}

TEST_F(GamePortDeviceTest, UnpluggingDuringAOneShotLeavesItRunning) {
    port.setAxis(2, 50000);
    port.ioWrite(0, 0);
    clock.advanceTo(100 * USEC);
    port.unplugAxis(2);
    clock.advanceTo(10 * SEC);
    EXPECT_TRUE(running(2));
    // Unplugged after its one-shot ended: nothing runs until the next write.
    port.setAxis(3, 0);
    port.ioWrite(0, 0);
    clock.advanceTo(11 * SEC);
    port.unplugAxis(3);
    EXPECT_FALSE(running(3));
    port.ioWrite(0, 0);
    EXPECT_TRUE(running(3));
}

TEST_F(GamePortDeviceTest, ButtonsReadZeroWhilePressed) {
    EXPECT_EQ(port.ioRead(0), 0xF0);
    port.setButton(0, true);
    EXPECT_EQ(port.ioRead(0), 0xE0);
    port.setButton(3, true);
    EXPECT_EQ(port.ioRead(0), 0x60);
    port.setButton(0, false);
    EXPECT_EQ(port.ioRead(0), 0x70);
}

// --- On the machine.

class GamePortTest : public test::MachineTest {
  protected:
    GamePortTest() : port(plugGamePort(machine())) {
        for (int axis = 0; axis < GamePort::AXES; ++axis) port.setAxis(axis, GamePort::CENTER_OHMS);
    }
    // A counting loop: reads after one firing up to the first that shows `bit` at 0.
    static unsigned count(uint8_t bit, unsigned limit = 65536) {
        outb(GAME_PORT, 0);
        for (unsigned n = 1; n <= limit; ++n) {
            if ((inb(GAME_PORT) & bit) == 0) return n;
        }
        return 0;
    }
    GamePort& port;
};

// The value a read shows is kept until the next one-shot end: every read, also one right
// after a change that comes between two ends, shows the port as it is at that moment.
TEST_F(GamePortDeviceTest, EachReadShowsThePortAsItIsThen) {
    // Axes 0-3 with 0, 1000, 2000 and 3000 ohms: one-shots of 24.2, 35.2, 46.2 and 57.2 us.
    auto ohms = [](int axis) { return static_cast<uint32_t>(axis) * 1000; };
    auto ends = [&](int axis) { return GamePort::oneShotLength(ohms(axis)); };
    for (int axis = 0; axis < GamePort::AXES; ++axis) port.setAxis(axis, ohms(axis));
    const Nanos fired = 1000;
    clock.advanceTo(fired);
    EXPECT_EQ(port.ioRead(0) & GamePort::AXIS_BITS, 0);  // read before the write: kept
    port.ioWrite(0, 0);
    struct Step {
        const char* what;
        Nanos at;  // after the write
        std::function<void()> change;
        uint8_t expected;
    };
    const Step steps[] = {
        {"all four running", 0, nullptr, 0xFF},
        {"a nanosecond before axis 0 ends", ends(0) - 1, nullptr, 0xFF},
        {"the moment axis 0 ends", ends(0), nullptr, 0xFE},
        {"a button pressed between two ends", ends(0) + 5, [&] { port.setButton(1, true); }, 0xDE},
        {"axis 2 unplugged while it runs: runs on", ends(1) - 1, [&] { port.unplugAxis(2); }, 0xDE},
        {"the moment axis 1 ends", ends(1), nullptr, 0xDC},
        {"the moment axis 3 ends; axis 2 never does", ends(3), nullptr, 0xD4},
        {"axis 2 plugged in again: ends at once", ends(3) + 1, [&] { port.setAxis(2, ohms(2)); },
         0xD0},
        {"a write fires all four again", ends(3) + 2, [&] { port.ioWrite(0, 0); }, 0xDF},
        {"the button released", ends(3) + 3, [&] { port.setButton(1, false); }, 0xFF},
    };
    for (const Step& step : steps) {
        clock.advanceTo(fired + step.at);
        if (step.change) step.change();
        EXPECT_EQ(port.ioRead(0), step.expected) << step.what;
        EXPECT_EQ(port.ioRead(0), step.expected) << step.what << " (read again)";
    }
}

TEST(GamePortSlotTest, AnEmptySlotReadsAsAFloatingBus) {
    Machine machine;
    outb(GAME_PORT, 0);
    EXPECT_EQ(inb(GAME_PORT), 0xFF);
    EXPECT_EQ(peekw(BDA_SEG, bios::BDA_EQUIPMENT) & bios::EQUIP_GAME_PORT, 0);
}

TEST_F(GamePortTest, TheCardIsInTheEquipmentWord) {
    EXPECT_NE(peekw(BDA_SEG, bios::BDA_EQUIPMENT) & bios::EQUIP_GAME_PORT, 0);
}

TEST_F(GamePortTest, CountsComeFromTheCostOfEachRead) {
    port.setAxis(0, 0);
    port.setAxis(2, 100000);
    // Each count waits until the last firing's one-shots have ended; a write would not
    // restart them.
    EXPECT_EQ(count(0x01), 25u);
    machine().idleFor(2 * MSEC);
    EXPECT_EQ(count(0x02), 575u);
    machine().idleFor(2 * MSEC);
    EXPECT_EQ(count(0x04), 1125u);
}

// A loop that reads an axis that never ends changes nothing it can see, but it is a count,
// not a wait: the machine may not skip it forward.
TEST_F(GamePortTest, ReadsAreNeverSkippedForward) {
    port.unplugAxis(0);
    const Nanos start = now();
    EXPECT_EQ(count(0x01, 30000), 0u);
    EXPECT_EQ(now() - start, 30001 * machine().options().portCost);
}

// --- The BIOS joystick service.

Regs joystick(uint16_t subfunction) {
    Regs regs;
    regs.ax = static_cast<uint16_t>(SYS_FN_JOYSTICK << 8);
    regs.dx = subfunction;
    regs.flags = FLAG_CARRY;
    callInterrupt(VEC_SYSTEM, regs);
    return regs;
}

struct UnitsCase {
    uint32_t ohms;
    uint16_t units;
};

class BiosJoystickUnitsTest : public GamePortTest,
                              public ::testing::WithParamInterface<UnitsCase> {};

TEST_P(BiosJoystickUnitsTest, PositionsInTheBiosUnits) {
    for (int axis = 0; axis < GamePort::AXES; ++axis) port.setAxis(axis, GetParam().ohms);
    const Regs regs = joystick(SYS_JOY_POSITIONS);
    EXPECT_FALSE(regs.carry());
    EXPECT_EQ(regs.ax, GetParam().units);
    EXPECT_EQ(regs.bx, GetParam().units);
    EXPECT_EQ(regs.cx, GetParam().units);
    EXPECT_EQ(regs.dx, GetParam().units);
}

// Travel 0-100 kOhm: 4 ... 161 around 82, more than 72 units each side, so the test program's
// "Bios" view (x 14, clamped at 1000) reaches its ends just before the stick does.
INSTANTIATE_TEST_SUITE_P(Travel, BiosJoystickUnitsTest,
                         ::testing::Values(UnitsCase{0, 4}, UnitsCase{25000, 43},
                                           UnitsCase{50000, 82}, UnitsCase{75000, 121},
                                           UnitsCase{100000, 161}));
// Beyond the travel, up to the most a host stick's range may set: still counted, never 0.
INSTANTIATE_TEST_SUITE_P(Range, BiosJoystickUnitsTest,
                         ::testing::Values(UnitsCase{380000, 601},
                                           UnitsCase{bios::JOY_LONGEST_OHMS, 1575}));

// After the service has counted an axis of the longest resistance, no one-shot is left
// running: the next reader's firing starts a fresh one and counts it whole.
TEST_F(GamePortTest, BiosServiceLeavesNoOneShotRunning) {
    for (int axis = 0; axis < GamePort::AXES; ++axis) port.setAxis(axis, bios::JOY_LONGEST_OHMS);
    joystick(SYS_JOY_POSITIONS);
    EXPECT_EQ(inb(GAME_PORT) & GamePort::AXIS_BITS, 0);
}

TEST_F(GamePortTest, BiosServiceTakesTheTimeOfItsCount) {
    port.setAxis(0, 0);
    port.setAxis(1, 100000);
    port.setAxis(2, 0);
    port.setAxis(3, 0);
    Nanos start = now();
    Regs regs = joystick(SYS_JOY_POSITIONS);
    const Nanos longest = now() - start;
    EXPECT_EQ(regs.bx, 161);
    EXPECT_GE(longest, GamePort::oneShotLength(100000));
    EXPECT_LT(longest, GamePort::oneShotLength(100000) + 10 * USEC);

    port.unplugAxis(3);
    start = now();
    regs = joystick(SYS_JOY_POSITIONS);
    EXPECT_EQ(regs.ax, 4);
    EXPECT_EQ(regs.dx, 0);  // absent: gave up after its bounded wait
    const Nanos gaveUp = now() - start;
    EXPECT_GE(gaveUp, bios::JOY_TIMEOUT_READS * machine().options().portCost);
    EXPECT_LT(gaveUp, (bios::JOY_TIMEOUT_READS + 10) * machine().options().portCost);
}

TEST_F(GamePortTest, BiosServiceReadsTheSwitches) {
    port.setButton(1, true);
    port.setButton(2, true);
    Regs regs = joystick(SYS_JOY_BUTTONS);
    EXPECT_FALSE(regs.carry());
    EXPECT_EQ(regs.al(), 0x90);
    port.setButton(1, false);
    port.setButton(2, false);
    regs = joystick(SYS_JOY_BUTTONS);
    EXPECT_EQ(regs.al(), 0xF0);
}

TEST_F(GamePortTest, BiosServiceRefusesAnUnknownSubfunction) {
    const Regs regs = joystick(2);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(regs.ah(), SYS_UNSUPPORTED);
}

// The count runs with interrupts disabled; the clock tick that falls inside it is delivered
// once the service returns.
TEST_F(GamePortTest, BiosServiceKeepsTheClockTickForAfterwards) {
    for (int axis = 0; axis < GamePort::AXES; ++axis) port.unplugAxis(axis);
    const Nanos tick = pitCountsToNanos(65536);
    machine().idleUntil(tick - 1 * MSEC);  // the tick falls 1 ms into the 4 ms count
    ASSERT_EQ(ticks(), 0u);
    joystick(SYS_JOY_POSITIONS);
    EXPECT_EQ(ticks(), 1u);
}

}  // namespace
}  // namespace pc
