// The scroll the terminal bridge finds between what it drew and what it is to draw: the block
// of rows that moved up together, and none where moving rows would save no row's redraw.
#include "platform/host/terminal/row_scroll.h"

#include <gtest/gtest.h>

#include <string>

namespace pc::host {

void PrintTo(const RowScroll& s, std::ostream* os) {
    *os << "rows " << s.top << "-" << s.bottom << " up by " << s.count;
}

namespace {

using con::SCREEN_COLUMNS;
using con::SCREEN_ROWS;

// A row of `text`, padded with blanks.
void fillRow(ScreenCells& s, int row, const std::string& text, uint8_t attr = 0x07) {
    for (int c = 0; c < SCREEN_COLUMNS; ++c) {
        s[(row - 1) * SCREEN_COLUMNS + c] = con::Cell{
            static_cast<uint8_t>(c < static_cast<int>(text.size()) ? text[c] : ' '), attr};
    }
}

std::string line(int n) {
    return "line " + std::to_string(n);
}

struct ScrollCase {
    const char* name;
    // Builds the two pictures and the rows known to be drawn.
    void (*make)(ScreenCells& before, ScreenCells& after, std::bitset<SCREEN_ROWS>& known);
    RowScroll expected;
};
void PrintTo(const ScrollCase& c, std::ostream* os) {
    *os << c.name;
}

const ScrollCase SCROLL_CASES[] = {
    {"NothingChanged",
     [](ScreenCells& b, ScreenCells& a, std::bitset<SCREEN_ROWS>&) {
         for (int r = 1; r <= SCREEN_ROWS; ++r) fillRow(b, r, line(r));
         a = b;
     },
     {}},
    {"TheWholeScreenScrolledByOne",
     [](ScreenCells& b, ScreenCells& a, std::bitset<SCREEN_ROWS>&) {
         for (int r = 1; r <= SCREEN_ROWS; ++r) fillRow(b, r, line(r));
         for (int r = 1; r <= SCREEN_ROWS; ++r) fillRow(a, r, line(r + 1));
     },
     {1, 25, 1}},
    {"AWindowAboveAStatusLineScrolledByNineAndTheStatusChanged",
     [](ScreenCells& b, ScreenCells& a, std::bitset<SCREEN_ROWS>&) {
         for (int r = 1; r <= 24; ++r) fillRow(b, r, line(r));
         fillRow(b, 25, "status 1", 0x70);
         for (int r = 1; r <= 24; ++r) fillRow(a, r, line(r + 9));
         fillRow(a, 25, "status 2", 0x70);
     },
     {1, 24, 9}},
    {"ABlockInTheMiddleScrolledByTwo",
     [](ScreenCells& b, ScreenCells& a, std::bitset<SCREEN_ROWS>&) {
         for (int r = 1; r <= SCREEN_ROWS; ++r) fillRow(b, r, line(r));
         a = b;
         for (int r = 6; r <= 18; ++r) fillRow(a, r, line(r + 2));
     },
     {6, 18, 2}},
    {"ANarrowWindowScrolledBesideColumnsThatStayed",
     [](ScreenCells& b, ScreenCells& a, std::bitset<SCREEN_ROWS>&) {
         for (int r = 1; r <= SCREEN_ROWS; ++r) fillRow(b, r, "fixed " + line(r));
         a = b;
         // Columns 41-80 of rows 5-20 scroll: no whole row of `after` was a row of `before`.
         for (int r = 5; r <= 20; ++r) {
             for (int c = 40; c < SCREEN_COLUMNS; ++c) {
                 a[(r - 1) * SCREEN_COLUMNS + c] = b[r * SCREEN_COLUMNS + c];
             }
         }
     },
     {}},
    {"RowsNotKnownToBeDrawnAreNotMovedUp",
     [](ScreenCells& b, ScreenCells& a, std::bitset<SCREEN_ROWS>& known) {
         for (int r = 1; r <= SCREEN_ROWS; ++r) fillRow(b, r, line(r));
         for (int r = 1; r <= SCREEN_ROWS; ++r) fillRow(a, r, line(r + 1));
         known.reset();
     },
     {}},
    {"BlankRowsThatStayedAreNotMovedForOneLine",
     [](ScreenCells& b, ScreenCells& a, std::bitset<SCREEN_ROWS>&) {
         // Two lines of text on a blank screen; a third is added below them. Moving the blank
         // rows would cost more rows than it saves.
         fillRow(b, 1, line(1));
         fillRow(b, 2, line(2));
         for (int r = 3; r <= SCREEN_ROWS; ++r) fillRow(b, r, "");
         a = b;
         fillRow(a, 3, line(3));
     },
     {}},
};

class RowScrollTest : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(RowScrollTest, FindsTheBlockThatMoved) {
    ScreenCells before, after;
    std::bitset<SCREEN_ROWS> known;
    known.set();
    GetParam().make(before, after, known);
    EXPECT_EQ(findRowScroll(before, known, after), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RowScrollTest, ::testing::ValuesIn(SCROLL_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc::host
