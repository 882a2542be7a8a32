// The screen model on its own: windows, cursor, clears, wrap, scroll, controls and the
// teletype output of standard output.
#include "platform/console/text_screen.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace pc::con {
namespace {

// Drives TextScreen directly and reads back cells, cursor, counters and change marks. Two output
// paths share one cursor: put keeps to the window and draws in the current attribute, while
// teletype runs over the whole screen and leaves each cell's attribute alone. The cursor can
// therefore end up outside the window, and several tests fix what the next window operation does
// then. Coordinates start at 1; moveTo, column and row count from the window's corner, at,
// screenColumn and screenRow from the screen's. Changes gather as dirty rows and a cursor flag
// until they are taken.
std::string rowText(const TextScreen& s, int row, int from = 1, int to = SCREEN_COLUMNS) {
    std::string t;
    for (int c = from; c <= to; ++c) t += static_cast<char>(s.at(c, row).ch);
    return t;
}

void put(TextScreen& s, const std::string& text) {
    // The cast keeps bytes from 0x80 up in the range 128 to 255 where char is signed.
    for (char ch : text) s.put(static_cast<uint8_t>(ch));
}

struct WindowCase {
    int left, top, right, bottom;
    bool accepted;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show the
// parameter in failure messages instead of raw bytes.
void PrintTo(const WindowCase& w, std::ostream* os) {
    *os << w.left << "," << w.top << "," << w.right << "," << w.bottom;
}

class WindowTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowTest, OnlyWindowsInsideTheScreenAreTaken) {
    const WindowCase w = GetParam();
    TextScreen s;
    // A window and cursor unlike the defaults come first, so that a refused call has something
    // recognisable to preserve.
    s.setWindow(10, 5, 20, 8);
    s.moveTo(3, 2);
    EXPECT_EQ(s.setWindow(w.left, w.top, w.right, w.bottom), w.accepted);
    if (w.accepted) {
        EXPECT_EQ(s.window().left, w.left);
        EXPECT_EQ(s.window().bottom, w.bottom);
        EXPECT_EQ(s.screenColumn(), w.left);  // cursor at the top-left corner
        EXPECT_EQ(s.screenRow(), w.top);
        EXPECT_EQ(s.column(), 1);
        EXPECT_EQ(s.row(), 1);
    } else {
        EXPECT_EQ(s.window().left, 10);  // old window and cursor kept
        EXPECT_EQ(s.window().bottom, 8);
        EXPECT_EQ(s.column(), 3);
        EXPECT_EQ(s.row(), 2);
    }
}

// Edges are inclusive, so 80,1,80,1 is a valid window of one cell, while a right edge of 19 with a
// left edge of 20 is refused as empty.
INSTANTIATE_TEST_SUITE_P(
    Windows, WindowTest,
    ::testing::Values(WindowCase{1, 1, 80, 25, true}, WindowCase{1, 25, 80, 25, true},
                      WindowCase{80, 1, 80, 1, true}, WindowCase{0, 1, 80, 25, false},
                      WindowCase{1, 0, 80, 24, false}, WindowCase{1, 1, 81, 25, false},
                      WindowCase{1, 1, 80, 26, false}, WindowCase{20, 1, 19, 25, false},
                      WindowCase{1, 10, 80, 9, false}, WindowCase{-5, -5, -1, -1, false}));

struct MoveCase {
    int column, row;
    bool accepted;
};

void PrintTo(const MoveCase& m, std::ostream* os) {
    *os << m.column << "," << m.row;
}

class MoveTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveTest, PositionsOutsideTheWindowAreIgnored) {
    const MoveCase m = GetParam();
    TextScreen s;
    s.setWindow(11, 3, 30, 12);  // 20 x 10
    s.moveTo(5, 6);
    // moveTo has more than one result for an accepted move, so the test only separates Ignored
    // from the rest.
    EXPECT_EQ(s.moveTo(m.column, m.row) != TextScreen::Placed::Ignored, m.accepted);
    EXPECT_EQ(s.column(), m.accepted ? m.column : 5);
    EXPECT_EQ(s.row(), m.accepted ? m.row : 6);
    // The screen column is left - 1 + column: with the left edge at 11, window column 5 is screen
    // column 15.
    EXPECT_EQ(s.screenColumn(), 10 + s.column());
    EXPECT_EQ(s.screenRow(), 2 + s.row());
}

