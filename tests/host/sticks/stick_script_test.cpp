// Sticks played from scripts: the line format, its errors (named by file and line), and the
// player driving the game port in virtual time.
#include "platform/host/sticks/stick_script.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/machine/game_port_card.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

// One script covers the forms a line may take: leading spaces, a tab between fields, a trailing
// comment, a carriage return before the newline, and a last line with no newline.
TEST(StickScriptTest, ReadsLinesCommentsAndUnpluggedAxes) {
    std::vector<StickScriptLine> lines;
    const std::string text =
        "# a stick moving right\n"
        "\n"
        "0 50 50 0 0\n"
        "  120\t100 0.5 1 0   # pushed right, forward, fire\r\n"
        "250 - 50 0 1\n"
        "300 0 - 0 0";
    // An empty string means success. These two checks are ASSERTs because the ones below index
    // `lines` and would read past its end if a line were missing.
    ASSERT_EQ(parseStickScript(text, "a.stk", lines), "");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (StickScriptLine{0, 50000, 50000, false, false}));
    // Times go from milliseconds to Nanos and axes from kOhm to ohms, fractions included: X 100
    // becomes 100000 and Y 0.5 becomes 500.
    EXPECT_EQ(lines[1], (StickScriptLine{120 * MSEC, 100000, 500, true, false}));
    // A "-" gives an empty optional, which is not the same as the 0 in the next line: that axis is
    // plugged in and reads no resistance.
    EXPECT_EQ(lines[2], (StickScriptLine{250 * MSEC, std::nullopt, 50000, false, true}));
    EXPECT_EQ(lines[3], (StickScriptLine{300 * MSEC, 0, std::nullopt, false, false}));
}

// A script with one fault and the whole message expected for it, compared exactly, so changing the
// parser's wording means changing these cases too.
struct BadCase {
    const char* text;
    const char* message;
};

class StickScriptErrorTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(StickScriptErrorTest, ABadLineIsNamedByFileAndLine) {
    // Starts with one line already in the vector, so that a failed parse that cleared it or added
    // to it would change the size.
    std::vector<StickScriptLine> lines{StickScriptLine{}};
    EXPECT_EQ(parseStickScript(GetParam().text, "s.stk", lines), GetParam().message);
    EXPECT_EQ(lines.size(), 1u);  // untouched
}

INSTANTIATE_TEST_SUITE_P(
    Lines, StickScriptErrorTest,
    ::testing::Values(
        BadCase{"0 50 50 0\n", "s.stk:1: expected 5 fields \"MS X Y B1 B2\", found 4"},
        BadCase{"0 50 50 0 0 0\n", "s.stk:1: expected 5 fields \"MS X Y B1 B2\", found 6"},
        BadCase{"# c\n\n10 50 50 0 0\n5 50 50 0 0\n", "s.stk:4: MS must rise from line to line"},
        BadCase{"10 50 50 0 0\n10 50 50 0 0\n", "s.stk:2: MS must rise from line to line"},
        BadCase{"-1 50 50 0 0\n", "s.stk:1: MS must be a whole number of milliseconds, not \"-1\""},
        BadCase{"1.5 50 50 0 0\n",
                "s.stk:1: MS must be a whole number of milliseconds, not \"1.5\""},
        BadCase{"99999999999999999999 50 50 0 0\n",
                "s.stk:1: MS must be a whole number of milliseconds, not \"99999999999999999999\""},
        BadCase{"0 100.5 50 0 0\n",
                "s.stk:1: X must be 0 to 100 (kOhm) or - (nothing plugged), not \"100.5\""},
        BadCase{"0 50 -3 0 0\n",
                "s.stk:1: Y must be 0 to 100 (kOhm) or - (nothing plugged), not \"-3\""},
        BadCase{"0 50 nan 0 0\n",
                "s.stk:1: Y must be 0 to 100 (kOhm) or - (nothing plugged), not \"nan\""},
        BadCase{"0 50 50 2 0\n", "s.stk:1: B1 must be 0 (up) or 1 (pressed), not \"2\""},
        BadCase{"0 50 50 0 yes\n", "s.stk:1: B2 must be 0 (up) or 1 (pressed), not \"yes\""},
        BadCase{"0 5O 50 0 0\n",
                "s.stk:1: X must be 0 to 100 (kOhm) or - (nothing plugged), not \"5O\""}));

