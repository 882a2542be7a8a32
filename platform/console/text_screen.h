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
    bool moveTo(int column, int row);
    void clearWindow();
    void clearToLineEnd();
    void setAttribute(uint8_t attr) { attr_ = attr; }
    void setCursorShape(CursorShape shape);
    // One byte of console output: controls act, anything else is drawn.
    void put(uint8_t ch);
    // One byte drawn as its glyph, controls included.
    void putGlyph(uint8_t ch);
    // One byte of teletype output (standard output after text-mode translation).
    void teletype(uint8_t ch);
    // Whole screen blank in CLS_ATTR, cursor at the top-left corner of the screen.
    void clearScreen();

    // --- Change tracking for whoever shows the screen. Rows whose cells changed, and
    // whether the cursor (position or shape) moved, since the last take.
    std::bitset<SCREEN_ROWS> takeDirtyRows();
    bool takeCursorMoved();
    bool clean() const { return dirty_.none() && !cursorMoved_; }
    // Called when the screen goes from clean to changed (once per batch of changes).
    void (*onDirty)(void*) = nullptr;
    void* onDirtyContext = nullptr;

  private:
    static int index(int column, int row) { return (row - 1) * SCREEN_COLUMNS + (column - 1); }
    void markRow(int row);
    void markCursor();
    // A cursor outside the window goes to the window's nearest cell (moveIntoWindow). Inline:
    // every character drawn asks, and the cursor is almost always inside.
    void clampIntoWindow() {
        if (column_ < window_.left || column_ > window_.right || row_ < window_.top ||
            row_ > window_.bottom) [[unlikely]]
            moveIntoWindow();
    }
    void moveIntoWindow();
    void windowLineFeed();
    void scrollUp(int left, int top, int right, int bottom, Cell blank);
    void fill(int left, int top, int right, int bottom, Cell blank);

    std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells_{};
    Window window_;
    int column_ = 1, row_ = 1;
    uint8_t attr_ = ATTR_NORMAL;
    CursorShape shape_ = CursorShape::Normal;
    uint64_t bells_ = 0;
    uint64_t scrolls_ = 0;
    std::bitset<SCREEN_ROWS> dirty_;
    bool cursorMoved_ = false;
};

}  // namespace pc::con
