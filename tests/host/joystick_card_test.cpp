// The game port card as a configuration builds it: its keys, the card present or absent,
// sticks from scripts (and a bad script stopping the start), and when host sticks are opened.
#include "platform/host/joystick_card.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "gameport/padix.h"
#include "platform/host/machine_setup.h"
#include "platform/host/sdl/owner_thread.h"
#include "platform/machine/bios.h"
#include "platform/pc.h"
#include "tests/support/headless_config.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

// Shorthand for the game port's part of a configuration, shared by the settings tests below; it
// returns a reference, so nothing is copied.
const GamePortSettings& port(const MachineConfig& c) {
    return c.part<GamePortSettings>();
}
// Index 0 is stick A (the joystick.a keys) and index 1 is stick B (joystick.b). The index is not
// checked here.
const StickSettings& stick(const MachineConfig& c, int s) {
    return port(c).sticks[s];
}
using Source = StickSettings::Source;
using pc::test::headless;

// Stick A is a host stick with device -1, meaning no particular device was named; a value such as
// host:2 stores 2 there instead. Stick B has no source until it is set.
TEST(GamePortConfigTest, Defaults) {
    const MachineConfig c = defaultConfig();
    EXPECT_TRUE(port(c).present);
    EXPECT_EQ(stick(c, 0).source, Source::Host);
    EXPECT_EQ(stick(c, 0).host.device, -1);
    EXPECT_EQ(stick(c, 1).source, Source::None);
    EXPECT_FALSE(stick(c, 0).host.invertX);
    EXPECT_EQ(stick(c, 0).host.deadZone, 0.0);
    EXPECT_EQ(stick(c, 0).host.lowOhms, 0u);
    EXPECT_EQ(stick(c, 0).host.highOhms, 100000u);
}

// A setting that must be accepted, with a predicate that looks at the configuration afterwards to
// see that the value landed in the right field.
struct GoodCase {
    std::string key;
    std::string value;
    std::function<bool(const MachineConfig&)> holds;
};

class GamePortGoodValueTest : public ::testing::TestWithParam<GoodCase> {};

// Starts from a fresh default configuration, so no case depends on another. An empty string from
// applySetting means the value was accepted; the ASSERT ends the case otherwise, before the
// predicate looks at a configuration that refused it.
TEST_P(GamePortGoodValueTest, IsStored) {
    MachineConfig c = defaultConfig();
    ASSERT_EQ(applySetting(c, GetParam().key, GetParam().value), "");
    EXPECT_TRUE(GetParam().holds(c));
}

// The values change form on the way in: a dead zone given in percent is kept as a fraction (15
// becomes 0.15), and a range given in kOhm is kept in ohms.
INSTANTIATE_TEST_SUITE_P(
    Keys, GamePortGoodValueTest,
    ::testing::Values(
        GoodCase{"gameport", "absent", [](auto& c) { return !port(c).present; }},
        GoodCase{"joystick.a", "none", [](auto& c) { return stick(c, 0).source == Source::None; }},
        GoodCase{"joystick.b", "host:2",
                 [](auto& c) {
                     return stick(c, 1).source == Source::Host && stick(c, 1).host.device == 2;
                 }},
        GoodCase{"joystick.a", "script:runs/a.stk",
                 [](auto& c) {
                     // The path is kept exactly as written after the script: prefix.
                     return stick(c, 0).source == Source::Script &&
                            stick(c, 0).script == "runs/a.stk";
                 }},
        GoodCase{"joystick.a.invert", "xy",
                 [](auto& c) { return stick(c, 0).host.invertX && stick(c, 0).host.invertY; }},
        GoodCase{"joystick.b.invert", "y",
                 [](auto& c) { return !stick(c, 1).host.invertX && stick(c, 1).host.invertY; }},
        GoodCase{"joystick.a.deadzone", "15",
                 [](auto& c) { return stick(c, 0).host.deadZone == 0.15; }},
        GoodCase{"joystick.b.range", "10-150", [](auto& c) {
                     // 10-150 in kOhm is 10 * 1000 = 10000 and 150 * 1000 = 150000 ohms.
                     return stick(c, 1).host.lowOhms == 10000 &&
                            stick(c, 1).host.highOhms == 150000;
                 }}));

struct BadCase {
    std::string key;
    std::string value;
    std::string message;
};

class GamePortBadValueTest : public ::testing::TestWithParam<BadCase> {};

// The whole message is compared: key, quoted value, reason, then the accepted forms. Rewording a
// message or adding a form to a key's list means changing the cases below too.
TEST_P(GamePortBadValueTest, IsRefusedNamingKeyAndValue) {
    MachineConfig c = defaultConfig();
    EXPECT_EQ(applySetting(c, GetParam().key, GetParam().value), GetParam().message);
}