// 80,25 is on the screen but outside the 20 x 10 window, so the window's size decides. The INT_MAX
// cases need the range check to come before the window's offset is added, since 10 + INT_MAX
// overflows an int.
INSTANTIATE_TEST_SUITE_P(Moves, MoveTest,
                         ::testing::Values(MoveCase{1, 1, true}, MoveCase{20, 10, true},
                                           MoveCase{20, 1, true}, MoveCase{0, 1, false},
                                           MoveCase{1, 0, false}, MoveCase{21, 1, false},
                                           MoveCase{1, 11, false}, MoveCase{80, 25, false},
                                           MoveCase{INT_MAX, 1, false}, MoveCase{1, INT_MAX, false},
                                           MoveCase{INT_MIN, INT_MIN, false}));

TEST(TextScreenTest, ClearWindowFillsOnlyTheWindowInTheAttributeAndHomes) {
    TextScreen s;
    s.setAttribute(0x1F);
    // This writes 80 * 25 - 1 = 1999 characters. One more would fill the last cell and scroll the
    // screen at once, which is also why cell 80,25 is left out of the comparison below.
    for (int i = 0; i < SCREEN_COLUMNS * SCREEN_ROWS - 1; ++i) s.put('x');
    s.setWindow(5, 3, 10, 4);
    s.setAttribute(0x4E);
    s.moveTo(3, 2);
    s.clearWindow();
    EXPECT_EQ(s.column(), 1);
    EXPECT_EQ(s.row(), 1);
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
            const bool inside = c >= 5 && c <= 10 && r >= 3 && r <= 4;
            if (inside) {
                // The parentheses around the Cell are needed because the preprocessor would
                // otherwise take the comma inside the braces as separating macro arguments.
                EXPECT_EQ(s.at(c, r), (Cell{' ', 0x4E})) << c << "," << r;
            } else if (!(c == 80 && r == 25)) {
                EXPECT_EQ(s.at(c, r), (Cell{'x', 0x1F})) << c << "," << r;
            }
        }
    }
}

TEST(TextScreenTest, ClearToLineEndStopsAtTheWindowEdgeAndKeepsTheCursor) {
    TextScreen s;
    put(s, std::string(80, 'a'));
    s.setWindow(1, 1, 60, 25);
    s.setAttribute(0x70);
    s.moveTo(41, 1);
    s.clearToLineEnd();
    // Columns 1-40 lie before the cursor, 41-60 are cleared up to the window's edge, and 61-80 are
    // outside it.
    EXPECT_EQ(rowText(s, 1), std::string(40, 'a') + std::string(20, ' ') + std::string(20, 'a'));
    EXPECT_EQ(s.at(41, 1).attr, 0x70);
    EXPECT_EQ(s.at(60, 1).attr, 0x70);
    EXPECT_EQ(s.at(61, 1).attr, ATTR_NORMAL);
    EXPECT_EQ(s.column(), 41);
}

TEST(TextScreenTest, OutputWrapsAtTheWindowsRightEdge) {
    TextScreen s;
    s.setWindow(31, 1, 40, 25);
    // Thirteen characters in a window ten columns wide put ten on the first row and three on the
    // second, leaving the cursor at column 4.
    put(s, "0123456789ABC");
    EXPECT_EQ(rowText(s, 1, 31, 40), "0123456789");
    EXPECT_EQ(rowText(s, 2, 31, 33), "ABC");
    EXPECT_EQ(s.at(41, 1).ch, ' ');
    EXPECT_EQ(s.column(), 4);
    EXPECT_EQ(s.row(), 2);
}

