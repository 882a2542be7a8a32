// wiroterm's ANSI escape sequences, received from the line in ANSI mode.
#include <gtest/gtest.h>

#include "apps/wiroterm/wiroterm.h"
#include "tests/wiroterm/wiroterm_fixture.h"

namespace wiroterm_test {
namespace {

using pc::con::altKey;

// Row 25 lies just below the 24-row terminal area. Its text and attribute are checked after moves
// and clears to catch anything that spills out of the area.
constexpr int STATUS_ROW = 25;

// --- Cursor moves and clears: the far end first writes a picture, then the sequence, then a
// marker character "*" that shows where the cursor went.

struct MoveCase {
    // Also becomes the test's name suffix through the generator lambda, so it must be unique
    // within the suite and hold only characters gtest accepts.
    const char* name;
    // A std::string rather than a char pointer, because a case may contain NUL bytes.
    std::string setup;     // bytes received first
    std::string sequence;  // then this (and "*")
    int column;            // where "*" lands (screen)
    int row;
};
// gtest finds this overload by argument-dependent lookup and prints the case name on failure, not
// the raw bytes of the struct.
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class CursorMoveTest : public WirotermTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CursorMoveTest, MarkerLandsWhereTheSequencePutTheCursor) {
    auto& far = plugCom(1);
    // Setup, sequence and marker go out as one stream, so the marker is drawn at whatever position
    // the sequence left behind.
    far.sendAt(100 * MSEC, GetParam().setup + GetParam().sequence + "*");
    runUntil(1 * SEC);
    EXPECT_EQ(charAt(GetParam().column, GetParam().row), '*') << console.dump();
    // The sequence itself was not shown.
    EXPECT_EQ(rowText(1).find('['), std::string::npos);
    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 5), " COM1");
}

// Positions count from 1. In UpThree four line ends put "abc" on row 5, the cursor waits in column
// 4, and three up gives row 2. SaveAndRestore saves column 3 after "ab" and must return there from
// row 3. The NUL case needs its explicit length of 9, or the string would end at the first NUL;
// its literal is split so that "\0" and the digit after it are not read as one octal escape. With
// the NULs skipped it reads 2;6H, hence column 6, row 2.
INSTANTIATE_TEST_SUITE_P(
    Sequences, CursorMoveTest,
    ::testing::Values(
        MoveCase{"PositionRowColumn", "", "\x1b[5;10H", 10, 5},
        MoveCase{"PositionF", "", "\x1b[7;3f", 1, 1},  // lower-case f is no final we act on
        MoveCase{"PositionUpperF", "", "\x1b[7;3F", 3, 7},
        MoveCase{"HomeWithoutParameters", "abc\r\n\r\ndef", "\x1b[H", 1, 1},
        MoveCase{"RowOnly", "abc", "\x1b[4H", 1, 4},
        MoveCase{"ZerosMeanOne", "abc", "\x1b[0;0H", 1, 1},
        MoveCase{"UpWithoutCountStays", "\r\n\r\n\r\nabc", "\x1b[A", 4, 4},
        MoveCase{"UpThree", "\r\n\r\n\r\n\r\nabc", "\x1b[3A", 4, 2},
        MoveCase{"UpStopsAtRowOne", "\r\nabc", "\x1b[3A", 4, 1},
        MoveCase{"DownStopsAtRow24", "abc", "\x1b[30B", 4, 24},
        MoveCase{"DownTwo", "abc", "\x1b[2B", 4, 3},
        MoveCase{"RightStopsAtColumn80", "abc", "\x1b[100C", 80, 1},
        MoveCase{"RightFive", "abc", "\x1b[5C", 9, 1},
        MoveCase{"LeftStopsAtColumnOne", "abc", "\x1b[9D", 1, 1},
        MoveCase{"LeftTwo", "abcd", "\x1b[2D", 3, 1},
        MoveCase{"ZeroCountMovesNothing", "abc", "\x1b[0C", 4, 1},
        MoveCase{"SaveAndRestore", "ab\x1b[s\r\n\r\nxyz", "\x1b[u", 3, 1},
        MoveCase{"RestoreWithoutSaveIsOneOne", "abc", "\x1b[u", 1, 1},
        MoveCase{"UnknownFinalDoesNothing", "abc", "\x1b[5Z", 4, 1},
        MoveCase{"NulsInsideAreSkipped", "abc",
                 std::string("\x1b[\0"
                             "2\0;\0"
                             "6H",
                             9),
                 6, 2},
        MoveCase{"HugeNumberIsClamped", "abc", "\x1b[99999999999999999999B", 4, 24},
        MoveCase{"LeadingZerosAreDigits", "abc", "\x1b[0000000000000000000003B", 4, 4},
        MoveCase{"ElevenParametersDropTheSurplus", "", "\x1b[3;4;1;1;1;1;1;1;1;1;1;1;1;9H", 4, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WirotermTest, PositionOutsideTheAreaIsRefusedUntilTheNextCharacter) {
    auto& far = plugCom(1);
    // Row 30 is outside the terminal area: the console keeps its cursor after "ab", where
    // "*" then goes, and the terminal cursor follows it again.
    far.sendAt(100 * MSEC, "ab\x1b[30;5H*+");
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, 1, 4), "ab*+");
    // Four characters from column 1 leave the program's own cursor in column 5. Had it kept the
    // refused position, these two values would differ from what the screen shows.
    EXPECT_EQ(cursorX, 5);
    EXPECT_EQ(cursorY, 1);
    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 5), " COM1");
}

