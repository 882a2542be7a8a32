// The console calls on a headless machine: output, formatted text, line input, keys in
// virtual time, waiting, "cls" and standard output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/pc.h"
#include "tests/support/console_fixture.h"

namespace pc::con {
namespace {

using ConsoleApiTest = test::ConsoleTest;

TEST_F(ConsoleApiTest, StringsAndFormattedTextGoThroughTheWindowInTheAttribute) {
    setWindow(1, 25, 80, 25);
    setAttribute(0x71);
    const int n = putFormat(" %4s \xB3%5s %s \xB3", "COM1", "19200", "8-1-N");
    EXPECT_EQ(n, 20);
    EXPECT_EQ(row(25).substr(0, 20),
              " COM1 \xB3"
              "19200 8-1-N \xB3");
    EXPECT_EQ(cell(1, 25).attr, 0x71);
    EXPECT_EQ(cell(20, 25).attr, 0x71);
    EXPECT_EQ(cell(21, 25).attr, ATTR_NORMAL);
    EXPECT_EQ(cursorColumn(), 21);
    EXPECT_EQ(cursorRow(), 1);
    putText("ab");
    EXPECT_EQ(row(25).substr(20, 2), "ab");
}

TEST_F(ConsoleApiTest, LongFormattedTextIsWrittenWhole) {
    const std::string long600(600, 'q');
    EXPECT_EQ(putFormat("%s!", long600.c_str()), 601);
    EXPECT_EQ(row(8).substr(0, 41), std::string(40, 'q') + "!");
}

TEST_F(ConsoleApiTest, NullTextWritesNothing) {
    putText(nullptr);
    stdWrite(nullptr);
    EXPECT_EQ(putFormat(nullptr), 0);
    EXPECT_EQ(cursorColumn(), 1);
}

TEST_F(ConsoleApiTest, KeyWaitingIsTrueForCtrlBreaksCode0) {
    EXPECT_FALSE(keyWaiting());
    console().ctrlBreakAt(now());
    machine().idleFor(10 * MSEC);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(readKey(), KEY_CTRL_BREAK);
    EXPECT_FALSE(keyWaiting());
}

TEST_F(ConsoleApiTest, ReadKeyWaitsInVirtualTimeAndPollingIsSkippedForward) {
    console().keyAt(7 * SEC, KEY_F1);
    long polls = 0;
    while (!keyWaiting()) ++polls;
    EXPECT_GE(now(), 7 * SEC);
    EXPECT_LT(now(), 7 * SEC + 5 * MSEC);
    EXPECT_LT(polls, 100000) << "a polling loop must be skipped to the next event";
    EXPECT_EQ(readKey(), KEY_F1);
    console().keyAt(now() + 3 * SEC, KEY_ESC);
    const Nanos before = now();
    EXPECT_EQ(readKey(), KEY_ESC);
    EXPECT_GE(now() - before, 3 * SEC);
}

TEST_F(ConsoleApiTest, ReadCharGivesTheCharacterAlone) {
    console().keyAt(0, KEY_ESC);
    console().keyAt(0, KEY_PGUP);
    console().keyAt(0, charKey('x'));
    machine().idleFor(10 * MSEC);
    EXPECT_TRUE(charWaiting());
    EXPECT_EQ(readChar(), 27);
    EXPECT_EQ(readChar(), 0);
    EXPECT_EQ(readChar(), 'x');
    EXPECT_FALSE(charWaiting());
}

TEST_F(ConsoleApiTest, TypedKeysArriveInOrderAtTheirTimes) {
    const Nanos end = console().typeAt(1 * SEC, "Hi!\r", 100 * MSEC);
    EXPECT_EQ(end, 1 * SEC + 400 * MSEC);
    EXPECT_EQ(readKey(), 0x2348);
    EXPECT_GE(now(), 1 * SEC);
    EXPECT_EQ(readKey(), 0x1769);
    EXPECT_EQ(readKey(), 0x0221);
    EXPECT_EQ(readKey(), KEY_ENTER);
    EXPECT_GE(now(), 1 * SEC + 300 * MSEC);
}

TEST_F(ConsoleApiTest, WaitMsLetsVirtualTimePassWithTheClockRunning) {
    const uint32_t t0 = ticks();
    waitMs(3000);
    EXPECT_EQ(now(), 3 * SEC);
    EXPECT_EQ(ticks() - t0, 54u);  // 3 s at 18.2 Hz
    waitMs(0);
    EXPECT_EQ(now(), 3 * SEC);
}

TEST_F(ConsoleApiTest, MaskedIrq1HoldsKeysFromTheConsoleUntilUnmasked) {
    outb(PIC_MASK, inb(PIC_MASK) | 0x02);
    console().typeAt(0, "abc");
    waitMs(1000);
    EXPECT_FALSE(keyWaiting());
    outb(PIC_MASK, inb(PIC_MASK) & ~0x02);
    EXPECT_EQ(readChar(), 'a');
    EXPECT_EQ(readChar(), 'b');
    EXPECT_EQ(readChar(), 'c');
}

TEST_F(ConsoleApiTest, CursorShapeIsKept) {
    setCursorShape(CursorShape::Solid);
    EXPECT_EQ(console().snapshot().cursorShape, CursorShape::Solid);
    setCursorShape(CursorShape::None);
    EXPECT_EQ(console().snapshot().cursorShape, CursorShape::None);
}

TEST_F(ConsoleApiTest, BellsRing) {
    putText("\a\a");
    EXPECT_EQ(console().bells(), 2u);
    EXPECT_EQ(row(1).substr(0, 2), "  ");
}

// --- Line input.

struct LineCase {
    const char* name;
    std::string typed;  // ASCII; '\b' is Backspace, '\r' Enter
    int limit;
    std::string result;
    std::string shown;  // first cells of row 1
    uint64_t bells;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLineTest : public test::ConsoleTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLineTest, TakesEditsAndEchoesTheLine) {
    const LineCase& c = GetParam();
    console().typeAt(1 * SEC, c.typed);
    char buffer[128];
    std::memset(buffer, '#', sizeof buffer);
    const int n = readLine(buffer, c.limit);
    EXPECT_EQ(std::string(buffer), c.result);
    EXPECT_EQ(n, static_cast<int>(c.result.size()));
    EXPECT_EQ(row(1).substr(0, c.shown.size()), c.shown);
    EXPECT_EQ(console().bells(), c.bells);
    EXPECT_EQ(cursorColumn(), static_cast<int>(c.result.size()) + 1) << "Enter is not echoed";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineTest,
    ::testing::Values(LineCase{"plain", "file.txt\r", 80, "file.txt", "file.txt ", 0},
                      LineCase{"empty", "\r", 80, "", "  ", 0},
                      LineCase{"limitTakesNMinus1", "abcdef\r", 4, "abc", "abc   ", 3},
                      LineCase{"limit1TakesNothing", "ab\r", 1, "", "  ", 2},
                      LineCase{"backspaceEdits", "ab\bc\r", 80, "ac", "ac  ", 0},
                      LineCase{"backspaceOnEmptyDoesNothing", "\b\bx\r", 80, "x", "x ", 0},
                      LineCase{"backspaceMakesRoom", "abcd\b\bxy\r", 4, "axy", "axy ", 1},
                      LineCase{"eraseAll", "abc\b\b\b\r", 80, "", "    ", 0},
                      LineCase{"controlsIgnored", "a\x1b\tb\r", 80, "ab", "ab ", 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleApiTest, ReadLineIgnoresKeysWithoutACharacter) {
    console().keyAt(0, charKey('a'));
    console().keyAt(0, KEY_F1);
    console().keyAt(0, KEY_UP);
    console().ctrlBreakAt(0);  // code 0
    console().keyAt(0, charKey('b'));
    console().keyAt(0, KEY_PGDN);
    console().keyAt(0, KEY_ENTER);
    char buffer[8];
    EXPECT_EQ(readLine(buffer, sizeof buffer), 2);
    EXPECT_STREQ(buffer, "ab");
}

TEST_F(ConsoleApiTest, ReadLineWithoutRoomReadsNothing) {
    char buffer[4] = "xyz";
    EXPECT_EQ(readLine(buffer, 0), 0);
    EXPECT_EQ(readLine(nullptr, 10), 0);
    EXPECT_STREQ(buffer, "xyz");
}

TEST_F(ConsoleApiTest, BackspaceFollowsTheEchoAcrossAWrapAndAScroll) {
    setWindow(1, 1, 10, 2);  // 10 x 2
    moveTo(6, 2);
    console().typeAt(0, "abcdefg\b\b\b\bXY\r");
    char buffer[32];
    readLine(buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "abcXY");
    // "abcde" filled row 2 and scrolled it up to row 1; "fg" went to row 2 and was erased,
    // as were "de" on row 1, where "XY" replaced them.
    EXPECT_EQ(row(1).substr(0, 10), "     abcXY");
    EXPECT_EQ(row(2).substr(0, 10), "          ");
}

// --- "cls" and standard output.

TEST_F(ConsoleApiTest, ClsClearsTheWholeScreenWhateverTheWindow) {
    setAttribute(0x1F);
    clearWindow();
    setWindow(1, 1, 80, 24);
    putText("text");
    runCls();
    const auto snap = console().snapshot();
    for (const Cell& c : snap.cells) ASSERT_EQ(c, (Cell{' ', 0x07}));
    EXPECT_EQ(snap.cursorColumn, 1);
    EXPECT_EQ(snap.cursorRow, 1);
}

TEST_F(ConsoleApiTest, StandardOutputIsTextModeAtTheScreenCursor) {
    setWindow(1, 1, 80, 24);
    setAttribute(0x1E);
    clearWindow();
    moveTo(5, 3);
    stdWrite("ab\ncd");
    EXPECT_EQ(row(3).substr(4, 2), "ab");
    EXPECT_EQ(row(4).substr(0, 2), "cd");  // '\n' is CR LF
    EXPECT_EQ(cell(5, 3).attr, 0x1E);      // the cell keeps its attribute
    EXPECT_EQ(stdFormat("%c%d", 0, 42), 3);
    EXPECT_EQ(row(4).substr(2, 3), std::string("\0"
                                               "42",
                                               3));
}

TEST_F(ConsoleApiTest, PlainOutputBeforeTheScreenAndAfterTheLastClearReachesStdout) {
    stdWrite("starting\n");
    clearWindow();
    setWindow(1, 1, 80, 24);
    putText("full screen");
    stdWrite(" \b");  // during the display: not plain output
    runCls();
    stdWrite("\nbye\n");
    setCursorShape(CursorShape::Normal);  // draws nothing: the last output stays
    EXPECT_EQ(console().plainOutput(), "starting\r\n\r\nbye\r\n");
}

TEST_F(ConsoleApiTest, DrawingAfterTheLastClearMeansNoFinalPlainOutput) {
    setAttribute(0x07);
    clearWindow();  // whole screen: counts like "cls"
    stdWrite("line\n");
    EXPECT_EQ(console().plainOutput(), "line\r\n");
    putText("x");
    EXPECT_EQ(console().plainOutput(), "");
}

TEST_F(ConsoleApiTest, ConsoleCallsAreInstructionBoundaries) {
    // A key arriving while the program writes is taken in by the keyboard handler between
    // two calls, without the program waiting.
    console().keyAt(2 * MSEC, KEY_ESC);
    for (int i = 0; i < 20000 && !keyWaiting(); ++i) putChar('.');
    EXPECT_TRUE(keyWaiting());
    EXPECT_GE(now(), 2 * MSEC);
}

TEST_F(ConsoleApiTest, DumpShowsGlyphsAttributesAndCursor) {
    setAttribute(0x4E);
    putText("\xC9\xCD\xBB ok");
    const std::string d = console().dump();
    EXPECT_NE(d.find(" 1 |\u2554\u2550\u2557 ok"), std::string::npos) << d;
    EXPECT_NE(d.find("attr  1: 4E*6 07*74"), std::string::npos) << d;
    EXPECT_NE(d.find("cursor 7,1 normal"), std::string::npos) << d;
}

// --- Quiet calls: a call that changes nothing a program or a user can see lets the machine
// skip forward, like any idle loop; one that changes something is never skipped.

struct QuietCase {
    const char* name;
    void (*call)(int pass);
    bool quiet;
};

const QuietCase QUIET_CASES[] = {
    {"KeyTestWithNoKey", [](int) { keyWaiting(); }, true},
    {"InsertFlagRead", [](int) { peekb(BDA_SEG, BDA_KBD_FLAGS); }, true},
    {"CursorToWhereItIs", [](int) { moveTo(10, 5); }, true},
    {"SameCursorShape", [](int) { setCursorShape(CursorShape::Normal); }, true},
    {"SameAttribute", [](int) { setAttribute(ATTR_NORMAL); }, true},
    {"CursorElsewhere", [](int pass) { moveTo(10 + pass % 2, 5); }, false},
    {"OtherCursorShape",
     [](int pass) { setCursorShape(pass % 2 ? CursorShape::Solid : CursorShape::Normal); }, false},
    {"OtherAttribute", [](int pass) { setAttribute(pass % 2 ? 0x70 : ATTR_NORMAL); }, false},
};

void PrintTo(const QuietCase& c, std::ostream* os) {
    *os << c.name;
}

class QuietCall : public test::ConsoleTest, public ::testing::WithParamInterface<QuietCase> {};

TEST_P(QuietCall, IsSkippedForwardOnlyWhenItChangesNothing) {
    moveTo(10, 5);  // the display has started; cursor, shape and attribute are set
    setCursorShape(CursorShape::Normal);
    setAttribute(ATTR_NORMAL);
    constexpr int PASSES = 1000;
    const Nanos start = now();
    for (int pass = 0; pass < PASSES; ++pass) GetParam().call(pass);
    const Nanos spent = now() - start;
    if (GetParam().quiet) {
        EXPECT_GT(spent, 1 * MSEC) << "skipped to the timer's next edges";
    } else {
        EXPECT_EQ(spent, PASSES * machine().options().callCost) << "every call takes its time";
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, QuietCall, ::testing::ValuesIn(QUIET_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleApiTest, SettingWhatIsAlreadySoBeforeTheDisplayStartsIsNotQuiet) {
    // The first use of the console starts the full-screen display, which the user sees.
    const Nanos start = now();
    setCursorShape(CursorShape::Normal);
    EXPECT_EQ(now() - start, machine().options().callCost);
}

// The idle loop of a program that polls the keyboard and keeps its cursor in place, as the
// sound test program's main loop does: a key test, the Insert flag, the cursor put where it
// is, the same cursor shape. Ten virtual seconds take a few passes per timer edge, and the
// clock ticks still come.
TEST_F(ConsoleApiTest, APollingIdleLoopIsSkippedForwardToEachTimerEdge) {
    moveTo(10, 5);
    setCursorShape(CursorShape::Normal);
    long passes = 0;
    while (now() < 10 * SEC) {
        if (keyWaiting()) readKey();
        peekb(BDA_SEG, BDA_KBD_FLAGS);
        moveTo(10, 5);
        setCursorShape(CursorShape::Normal);
        ++passes;
    }
    EXPECT_EQ(ticks(), 182u);
    // The timer's output changes twice a tick; between two changes the loop runs until the
    // machine sees a run of quiet calls (16 calls, four passes) and skips to the next one.
    EXPECT_LE(passes, 2 * 183 * 6);
}

}  // namespace
}  // namespace pc::con