// The wrap is not put off until the next character, so filling the bottom right cell of a window
// scrolls it straight away.
TEST(TextScreenTest, WritingTheLastColumnMovesTheCursorToTheNextRowAtOnce) {
    TextScreen s;
    s.setWindow(1, 1, 80, 24);
    s.moveTo(80, 24);
    s.put('Z');
    // The window scrolled: the Z is now on row 23 and the cursor at the start of row 24.
    EXPECT_EQ(s.at(80, 23).ch, 'Z');
    EXPECT_EQ(s.column(), 1);
    EXPECT_EQ(s.row(), 24);
}

TEST(TextScreenTest, ScrollMovesOnlyTheWindowsRows) {
    TextScreen s;
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        s.moveTo(1, r);
        // One letter and 78 dots stop at column 79. A full 80 would wrap, and on row 25 that would
        // scroll the screen and spoil both the letters and the scroll count checked at the end.
        put(s, std::string(1, static_cast<char>('A' + r - 1)) + std::string(78, '.'));
    }
    s.setWindow(11, 5, 20, 7);
    s.setAttribute(0x2A);
    // Window row 3 is the bottom row, screen row 7, so the line feed has to scroll instead of
    // moving down.
    s.moveTo(1, 3);
    s.put('\n');
    // Rows 5-7, columns 11-20 moved up one; row 7 of the window blank in the attribute.
    EXPECT_EQ(s.at(11, 5).ch, '.');
    EXPECT_EQ(s.at(1, 5).ch, 'E');  // outside the window: untouched
    EXPECT_EQ(s.at(1, 4).ch, 'D');
    EXPECT_EQ(s.at(1, 8).ch, 'H');
    EXPECT_EQ(rowText(s, 7, 11, 20), std::string(10, ' '));
    EXPECT_EQ(s.at(11, 7).attr, 0x2A);
    EXPECT_EQ(s.at(21, 7).ch, '.');
    EXPECT_EQ(rowText(s, 25, 1, 1), "Y");
    EXPECT_EQ(s.scrolls(), 1u);
}

struct ControlCase {
    const char* name;
    // A std::string rather than a C string, because one case holds a NUL in the middle.
    std::string input;
    int column, row;   // window-relative cursor afterwards
    std::string row1;  // first 6 cells of window row 1
    uint64_t bells;
};

void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlTest, ControlsMoveTheCursorAndDrawNothing) {
    const ControlCase& c = GetParam();
    TextScreen s;
    s.setWindow(5, 2, 14, 4);
    put(s, c.input);
    EXPECT_EQ(s.column(), c.column);
    EXPECT_EQ(s.row(), c.row);
    // Window row 1 is screen row 2, and its first six cells are screen columns 5 to 10.
    EXPECT_EQ(rowText(s, 2, 5, 10), c.row1);
    EXPECT_EQ(s.bells(), c.bells);
}