TEST_F(WirotermTest, ClearScreenClearsRowsOneTo24AndHomes) {
    auto& far = plugCom(1);
    std::string picture;
    // From row 1, 23 line ends reach row 24 and the last one scrolls, so the clear arrives with
    // the cursor at the bottom and a marker at the top proves the homing.
    for (int i = 0; i < 24; ++i) picture += "row\r\n";
    far.sendAt(100 * MSEC, picture + "\x1b[2J*");
    runUntil(1 * SEC);
    EXPECT_EQ(charAt(1, 1), '*');
    // Starts at row 2 because row 1 now holds the marker.
    for (int row = 2; row <= 24; ++row) EXPECT_EQ(rowText(row), std::string(80, ' ')) << row;
    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 5), " COM1");
    EXPECT_EQ(attrAt(1, STATUS_ROW), 0x71);
}

TEST_F(WirotermTest, ClearDownClearsFromTheCursorRowAndKeepsTheCursor) {
    auto& far = plugCom(1);
    // The cursor is parked in column 3, not 1, so that clearing whole rows can be told from
    // clearing only from the cursor onward.
    far.sendAt(100 * MSEC, "one\r\ntwo\r\nthree\r\nfour\r\nfive\x1b[3;3H\x1b[J*");
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, 1, 4), "one ");
    EXPECT_EQ(text(1, 2, 4), "two ");
    EXPECT_EQ(text(1, 3, 5), "  *  ");  // "th" cleared too: whole rows
    EXPECT_EQ(rowText(4), std::string(80, ' '));
    EXPECT_EQ(rowText(5), std::string(80, ' '));
    EXPECT_EQ(rowText(STATUS_ROW).substr(0, 5), " COM1");
}

TEST_F(WirotermTest, ClearDownUsesTheCurrentAttribute) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "abc\x1b[44m\x1b[J");
    runUntil(1 * SEC);
    // 0x17 is background 1 (blue) in the high digit over the unchanged foreground 7. With the
    // cursor still on row 1, the clear covers the area from corner to corner.
    EXPECT_EQ(attrAt(1, 1), 0x17);
    EXPECT_EQ(attrAt(80, 24), 0x17);
    EXPECT_EQ(attrAt(1, STATUS_ROW), 0x71);
}

TEST_F(WirotermTest, ClearToEndOfLineKeepsTheLeftPart) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "abcdef\r\nghi\x1b[1;3H\x1b[K*");
    runUntil(1 * SEC);
    // The marker replaces "c", so the blanks after it are what show that "def" was erased.
    EXPECT_EQ(text(1, 1, 7), "ab*    ");
    EXPECT_EQ(text(1, 2, 3), "ghi");
}

// --- Attributes: the attribute of the character drawn after the sequences.

struct AttrCase {
    const char* name;
    std::string sequences;
    // PC text attribute: foreground in the low digit, with 8 for bright; background in the high
    // digit, with 0x80 for blink.
    uint8_t attr;
};
void PrintTo(const AttrCase& c, std::ostream* os) {
    *os << c.name;
}

class AttributeTest : public WirotermTest, public ::testing::WithParamInterface<AttrCase> {};

TEST_P(AttributeTest, CharacterAfterTheSequencesHasTheAttribute) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, GetParam().sequences + "A");
    runUntil(1 * SEC);
    EXPECT_EQ(charAt(1, 1), 'A');
    EXPECT_EQ(attrAt(1, 1), GetParam().attr);
    // The program's current attribute must agree with the drawn cell, even though the status line
    // is drawn in 0x71.
    EXPECT_EQ(textAttr, GetParam().attr);
    // Status updates leave the attribute alone.
    EXPECT_EQ(attrAt(1, STATUS_ROW), 0x71);
}

