// The game port adapter: one-shot lengths, the 558's refusal to restart a running one-shot,
// unplugged axes, the buttons, an empty slot, a polling loop taken in runs against the same
// loop read by read, and the BIOS joystick service on top of it.
#include "platform/devices/game_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string_view>
#include <utility>
#include <vector>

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

// --- A polling loop (inbWhileSet) against the same loop read by read.

// What one run of a polling loop left: its result, the clock, and every read of the port
// that the tick handler made meanwhile, with its time.
struct PollOutcome {
    uint32_t reads = 0;
    uint8_t value = 0;
    bool stopped = false;  // the machine's time limit fell inside the loop
    Nanos end = 0;
    uint32_t ticks = 0;
    std::vector<std::pair<Nanos, uint8_t>> tickReads;
    std::vector<Nanos> steps;  // what a recorder heard of the machine's steps
    friend bool operator==(const PollOutcome&, const PollOutcome&) = default;
};

struct StepRecorder : InputRecorder {
    void heard(Nanos, std::string_view, std::string_view, std::string_view) override {}
    void stepped(Nanos at) override { steps->push_back(at); }
    std::vector<Nanos>* steps = nullptr;
};
StepRecorder stepRecorder;

std::vector<std::pair<Nanos, uint8_t>>* tickReads = nullptr;
void TickReadsThePort() {
    tickReads->push_back({Machine::current().now(), inb(GAME_PORT)});
}
// A long handler: 50 reads, 50 us; an axis that ends meanwhile is seen by it first.
void TickWatchesThePort() {
    for (int i = 0; i < 50; ++i) TickReadsThePort();
}
void TickFiresThePort() {
    TickReadsThePort();
    outb(GAME_PORT, 0);
}

struct PollCase {
    const char* name;
    uint16_t port;
    uint8_t mask;
    uint32_t limit;
    // Sets the machine up before the loop (the port is fired just before it, interrupts
    // stay enabled unless this disables them).
    std::function<void(Machine&, GamePort*)> setUp;
};

void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

class PollLoopTest : public ::testing::TestWithParam<PollCase> {
  protected:
    static PollOutcome run(const PollCase& c, bool polled) {
        PollOutcome out;
        Machine machine;
        GamePort* port = c.port == GAME_PORT ? &plugGamePort(machine) : nullptr;
        for (int axis = 0; port && axis < GamePort::AXES; ++axis)
            port->setAxis(axis, GamePort::CENTER_OHMS);
        tickReads = &out.tickReads;
        stepRecorder.steps = &out.steps;
        machine.idleUntil(pitCountsToNanos(65536) - 300 * USEC);  // a tick 0.3 ms from now
        if (c.setUp) c.setUp(machine, port);
        outb(GAME_PORT, 0);
        try {
            if (polled) {
                const PortPoll poll = inbWhileSet(c.port, c.mask, c.limit);
                out.reads = poll.reads;
                out.value = poll.value;
            } else {
                for (uint32_t reads = 1; reads <= c.limit; ++reads) {
                    out.reads = reads;
                    out.value = inb(c.port);
                    if ((out.value & c.mask) == 0) break;
                }
            }
        } catch (const MachineStopped&) {
            out = PollOutcome{.stopped = true,
                              .tickReads = std::move(out.tickReads),
                              .steps = std::move(out.steps)};
        }
        machine.clearStop();
        machine.inputDoor().removeRecorder(&stepRecorder);
        out.end = machine.now();
        out.ticks = machine.biosTicks();
        tickReads = nullptr;
        return out;
    }
};

TEST_P(PollLoopTest, AnswersAsTheLoopOfReads) {
    const PollOutcome loop = run(GetParam(), false);
    const PollOutcome polled = run(GetParam(), true);
    EXPECT_EQ(polled.reads, loop.reads);
    EXPECT_EQ(polled.value, loop.value);
    EXPECT_EQ(polled.stopped, loop.stopped);
    EXPECT_EQ(polled.end, loop.end);
    EXPECT_EQ(polled.ticks, loop.ticks);
    EXPECT_EQ(polled.tickReads, loop.tickReads);
    EXPECT_EQ(polled.steps, loop.steps);
}

void OnTick(Isr handler) {
    setVector(VEC_USER_TICK, isrAddress(handler));
}