// The cases include a word outside the list, a device that is not a number, an empty file name, a
// dead zone above the limit of 90, a range with its ends reversed and one whose upper end passes
// 1000.
INSTANTIATE_TEST_SUITE_P(
    Keys, GamePortBadValueTest,
    ::testing::Values(
        BadCase{"gameport", "yes",
                "gameport: bad value \"yes\": the card is present or absent (one of: present | "
                "absent)"},
        BadCase{"joystick.a", "usb",
                "joystick.a: bad value \"usb\": not a stick source (one of: "
                "host | host:N | script:FILE | none)"},
        BadCase{"joystick.a", "host:x",
                "joystick.a: bad value \"host:x\": host:N takes a number 0 "
                "... 255 (one of: host | host:N | script:FILE | none)"},
        BadCase{"joystick.b", "script:",
                "joystick.b: bad value \"script:\": script:FILE needs a "
                "file (one of: host | host:N | script:FILE | none)"},
        BadCase{"joystick.a.invert", "z",
                "joystick.a.invert: bad value \"z\": the axes to reverse are none, x, y or xy (one "
                "of: none | x | y | xy)"},
        BadCase{"joystick.a.deadzone", "95",
                "joystick.a.deadzone: bad value \"95\": a dead zone is 0 to 90 percent (one of: 0 "
                "... 90)"},
        BadCase{"joystick.a.range", "100-50",
                "joystick.a.range: bad value \"100-50\": a range is LOW-HIGH in kOhm, 0 <= LOW < "
                "HIGH <= 1000 (one of: LOW-HIGH (kOhm, 0 ... 1000))"},
        BadCase{"joystick.a.range", "0-2000",
                "joystick.a.range: bad value \"0-2000\": a range is LOW-HIGH in kOhm, 0 <= LOW < "
                "HIGH <= 1000 (one of: LOW-HIGH (kOhm, 0 ... 1000))"}));

// Each setting is valid alone, so applySetting accepts both; the clash shows when finishConfig
// looks at the two sticks together. The message blames stick B and names A as the holder.
TEST(GamePortConfigTest, TwoSticksOnOneHostDeviceAreRefused) {
    MachineConfig c = defaultConfig();
    ASSERT_EQ(applySetting(c, "joystick.a", "host:1"), "");
    ASSERT_EQ(applySetting(c, "joystick.b", "host:1"), "");
    EXPECT_EQ(finishConfig(c),
              "joystick.b: bad value \"host:1\": host joystick 1 is stick A's already");
}

TEST(GamePortConfigTest, HelpNamesTheKeysAndTheScriptFormat) {
    const std::string help = helpText("padixview");
    EXPECT_NE(help.find("  gameport = present | absent\n"), std::string::npos);
    EXPECT_NE(help.find("  joystick.a = host | host:N | script:FILE | none\n"), std::string::npos);
    EXPECT_NE(help.find("joystick.b.range"), std::string::npos);
    EXPECT_NE(help.find("\"MS X Y B1 B2\""), std::string::npos);
}

// --- The machine a configuration builds.