// ANSI and PC number colours differently: 31 (red) gives 4, 34 (blue) gives 1. 1;33;44 is bright 8
// plus 6 over background 1, so 0x1E. In the surplus case 31 is the eleventh parameter; if it were
// obeyed the result would be 0x0C, not 0x0F.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AttributeTest,
    ::testing::Values(AttrCase{"Red", "\x1b[31m", 0x04}, AttrCase{"Blue", "\x1b[34m", 0x01},
                      AttrCase{"Green", "\x1b[32m", 0x02}, AttrCase{"Yellow", "\x1b[33m", 0x06},
                      AttrCase{"Magenta", "\x1b[35m", 0x05}, AttrCase{"Cyan", "\x1b[36m", 0x03},
                      AttrCase{"Reset", "\x1b[31;44m\x1b[0m", 0x07},
                      AttrCase{"EmptyIsReset", "\x1b[31m\x1b[m", 0x07},
                      AttrCase{"Reverse", "\x1b[7m", 0x70}, AttrCase{"Bright", "\x1b[1m", 0x0F},
                      AttrCase{"BrightOff", "\x1b[1m\x1b[2m", 0x07},
                      AttrCase{"Blink", "\x1b[5m", 0x87}, AttrCase{"RapidBlink", "\x1b[6m", 0x87},
                      AttrCase{"UnderlineIsReset", "\x1b[31;4m", 0x07},
                      AttrCase{"BrightYellowOnBlue", "\x1b[1;33;44m", 0x1E},
                      AttrCase{"RedBackground", "\x1b[41m", 0x47},
                      AttrCase{"UnknownIgnored", "\x1b[31;99;8m", 0x04},
                      // Colours set by earlier sequences keep their meaning.
                      AttrCase{"RedThenBright", "\x1b[31m\x1b[1m", 0x0C},
                      AttrCase{"BlueBackgroundThenRed", "\x1b[44m\x1b[31m", 0x14},
                      AttrCase{"RedThenGreenBackground", "\x1b[31m\x1b[42m", 0x24},
                      AttrCase{"BlinkKeptByColour", "\x1b[5m\x1b[34m", 0x81},
                      AttrCase{"ElevenParametersDropTheSurplus", "\x1b[1;1;1;1;1;1;1;1;1;1;31m",
                               0x0F}),
    [](const auto& info) { return std::string(info.param.name); });

// --- ESC not followed by "[".

TEST_F(WirotermTest, EscWithoutBracketShowsBoth) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "a\x1bXb");
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, 1, 4), "a\x1bXb");
    // ESC takes up a cell like any other character, so four bytes move the cursor to column 5.
    EXPECT_EQ(cursor(), std::make_pair(5, 1));
}

// The second ESC does not open a new sequence, otherwise "[2J" would clear the screen.
TEST_F(WirotermTest, EscEscShowsTheFirstAndTheRestAsText) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "\x1b\x1b[2J");
    runUntil(1 * SEC);
    EXPECT_EQ(text(1, 1, 5), "\x1b\x1b[2J");
}

// --- Keys and silence inside a sequence.

TEST_F(WirotermTest, KeysInsideAnUnfinishedSequenceGoToTheLine) {
    auto& far = plugCom(1);
    // Stops before the final letter; the rest follows 800 ms later, soon enough for the sequence
    // to stay open while the keys arrive.
    far.sendAt(100 * MSEC, "abc\x1b[2");
    keyAt(300 * MSEC, pc::con::charKey('k'));
    keyAt(400 * MSEC, altKey('a'));  // no command here: its character code 0 goes out
    keyAt(500 * MSEC, altKey('b'));
    far.sendAt(900 * MSEC, "J*");
    runUntil(2 * SEC);
    // The length is given because the two zero bytes would otherwise end the string after "k".
    EXPECT_EQ(far.sentText(), std::string("k\0\0", 3));
    EXPECT_EQ(charAt(1, 1), '*');  // the sequence was completed
    EXPECT_EQ(text(2, 1, 3), "   ");
    EXPECT_EQ(text(8, STATUS_ROW, 5), "19200");  // Alt+B did nothing
    EXPECT_EQ(text(22, STATUS_ROW, 4), "ANSI");  // nor Alt+A
    EXPECT_EQ(far.settings().divisor, 6u);
}

TEST_F(WirotermTest, SequenceThatFallsSilentIsGivenUp) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "abc\x1b[3");
    // After two seconds of silence the terminal reads no more of it: keys are commands again
    // and what comes later is ordinary text.
    keyAt(3 * SEC, altKey('a'));
    far.sendAt(4 * SEC, "J*");
    runUntil(5 * SEC);
    EXPECT_EQ(text(1, 1, 6), "abcJ* ");
    // The mode change together with the empty sent text shows that Alt+A was taken as a command
    // and not passed to the line.
    EXPECT_EQ(text(22, STATUS_ROW, 4), "TTY ");
    EXPECT_EQ(far.sentText(), "");
}

// The pauses are 1.4, 1.5 and 1.5 seconds, each under the two-second limit although they add up to
// 4.4, so the limit has to restart with each character received.
TEST_F(WirotermTest, SlowSequenceWithinTheSilenceLimitIsRead) {
    auto& far = plugCom(1);
    far.sendAt(100 * MSEC, "abc\x1b");
    far.sendAt(1500 * MSEC, "[");
    far.sendAt(3000 * MSEC, "2");
    far.sendAt(4500 * MSEC, "J*");
    runUntil(5 * SEC);
    EXPECT_EQ(text(1, 1, 4), "*   ");
}

}  // namespace
}  // namespace wiroterm_test
