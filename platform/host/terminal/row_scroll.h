// How the text screen moved between two frames: the block of rows that scrolled up together
// (a stream of lines in a window, or teletype output scrolling the whole screen), found by
// comparing the rows that were drawn with the rows to draw. The terminal bridge moves that
// block on the terminal as a scroll, so that only the rows that came in are drawn again.
#pragma once

#include <array>
#include <bitset>

#include "platform/console/headless.h"

namespace pc::host {

using ScreenCells = std::array<con::Cell, con::SCREEN_COLUMNS * con::SCREEN_ROWS>;

// Rows top..bottom (1-based, inclusive) scrolled up by `count`: row r now shows what row
// r + count showed; the last `count` rows of the block are new. count 0: no scroll.
struct RowScroll {
    int top = 0;
    int bottom = 0;
    int count = 0;
    friend bool operator==(const RowScroll&, const RowScroll&) = default;
};

// The scroll that leaves the fewest rows to draw again, if any saves a row: `before` is what
// was drawn, with `known` telling which of its rows are known to be on the terminal (the
// others are drawn whatever happens); `after` is the screen to show. Only whole rows move (a
// terminal scrolls whole rows), so a window narrower than the screen never matches unless
// the rows beside it are blank or scrolled alike.
RowScroll findRowScroll(const ScreenCells& before, std::bitset<con::SCREEN_ROWS> known,
                        const ScreenCells& after);

}  // namespace pc::host
