/*
 * Applies output to a grid of character cells and records what a display must redraw. Changes set
 * bits in one shared word, marks_; the first bit set on a clean word calls onDirty, and the two
 * take functions collect and clear the bits. Console output stays within the window, while
 * teletype and clearScreen use the whole screen and set mayBeOutside_, so the next console output
 * checks the cursor first.
 */
#include "platform/console/text_screen.h"

#include <algorithm>

namespace pc::con {

TextScreen::TextScreen() = default;

// Clears the row bits alone. While a cursor mark is still pending the word is not clean, so a
// reader that skips takeCursorMoved may get no further onDirty call.
std::bitset<SCREEN_ROWS> TextScreen::takeDirtyRows() {
    const uint32_t rows = marks_ & ROW_MARKS;
    marks_ &= ~ROW_MARKS;
    return std::bitset<SCREEN_ROWS>(rows);
}

bool TextScreen::takeCursorMoved() {
    const bool moved = (marks_ & CURSOR_MARK) != 0;
    marks_ &= ~CURSOR_MARK;
    return moved;
}

// Edges are 1-based and inclusive, so a single cell is valid. A rejected rectangle leaves window
// and cursor as they were.
bool TextScreen::setWindow(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > SCREEN_COLUMNS || bottom > SCREEN_ROWS || left > right ||
        top > bottom) {
        return false;
    }
    window_ = Window{left, top, right, bottom};
    column_ = left;
    row_ = top;
    mayBeOutside_ = false;
    markCursor();
    return true;
}

void TextScreen::fill(int left, int top, int right, int bottom, Cell blank) {
    for (int r = top; r <= bottom; ++r)
        std::fill_n(&cells_[index(left, r)], right - left + 1, blank);
    // For rows 2 to 4, rowMarks shifts the 25 row bits right by 22, leaving 7, then left by 1,
    // giving 14: bits 1 to 3.
    mark(rowMarks(top, bottom));
}

void TextScreen::scrollUp(int left, int top, int right, int bottom, Cell blank) {
    const int width = right - left + 1;
    if (width == SCREEN_COLUMNS) {
        // Whole rows lie one after the other: one move.
        std::copy_n(&cells_[index(1, top + 1)], (bottom - top) * SCREEN_COLUMNS,
                    &cells_[index(1, top)]);
    } else {
        // Goes from the top down, so that each row is copied up before the next pass overwrites
        // it.
        for (int r = top; r < bottom; ++r) {
            std::copy_n(&cells_[index(left, r + 1)], width, &cells_[index(left, r)]);
        }
    }
    std::fill_n(&cells_[index(left, bottom)], width, blank);
    mark(rowMarks(top, bottom));
    ++scrolls_;
}

void TextScreen::clearWindow() {
    fill(window_.left, window_.top, window_.right, window_.bottom, Cell{' ', attr_});
    column_ = window_.left;
    row_ = window_.top;
    markCursor();
}

// Console output while the cursor stands outside the window (standard output or a cls moved
// it there) starts at the nearest cell of the window.
void TextScreen::moveIntoWindow() {
    mayBeOutside_ = false;
    if (column_ >= window_.left && column_ <= window_.right && row_ >= window_.top &&
        row_ <= window_.bottom) {
        return;
    }
    column_ = std::clamp(column_, window_.left, window_.right);
    row_ = std::clamp(row_, window_.top, window_.bottom);
    markCursor();
}

void TextScreen::clearToLineEnd() {
    clampIntoWindow();
    fill(column_, row_, window_.right, row_, Cell{' ', attr_});
}

void TextScreen::setCursorShape(CursorShape shape) {
    if (shape == shape_) return;
    shape_ = shape;
    markCursor();
}

// Keeps the column and leaves the cursor mark to the callers.
void TextScreen::windowLineFeed() {
    if (row_ < window_.bottom) {
        ++row_;
    } else {
        scrollUp(window_.left, window_.top, window_.right, window_.bottom, Cell{' ', attr_});
    }
}

// A control of console output (the cursor is inside the window).
void TextScreen::control(uint8_t ch) {
    switch (ch) {
        case CR:
            column_ = window_.left;
            break;
        case LF:
            windowLineFeed();
            break;
        case BS:
            if (column_ > window_.left) --column_;
            break;
        case BEL:
            ++bells_;
            return;
    }
    markCursor();
}

void TextScreen::teletype(uint8_t ch) {
    auto lineFeed = [this] {
        if (row_ < SCREEN_ROWS) {
            ++row_;
        } else {
            // The new bottom row takes the attribute of the cell under the cursor, as the
            // BIOS's teletype output does.
            const uint8_t attr = cells_[index(std::clamp(column_, 1, SCREEN_COLUMNS), row_)].attr;
            scrollUp(1, 1, SCREEN_COLUMNS, SCREEN_ROWS, Cell{' ', attr});
        }
    };
    mayBeOutside_ = true;
    column_ = std::clamp(column_, 1, SCREEN_COLUMNS);
    row_ = std::clamp(row_, 1, SCREEN_ROWS);
    switch (ch) {
        case CR:
            column_ = 1;
            break;
        case LF:
            lineFeed();
            break;
        case BS:
            if (column_ > 1) --column_;
            break;
        case BEL:
            ++bells_;
            return;
        default:
            cells_[index(column_, row_)].ch = ch;
            markRow(row_);
            // The column returns to 1 before the line feed, which samples the attribute under the
            // cursor: after a write at column 80 of row 25, the new row takes its attribute from
            // column 1.
            if (++column_ > SCREEN_COLUMNS) {
                column_ = 1;
                lineFeed();
            }
            break;
    }
    markCursor();
}

void TextScreen::clearScreen() {
    fill(1, 1, SCREEN_COLUMNS, SCREEN_ROWS, Cell{' ', CLS_ATTR});
    column_ = 1;
    row_ = 1;
    // The window stays as set and may not contain this corner; the next put then starts at the
    // window's nearest cell.
    mayBeOutside_ = true;
    markCursor();
}

}  // namespace pc::con