void At(Machine& machine, Nanos in, std::function<void()> change) {
    machine.clock().schedule(machine.now() + in, std::move(change));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PollLoopTest,
    ::testing::Values(
        PollCase{"a count at the centre", GAME_PORT, 0x01, 65536, nullptr},
        PollCase{"the settle wait of all four", GAME_PORT, 0x0F, 32767, nullptr},
        PollCase{"a limit of 0", GAME_PORT, 0x01, 0, nullptr},
        PollCase{"a limit of 1", GAME_PORT, 0x01, 1, nullptr},
        PollCase{"no bit to wait for", GAME_PORT, 0x00, 100, nullptr},
        PollCase{"an unplugged axis up to the limit", GAME_PORT, 0x01, 30000,
                 [](Machine&, GamePort* port) { port->unplugAxis(0); }},
        PollCase{"the limit one read before the end", GAME_PORT, 0x01, 574, nullptr},
        PollCase{"the limit at the read that ends it", GAME_PORT, 0x01, 575, nullptr},
        PollCase{"a tick inside, interrupts disabled", GAME_PORT, 0x01, 65536,
                 [](Machine&, GamePort*) {
                     OnTick(TickReadsThePort);
                     disable();
                 }},
        PollCase{"a tick inside whose handler reads the port", GAME_PORT, 0x02, 65536,
                 [](Machine&, GamePort* port) {
                     port->setAxis(0, 0);  // ended before the tick reads
                     port->setAxis(1, 100000);
                     OnTick(TickReadsThePort);
                 }},
        PollCase{"a tick inside whose handler sees the axis end", GAME_PORT, 0x01, 65536,
                 [](Machine&, GamePort* port) {
                     port->setAxis(0, 27000);  // ends about 20 us after the tick
                     OnTick(TickWatchesThePort);
                 }},
        PollCase{"a tick inside whose handler fires the port again", GAME_PORT, 0x0F, 65536,
                 [](Machine&, GamePort* port) {
                     port->setAxis(0, 0);
                     port->setAxis(3, 100000);
                     OnTick(TickFiresThePort);
                 }},
        PollCase{"a button pressed meanwhile", GAME_PORT, 0x01, 65536,
                 [](Machine& machine, GamePort* port) {
                     At(machine, 200 * USEC, [port] { port->setButton(2, true); });
                 }},
        PollCase{"the stick moved meanwhile (the next firing takes it)", GAME_PORT, 0x01, 65536,
                 [](Machine& machine, GamePort* port) {
                     At(machine, 200 * USEC, [port] { port->setAxis(0, 0); });
                 }},
        PollCase{"the axis unplugged meanwhile: runs on", GAME_PORT, 0x01, 40000,
                 [](Machine& machine, GamePort* port) {
                     At(machine, 200 * USEC, [port] { port->unplugAxis(0); });
                 }},
        PollCase{"an unplugged axis plugged in meanwhile: ends there", GAME_PORT, 0x01, 65536,
                 [](Machine& machine, GamePort* port) {
                     port->unplugAxis(0);
                     At(machine, 2 * MSEC + 333, [port] { port->setAxis(0, 0); });
                 }},
        PollCase{"the machine's time limit inside", GAME_PORT, 0x01, 65536,
                 [](Machine& machine, GamePort*) { machine.stopAt(machine.now() + 123456); }},
        PollCase{
            "a recorder listening hears each read's step", GAME_PORT, 0x01, 65536,
            [](Machine& machine, GamePort*) { machine.inputDoor().addRecorder(&stepRecorder); }},
        PollCase{"an empty slot: a floating bus", GAME_PORT, 0x01, 5000,
                 [](Machine& machine, GamePort*) { machine.bus().unmap(GAME_PORT, 1); }},
        // The interrupt mask register answers read by read (its reads are idle: the loop
        // is skipped forward from event to event as the loop of reads is).
        PollCase{"a register its device does not vouch for", PIC_MASK, 0x08, 200, nullptr}));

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

// The service's count taken in runs of like reads answers as read by read (a recorder that
// hears the machine's steps makes every read its own): the same units and the same end, to
// the nanosecond, with four different axes, an unplugged one and a tick inside the count.
TEST(BiosJoystickRunsTest, AnswersAsReadByRead) {
    struct Outcome {
        Regs regs;
        Nanos took;
        uint32_t ticks;
    };
    const auto count = [](bool readByRead) {
        Machine machine;
        GamePort& port = plugGamePort(machine);
        port.setAxis(0, 0);
        port.setAxis(1, 33333);
        port.setAxis(2, bios::JOY_LONGEST_OHMS);
        port.unplugAxis(3);
        StepRecorder recorder;
        std::vector<Nanos> steps;
        recorder.steps = &steps;
        if (readByRead) machine.inputDoor().addRecorder(&recorder);
        machine.idleUntil(pitCountsToNanos(65536) - 2 * MSEC);  // a tick 2 ms into the count
        const Nanos start = machine.now();
        const Regs regs = joystick(SYS_JOY_POSITIONS);
        Outcome out{regs, machine.now() - start, machine.biosTicks()};
        machine.inputDoor().removeRecorder(&recorder);
        return out;
    };
    const Outcome runs = count(false), reads = count(true);
    EXPECT_EQ(runs.regs.ax, reads.regs.ax);
    EXPECT_EQ(runs.regs.bx, reads.regs.bx);
    EXPECT_EQ(runs.regs.cx, reads.regs.cx);
    EXPECT_EQ(runs.regs.dx, 0);
    EXPECT_EQ(reads.regs.dx, 0);
    EXPECT_EQ(runs.took, reads.took);
    EXPECT_EQ(runs.ticks, 1u);
    EXPECT_EQ(reads.ticks, 1u);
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