// In lfAtBottomScrolls the window has three rows: two line feeds reach the last one and the third
// scrolls "top" away. Line feeds keep the column, so x lands in column 4 and the cursor ends at 5.
// The NUL case passes explicit lengths, since the string constructor would otherwise stop at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Controls, ControlTest,
    ::testing::Values(
        ControlCase{"cr", "abc\r", 1, 1, "abc   ", 0},
        ControlCase{"crOverwrites", "abc\rX", 2, 1, "Xbc   ", 0},
        ControlCase{"lfKeepsColumn", "ab\n", 3, 2, "ab    ", 0},
        ControlCase{"bsMovesBack", "abc\b", 3, 1, "abc   ", 0},
        ControlCase{"bsThenWrite", "abc\b\bX", 3, 1, "aXc   ", 0},
        ControlCase{"bsAtColumn1Stays", "\b\bq", 2, 1, "q     ", 0},
        ControlCase{"bellDrawsNothing", "a\ab\a", 3, 1, "ab    ", 2},
        ControlCase{"otherControlsAreGlyphs", "\x1b\x01\x7f", 4, 1, "\x1b\x01\x7f   ", 0},
        ControlCase{"lfAtBottomScrolls", "top\n\n\nx", 5, 3, "      ", 0},
        ControlCase{"nulIsAGlyph", std::string("a\0b", 3), 4, 1, std::string("a\0b   ", 6), 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextScreenTest, OutputFromOutsideTheWindowStartsInsideIt) {
    TextScreen s;
    s.setWindow(1, 1, 80, 24);
    s.teletype('\n');
    for (int i = 0; i < 30; ++i) s.teletype('\n');  // standard output took it to row 25
    EXPECT_EQ(s.screenRow(), 25);
    EXPECT_EQ(s.row(), 25);  // reported as it is, relative to the window
    // The cursor is first brought to the nearest cell of the window, from row 25 to row 24, and
    // the character is drawn there without a scroll.
    s.put('k');
    EXPECT_EQ(s.at(1, 24).ch, 'k');
    EXPECT_EQ(s.at(1, 25).ch, ' ');
}

// Each way the cursor can come to stand outside the window (teletype output, "cls"), and
// what console output does next: it starts at the window's nearest cell, every time.
struct OutsideCase {
    const char* name;
    bool cls;                     // "cls" (else teletype output to the cell below)
    std::string console;          // console output afterwards
    int column, row;              // screen cell of the first character drawn ('k')
    int cursorColumn, cursorRow;  // screen cursor afterwards
};

void PrintTo(const OutsideCase& c, std::ostream* os) {
    *os << c.name;
}

class OutsideTest : public ::testing::TestWithParam<OutsideCase> {};

TEST_P(OutsideTest, ConsoleOutputAfterTheCursorLeftTheWindowStartsInsideIt) {
    const OutsideCase& c = GetParam();
    TextScreen s;
    for (int round = 0; round < 2; ++round) {  // and again once it was taken in
        // Setting the window homes the cursor, so both rounds start alike. Window position 4,4 is
        // screen cell 14,8; after the 'w' the cursor is at 15,8, still inside.
        s.setWindow(11, 5, 30, 8);
        s.moveTo(4, 4);
        s.put('w');
        if (c.cls) {
            s.clearScreen();
        } else {
            s.teletype('\n');  // standard output: row 9, below the window
        }
        put(s, c.console);
        EXPECT_EQ(s.at(c.column, c.row).ch, 'k') << "round " << round;
        EXPECT_EQ(s.screenColumn(), c.cursorColumn) << "round " << round;
        EXPECT_EQ(s.screenRow(), c.cursorRow) << "round " << round;
    }
}

// After teletype the cursor is at 15,9, whose nearest window cell is 15,8. After cls it is at 1,1,
// whose nearest cell is 11,5; a backspace there is already at the window's first column and stays.
// A carriage return goes to the window's left edge, column 11, not the screen's.
INSTANTIATE_TEST_SUITE_P(
    Outside, OutsideTest,
    ::testing::Values(OutsideCase{"afterTeletype", false, "k", 15, 8, 16, 8},
                      OutsideCase{"crAfterTeletype", false, "\rk", 11, 8, 12, 8},
                      OutsideCase{"bellAfterTeletype", false, "\ak", 15, 8, 16, 8},
                      OutsideCase{"afterCls", true, "k", 11, 5, 12, 5},
                      OutsideCase{"backspaceAfterCls", true, "\bk", 11, 5, 12, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextScreenTest, ClearToLineEndAfterTeletypeClearsInsideTheWindow) {
    TextScreen s;
    put(s, std::string(80, 'a'));
    s.setWindow(1, 1, 40, 25);
    s.moveTo(39, 1);
    s.teletype('b');
    s.teletype('c');  // standard output: column 41, outside the window
    // The cursor is taken back from column 41 to 40 and the clear starts there, so the 'c' just
    // written is erased while columns 41 and 42 keep their 'a'.
    s.clearToLineEnd();
    EXPECT_EQ(rowText(s, 1, 38, 42), "ab aa");  // from the nearest cell of the window
    EXPECT_EQ(s.screenColumn(), 40);
}

TEST(TextScreenTest, TeletypeIgnoresWindowAndAttributeAndKeepsCellAttributes) {
    TextScreen s;
    s.setAttribute(0x1E);
    s.clearWindow();  // whole screen in 0x1E
    s.setWindow(1, 1, 10, 5);
    // Differs from the 0x1E already in the cells, so that a cell which took the current attribute
    // would show it.
    s.setAttribute(0x40);
    s.moveTo(9, 1);
    for (char ch : std::string("abcd")) s.teletype(static_cast<uint8_t>(ch));
    EXPECT_EQ(rowText(s, 1, 9, 12), "abcd");  // past the window's edge
    EXPECT_EQ(s.at(11, 1).attr, 0x1E);        // attribute of the cell, not the console's
    EXPECT_EQ(s.screenColumn(), 13);
}

TEST(TextScreenTest, TeletypeWrapsAtTheScreenEdgeAndScrollsTheWholeScreen) {
    TextScreen s;
    s.setWindow(1, 1, 80, 24);
    s.setAttribute(0x71);
    s.moveTo(1, 1);
    s.put('T');
    s.setWindow(1, 25, 80, 25);
    s.setAttribute(0x5C);
    s.put('S');  // a status line in row 25, attribute 0x5C
    // With the window back to 24 rows, row 25 is out of reach for put but not for teletype.
    s.setWindow(1, 1, 80, 24);
    s.moveTo(79, 24);
    s.teletype('1');
    s.teletype('2');  // column 80: wraps to row 25
    EXPECT_EQ(s.screenRow(), 25);
    EXPECT_EQ(s.screenColumn(), 1);
    s.moveTo(1, 1);
    // From row 1, 24 line feeds reach row 25 without scrolling, so the status line must still be
    // in place.
    for (int i = 0; i < 24; ++i) s.teletype('\n');
    EXPECT_EQ(s.at(1, 25).ch, 'S');
    s.teletype('\n');
    // Row 25 was reached; one more line feed scrolls rows 1-25 up: the status row moves too.
    EXPECT_EQ(s.at(1, 24).ch, 'S');
    EXPECT_EQ(s.at(1, 25).ch, ' ');
    EXPECT_EQ(s.at(1, 25).attr, 0x5C);  // the attribute under the cursor
    // The scroll starts at row 1, so the 'T' has gone off the top.
    EXPECT_NE(s.at(1, 1).ch, 'T');
}

TEST(TextScreenTest, ErasingBlankAfterABackspace) {
    // The terminal's idiom: console backspace, then " \b" on standard output.
    TextScreen s;
    s.setWindow(1, 1, 80, 24);
    s.setAttribute(0x17);
    // The backspace leaves the cursor on the 'c' in column 3 without erasing it. The teletype
    // space overwrites it in the cell's own attribute and moves to column 4, and the second
    // backspace returns to 3.
    put(s, "abc\b");
    s.teletype(' ');
    s.teletype('\b');
    EXPECT_EQ(rowText(s, 1, 1, 4), "ab  ");
    EXPECT_EQ(s.at(3, 1).attr, 0x17);
    EXPECT_EQ(s.column(), 3);
}

TEST(TextScreenTest, ClsBlanksEverythingInLightGreyAndHomes) {
    TextScreen s;
    s.setAttribute(0x4F);
    put(s, "hello");
    s.setWindow(5, 5, 10, 10);
    // Neither the small window nor the current attribute 0x4F may limit or colour this clear.
    s.clearScreen();
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        // ASSERT_EQ ends the test at the first wrong cell, so a failure does not print up to 2000
        // messages.
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) ASSERT_EQ(s.at(c, r), (Cell{' ', 0x07}));
    }
    EXPECT_EQ(s.screenColumn(), 1);
    EXPECT_EQ(s.screenRow(), 1);
}

// The rows each kind of change marks for a display: exactly those whose cells changed.
struct MarkCase {
    const char* name;
    int left, top, right, bottom;  // the window
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*change)(TextScreen&);
    // The pair 0, 0 means that no row is marked, because the rows compared start at 1.
    int firstRow, lastRow;  // rows marked
    bool cursorMoved;
};

