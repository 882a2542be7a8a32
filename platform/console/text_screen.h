// The 80 x 25 text screen: cells of {character, attribute}, the window, the cursor and the
// current attribute, with the two ways of writing to it: console output (in the window, in
// the current attribute) and teletype output (standard output: the whole screen, keeping each
// cell's attribute). No time, no machine: the console (console_core) wraps it in platform
// calls.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>

#include "platform/console.h"
#include "platform/console/headless.h"

namespace pc::con {

class TextScreen {
  public:
    static constexpr uint8_t CR = 0x0D, LF = 0x0A, BS = 0x08, BEL = 0x07;
    // The attribute a scrolled-in teletype line gets when the cell at the cursor has none
    // to lend it; also the attribute of "cls".
    static constexpr uint8_t CLS_ATTR = ATTR_NORMAL;

    struct Window {
        int left = 1, top = 1, right = SCREEN_COLUMNS, bottom = SCREEN_ROWS;
        int width() const { return right - left + 1; }
        int height() const { return bottom - top + 1; }
        bool full() const {
            return left == 1 && top == 1 && right == SCREEN_COLUMNS && bottom == SCREEN_ROWS;
        }
    };

    TextScreen();

    // --- State.
    const Cell& at(int column, int row) const { return cells_[index(column, row)]; }
    const std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS>& cells() const { return cells_; }
    const Window& window() const { return window_; }
    int screenColumn() const { return column_; }  // cursor, screen coordinates
    int screenRow() const { return row_; }
    int column() const { return column_ - window_.left + 1; }  // cursor, window-relative
    int row() const { return row_ - window_.top + 1; }
    uint8_t attribute() const { return attr_; }
    CursorShape cursorShape() const { return shape_; }
    // Times the bell control was written.
    uint64_t bells() const { return bells_; }
    // Times a window or the screen scrolled up by one row.
    uint64_t scrolls() const { return scrolls_; }

    // --- Console operations.
    bool setWindow(int left, int top, int right, int bottom);
    // What moveTo did: a cell outside the window is ignored; the cursor may already be there.
    enum class Placed { Ignored, Already, Moved };
    // Inline, with put and putGlyph below: a terminal places the cursor and draws a character
    // for every byte it shows.
    Placed moveTo(int column, int row) {
        // 1 to the width (height), checked before the sum, which no int a program passes may
        // overflow: as unsigned, 0 and below come out beyond any width.
        if (static_cast<unsigned>(column) - 1u >= static_cast<unsigned>(window_.width()) ||
            static_cast<unsigned>(row) - 1u >= static_cast<unsigned>(window_.height()))
            return Placed::Ignored;
        const int toColumn = window_.left + column - 1;
        const int toRow = window_.top + row - 1;
        if (toColumn == column_ && toRow == row_) return Placed::Already;  // nothing to redraw
        column_ = toColumn;
        row_ = toRow;
        mark(CURSOR_MARK);
        return Placed::Moved;
    }
    void clearWindow();
    void clearToLineEnd();
    void setAttribute(uint8_t attr) { attr_ = attr; }
    void setCursorShape(CursorShape shape);
    // One byte of console output: controls act, anything else is drawn.
    void put(uint8_t ch) {
        clampIntoWindow();
        if (ch <= CR && (CONTROLS >> ch & 1)) [[unlikely]] {
            control(ch);
            return;
        }
        drawGlyph(ch);
    }
    // One byte drawn as its glyph, controls included.
    void putGlyph(uint8_t ch) {
        clampIntoWindow();
        drawGlyph(ch);
    }
    // One byte of teletype output (standard output after text-mode translation).
    void teletype(uint8_t ch);
    // Whole screen blank in CLS_ATTR, cursor at the top-left corner of the screen.
    void clearScreen();

    // --- Change tracking for whoever shows the screen. Rows whose cells changed, and
    // whether the cursor (position or shape) moved, since the last take.
    std::bitset<SCREEN_ROWS> takeDirtyRows();
    bool takeCursorMoved();
    bool clean() const { return marks_ == 0; }
    // Called when the screen goes from clean to changed (once per batch of changes).
    void (*onDirty)(void*) = nullptr;
    void* onDirtyContext = nullptr;

  private:
    // The controls put() acts on, as a mask of their codes.
    static constexpr uint32_t CONTROLS = 1u << CR | 1u << LF | 1u << BS | 1u << BEL;
    // The change marks in one word: bit r - 1 for row r, and the cursor's bit.
    static constexpr uint32_t ROW_MARKS = (1u << SCREEN_ROWS) - 1;
    static constexpr uint32_t CURSOR_MARK = 1u << 31;
    static_assert(SCREEN_ROWS < 31, "the row marks and the cursor's mark share a word");
    static uint32_t rowMarks(int top, int bottom) {
        return (ROW_MARKS >> (SCREEN_ROWS - (bottom - top + 1))) << (top - 1);
    }

    static int index(int column, int row) { return (row - 1) * SCREEN_COLUMNS + (column - 1); }
    void mark(uint32_t marks) {
        const uint32_t before = marks_;
        marks_ = before | marks;
        if (before == 0 && onDirty) onDirty(onDirtyContext);
    }
    void markRow(int row) { mark(1u << (row - 1)); }
    void markCursor() { mark(CURSOR_MARK); }
    // A cursor outside the window goes to the window's nearest cell. Inline: every character
    // drawn asks, and the cursor is almost always inside: only teletype output and "cls" can
    // leave it outside (console output keeps it in, a new window takes it in).
    void clampIntoWindow() {
        if (mayBeOutside_) [[unlikely]]
            moveIntoWindow();
    }
    void moveIntoWindow();
    // The glyph at the cursor (inside the window), which then moves on. The cursor never
    // rests beyond the right edge: writing the last column moves it to the start of the next
    // row at once, scrolling at the bottom.
    void drawGlyph(uint8_t ch) {
        cells_[index(column_, row_)] = Cell{ch, attr_};
        mark(1u << (row_ - 1) | CURSOR_MARK);
        if (++column_ > window_.right) [[unlikely]] {
            column_ = window_.left;
            windowLineFeed();
        }
    }
    void control(uint8_t ch);
    void windowLineFeed();
    void scrollUp(int left, int top, int right, int bottom, Cell blank);
    void fill(int left, int top, int right, int bottom, Cell blank);

    std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells_{};
    Window window_;
    int column_ = 1, row_ = 1;
    bool mayBeOutside_ = false;  // false: the cursor is inside the window
    uint8_t attr_ = ATTR_NORMAL;
    CursorShape shape_ = CursorShape::Normal;
    uint64_t bells_ = 0;
    uint64_t scrolls_ = 0;
    uint32_t marks_ = ROW_MARKS;  // a new screen is drawn whole
};

}  // namespace pc::con