// What cannot be a script is refused by name, never played as an empty one (a stick centred
// for ever): a missing file and a directory alike.
TEST(StickScriptTest, AFileThatIsNoScriptIsNamed) {
    const test::TempDir dir("stick-script");
    std::vector<StickScriptLine> lines{StickScriptLine{}};
    EXPECT_EQ(loadStickScript("no-such-dir/none.stk", lines),
              "no-such-dir/none.stk: cannot be read");
    EXPECT_EQ(loadStickScript(dir.path().string(), lines),
              dir.path().string() + ": cannot be read (a directory)");
    EXPECT_EQ(lines.size(), 1u);  // untouched
}

// A script saved with a UTF-8 byte order mark reads as the same script without it.
TEST(StickScriptTest, AByteOrderMarkIsSkipped) {
    const test::TempDir dir("stick-script");
    const std::string path = (dir.path() / "bom.stk").string();
    // The literal is split after \xBF because a hex escape takes every hex digit that follows, and
    // would swallow the "10". The unnamed stream is destroyed at the end of the statement, so the
    // file is flushed and closed before it is loaded.
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF"
                                             "10 100 0 1 0\n";
    std::vector<StickScriptLine> lines;
    EXPECT_EQ(loadStickScript(path, lines), "");
    EXPECT_EQ(lines, (std::vector<StickScriptLine>{{10 * MSEC, 100000, 0, true, false}}));
}

class StickScriptPlayerTest : public test::MachineTest {
  protected:
    StickScriptPlayerTest() : port(plugGamePort(machine())) {}
    GamePort& port;
};

TEST_F(StickScriptPlayerTest, EachLineHoldsUntilTheNext) {
    std::vector<StickScriptLine> lines;
    ASSERT_EQ(parseStickScript("100 0 100 1 0\n200 - 25 0 1\n", "s", lines), "");
    // Stick 1 drives axes 2 and 3 and buttons 2 and 3 of the port; stick 0 would have the pairs
    // numbered 0 and 1.
    StickScriptPlayer player(machine(), port, 1, lines);
    // Before the first line: centred, buttons up. Stick A is not touched.
    EXPECT_EQ(port.axisOhms(2), GamePort::CENTER_OHMS);
    EXPECT_TRUE(port.axisPlugged(3));
    EXPECT_FALSE(port.axisPlugged(0));
    // One nanosecond before the first line is due its button must still be up; at exactly 100 ms
    // the line applies.
    machine().idleUntil(100 * MSEC - 1);
    EXPECT_FALSE(port.buttonPressed(2));
    machine().idleUntil(100 * MSEC);
    EXPECT_EQ(port.axisOhms(2), 0u);
    EXPECT_EQ(port.axisOhms(3), 100000u);
    EXPECT_TRUE(port.buttonPressed(2));
    EXPECT_FALSE(port.buttonPressed(3));
    machine().idleUntil(200 * MSEC);
    // The "-" unplugs X alone; Y stays plugged in at 25 kOhm, and the buttons swap.
    EXPECT_FALSE(port.axisPlugged(2));
    EXPECT_EQ(port.axisOhms(3), 25000u);
    EXPECT_FALSE(port.buttonPressed(2));
    EXPECT_TRUE(port.buttonPressed(3));
    machine().idleFor(10 * SEC);  // the last line holds
    EXPECT_TRUE(port.buttonPressed(3));
}

TEST_F(StickScriptPlayerTest, AStoppedPlayerChangesNothingMore) {
    std::vector<StickScriptLine> lines;
    ASSERT_EQ(parseStickScript("100 0 0 1 1\n", "s", lines), "");
    { StickScriptPlayer player(machine(), port, 0, lines); }
    // The player is gone before its only line is due at 100 ms. Had that line still been played
    // during this second, axis 0 would read 0 ohms and button 0 would be down.
    machine().idleFor(1 * SEC);
    EXPECT_FALSE(port.buttonPressed(0));
    EXPECT_EQ(port.axisOhms(0), GamePort::CENTER_OHMS);
}

}  // namespace
}  // namespace pc::host