void PrintTo(const MarkCase& c, std::ostream* os) {
    *os << c.name;
}

class MarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(MarkTest, OnlyTheRowsChangedAreMarked) {
    const MarkCase& c = GetParam();
    TextScreen s;
    ASSERT_TRUE(s.setWindow(c.left, c.top, c.right, c.bottom));
    // The last argument is the window's height, so the cursor starts on its bottom row, where a
    // line feed scrolls. For rows 20-24 that is row 5 of the window.
    s.moveTo(1, c.bottom - c.top + 1);
    // The set-up leaves marks of its own. Taking both kinds first, and asserting that nothing is
    // left, ties the marks read later to the change under test.
    s.takeDirtyRows();
    s.takeCursorMoved();
    ASSERT_TRUE(s.clean());
    c.change(s);
    const auto rows = s.takeDirtyRows();
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        // The set counts from 0, so screen row r is bit r - 1.
        EXPECT_EQ(rows.test(r - 1), r >= c.firstRow && r <= c.lastRow) << "row " << r;
    }
    EXPECT_EQ(s.takeCursorMoved(), c.cursorMoved);
    EXPECT_TRUE(s.clean());
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarkTest,
    ::testing::Values(
        MarkCase{"glyph", 1, 1, 80, 25, [](TextScreen& s) { s.put('x'); }, 25, 25, true},
        MarkCase{"control", 1, 1, 80, 25, [](TextScreen& s) { s.put('\r'); }, 0, 0, true},
        MarkCase{"bell", 1, 1, 80, 25, [](TextScreen& s) { s.put('\a'); }, 0, 0, false},
        MarkCase{"scrollWholeScreen", 1, 1, 80, 25, [](TextScreen& s) { s.put('\n'); }, 1, 25,
                 true},
        MarkCase{"scrollFullWidthBand", 1, 20, 80, 24, [](TextScreen& s) { s.put('\n'); }, 20, 24,
                 true},
        MarkCase{"scrollOneRow", 1, 25, 80, 25, [](TextScreen& s) { s.put('\n'); }, 25, 25, true},
        MarkCase{"scrollInsideWindow", 11, 5, 20, 7, [](TextScreen& s) { s.put('\n'); }, 5, 7,
                 true},
        MarkCase{"wrapAtTheBottom", 31, 2, 40, 4,
                 [](TextScreen& s) {
                     // This is the bottom right corner of the 10 x 3 window. Rows marked up to
                     // here are dropped, so those reported come from the 'z' and the scroll that
                     // its wrap causes.
                     s.moveTo(10, 3);
                     s.takeDirtyRows();
                     s.put('z');
                 },
                 2, 4, true},
        MarkCase{"clearWindow", 5, 3, 10, 4, [](TextScreen& s) { s.clearWindow(); }, 3, 4, true},
        MarkCase{"clearToLineEnd", 1, 1, 80, 25, [](TextScreen& s) { s.clearToLineEnd(); }, 25, 25,
                 false},
        MarkCase{"cls", 5, 3, 10, 4, [](TextScreen& s) { s.clearScreen(); }, 1, 25, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextScreenTest, ChangesAreTrackedByRowAndReportedOncePerBatch) {
    TextScreen s;
    s.takeDirtyRows();
    s.takeCursorMoved();
    int reports = 0;
    // The callback receives onDirtyContext, here the address of the counter. It is installed after
    // the first marks were taken, so the count starts from a clean screen.
    s.onDirty = [](void* n) { ++*static_cast<int*>(n); };
    s.onDirtyContext = &reports;
    s.moveTo(1, 7);
    put(s, "abc");
    s.moveTo(1, 9);
    s.put('d');
    // Two moves and four characters make one report: while changes wait to be taken, further ones
    // add their marks silently.
    EXPECT_EQ(reports, 1);
    const auto rows = s.takeDirtyRows();
    EXPECT_TRUE(s.takeCursorMoved());
    // Rows 7 and 9 are bits 6 and 8. Row 8 stays unmarked, as moving the cursor past it changes no
    // cell.
    EXPECT_EQ(rows.count(), 2u);
    EXPECT_TRUE(rows.test(6));
    EXPECT_TRUE(rows.test(8));
    // Rows and cursor flag have both been taken, so this change opens a new batch and is reported
    // again.
    s.put('e');
    EXPECT_EQ(reports, 2);
}

}  // namespace
}  // namespace pc::con