class GamePortSetupTest : public ::testing::Test {
  protected:
    // Runs after the test body, when the MachineSetup objects local to it are already gone, and
    // before the temporary directory member is destroyed.
    ~GamePortSetupTest() override { sdl::stop(); }
    // The stream is a temporary that is closed at the end of its statement, so the text is on disk
    // before the path is returned.
    std::string file(const std::string& name, const std::string& text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // Must stay declared above dir_, whose initializer reads its path; members are initialized in
    // declaration order.
    pc::test::TempDir tempDir_{"gameport"};
    std::string dir_ = tempDir_.path().string();
};

TEST_F(GamePortSetupTest, AnAbsentCardReadsAsAFloatingBusAndHasNoBiosService) {
    MachineSetup setup(headless({{"gameport", "absent"}}), nullptr);
    EXPECT_EQ(setup.host<GamePortHost>(), nullptr);
    // With no card to answer, the read gives 0xFF, all bits high, whatever was written.
    outb(GAME_PORT, 0);
    EXPECT_EQ(inb(GAME_PORT), 0xFF);
    Regs regs;
    // The function number goes in the high byte of AX and the subfunction in DX; the carry flag on
    // return reports that the call failed.
    regs.ax = SYS_FN_JOYSTICK << 8;
    regs.dx = SYS_JOY_POSITIONS;
    callInterrupt(VEC_SYSTEM, regs);
    EXPECT_TRUE(regs.carry());
    EXPECT_EQ(JoyInit(), 0);
}

// Script fields are MS X Y B1 B2. At time 0 stick A has X 0, Y 100 and button 1 down, so the axes
// read 25 and 1125 and the buttons 0x01. From 500 ms X is 100 and button 2 replaces button 1,
// giving 1125 and 0x02.
TEST_F(GamePortSetupTest, SticksPlayedFromScripts) {
    const std::string a = file("a.stk", "0 0 100 1 0\n500 100 0 0 1\n");
    const std::string b = file("b.stk", "# stick B unplugged\n0 - - 0 0\n");
    MachineSetup setup(headless({{"joystick.a", "script:" + a}, {"joystick.b", "script:" + b}}),
                       nullptr);
    ASSERT_NE(setup.host<GamePortHost>(), nullptr);
    EXPECT_EQ(setup.host<GamePortHost>()->hostSticks(), nullptr);
    setup.machine().idleFor(1 * MSEC);
    // Just the two low bits are set: stick B, with a dash for both axes in its script, counts as
    // unplugged and adds none.
    EXPECT_EQ(JoyInit(), 0x03);
    EXPECT_EQ(JoyReadRaw(0), 25);
    EXPECT_EQ(JoyReadRaw(1), 1125);
    EXPECT_EQ(JoyButtons() & 0x0F, 0x01);
    // An absolute machine time, unlike the idleFor above, so the time already spent does not shift
    // it. The line stamped 500 is in force at exactly 500 ms.
    setup.machine().idleUntil(500 * MSEC);
    EXPECT_EQ(JoyReadRaw(0), 1125);
    EXPECT_EQ(JoyButtons() & 0x0F, 0x02);
    JoyTerm();
}

// The comment line counts in the numbering: the short line is reported as 3, though it is the
// second with data.
TEST_F(GamePortSetupTest, ABadScriptLineStopsTheStartNamingFileAndLine) {
    const std::string a = file("a.stk", "0 50 50 0 0\n# fine so far\n100 50 50 0\n");
    try {
        MachineSetup setup(headless({{"joystick.a", "script:" + a}}), nullptr);
        // Reached when the constructor does not throw; without it a start that wrongly succeeds
        // would pass unnoticed.
        FAIL() << "the setup went on";
    } catch (const SetupError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "joystick.a: " + a + ":3: expected 5 fields \"MS X Y B1 B2\", found 4");
    }
    try {
        MachineSetup setup(headless({{"joystick.b", "script:" + dir_ + "/none.stk"}}), nullptr);
        FAIL() << "the setup went on";
    } catch (const SetupError& e) {
        // A file that cannot be opened has no line to name, so the message holds the key and path
        // alone.
        EXPECT_EQ(std::string(e.what()), "joystick.b: " + dir_ + "/none.stk: cannot be read");
    }
}

// The default host stick is opened only for a program that reads the sticks, or when asked.
TEST_F(GamePortSetupTest, HostSticksOnlyForAProgramThatReadsThem) {
    {
        // Stick A's source is host by default, yet nothing is opened, because the default
        // ProgramInfo does not say the program reads sticks. The blocks end each machine before
        // the next is built.
        MachineSetup setup(headless({}), nullptr);
        EXPECT_EQ(setup.host<GamePortHost>()->hostSticks(), nullptr);
    }
    {
        ProgramInfo sticks;
        sticks.sticks = true;
        MachineSetup setup(headless({}), nullptr, sticks);
        EXPECT_NE(setup.host<GamePortHost>()->hostSticks(), nullptr);
    }
    {
        // The value equals the default source, but writing it out counts as asking, even without
        // the sticks flag.
        MachineSetup setup(headless({{"joystick.a", "host"}}), nullptr);
        EXPECT_NE(setup.host<GamePortHost>()->hostSticks(), nullptr);
    }
}

// No joystick at all is one line, and the stick is simply absent.
TEST_F(GamePortSetupTest, NoHostJoystickIsOneWarning) {
    // Receives the setup's messages in place of a null stream. The expected text requires a host
    // on which no joystick is found.
    std::FILE* said = std::tmpfile();
    ProgramInfo sticks;
    sticks.sticks = true;
    {
        // One stick names device 7 and the other takes any, yet both must share a single warning.
        MachineSetup setup(headless({{"joystick.a", "host:7"}, {"joystick.b", "host"}}), said,
                           sticks);
        EXPECT_EQ(JoyInit(), 0);
    }
    // The stream was written last, so it has to be repositioned before it can be read. The machine
    // is gone by now, so a message from its shutdown would be caught as well.
    std::rewind(said);
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, said), nullptr);
    EXPECT_STREQ(line,
                 "joystick: no host joystick or gamepad found; sticks A and B stay unplugged "
                 "until one is plugged in\n");
    // A null result here is the end of the file, which proves that no second line was written.
    EXPECT_EQ(std::fgets(line, sizeof line, said), nullptr);
    std::fclose(said);
}

}  // namespace
}  // namespace pc::host
