#include "platform/host/terminal/row_scroll.h"

#include <cstring>

namespace pc::host {

namespace {

using con::SCREEN_COLUMNS;
using con::SCREEN_ROWS;

bool sameRow(const ScreenCells& a, int rowA, const ScreenCells& b, int rowB) {
    static_assert(sizeof(con::Cell) == 2, "a row compares as plain bytes");
    return std::memcmp(&a[(rowA - 1) * SCREEN_COLUMNS], &b[(rowB - 1) * SCREEN_COLUMNS],
                       SCREEN_COLUMNS * sizeof(con::Cell)) == 0;
}

}  // namespace

// For a scroll of rows a..b+n by n, rows a..b show what rows a+n..b+n showed and rows
// b+1..b+n are drawn anew. Against drawing without a scroll, each row r of a..b saves one
// redraw if it matches its row from below and costs one if it matched where it was; each of
// the new rows costs one if it matched where it was. For each n the best block is found in
// one pass: the best a for each b is where the running sum of those savings was lowest.
RowScroll findRowScroll(const ScreenCells& before, std::bitset<SCREEN_ROWS> known,
                        const ScreenCells& after) {
    // plainSum[r]: rows 1..r that match where they are.
    int plainSum[SCREEN_ROWS + 1] = {};
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        const bool plain = known.test(r - 1) && sameRow(after, r, before, r);
        plainSum[r] = plainSum[r - 1] + (plain ? 1 : 0);
    }
    if (plainSum[SCREEN_ROWS] == SCREEN_ROWS) return {};  // nothing changed

    RowScroll best;
    int bestGain = 0;
    for (int n = 1; n < SCREEN_ROWS; ++n) {
        int sum = 0;     // savings of rows 1..b
        int lowest = 0;  // the lowest savings of rows 1..a-1 for a <= b
        int lowestAt = 0;
        for (int b = 1; b + n <= SCREEN_ROWS; ++b) {
            const bool plain = plainSum[b] != plainSum[b - 1];
            const bool shifted = known.test(b + n - 1) && sameRow(after, b, before, b + n);
            sum += (shifted ? 1 : 0) - (plain ? 1 : 0);
            const int lostBelow = plainSum[b + n] - plainSum[b];
            const int gain = sum - lowest - lostBelow;
            if (gain > bestGain) {
                bestGain = gain;
                best = RowScroll{lowestAt + 1, b + n, n};
            }
            if (sum < lowest) {
                lowest = sum;
                lowestAt = b;
            }
        }
    }
    return best;
}

}  // namespace pc::host
