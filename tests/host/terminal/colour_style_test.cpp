// PC attributes on terminals of 16, 8 and no colours.
#include "platform/host/terminal/colour_style.h"

#include <gtest/gtest.h>

namespace pc::host {
namespace {

struct StyleCase {
    uint8_t attr;
    int colours;
    TerminalStyle style;
};

void PrintTo(const StyleCase& c, std::ostream* os) {
    *os << std::hex << int(c.attr) << " on " << std::dec << c.colours;
}

class StyleTest : public ::testing::TestWithParam<StyleCase> {};

TEST_P(StyleTest, AttributeGetsItsColours) {
    EXPECT_EQ(styleFor(GetParam().attr, GetParam().colours), GetParam().style);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, StyleTest,
    ::testing::Values(StyleCase{0x07, 16, {7, 0, false, false, false}},   // light grey on black
                      StyleCase{0x71, 16, {4, 7, false, false, false}},   // blue on light grey
                      StyleCase{0x04, 16, {1, 0, false, false, false}},   // red: PC 4 is ANSI 1
                      StyleCase{0x0E, 16, {11, 0, false, false, false}},  // yellow: bright brown
                      StyleCase{0x06, 16, {3, 0, false, false, false}},   // brown
                      StyleCase{0x1F, 16, {15, 4, false, false, false}},  // white on blue
                      StyleCase{0x30, 16, {0, 6, false, false, false}},   // black on cyan
                      StyleCase{0xCF, 16, {15, 1, false, true, false}},   // blinking white on red
                      StyleCase{0x0E, 8, {3, 0, true, false, false}},     // 8 colours: bold brown
                      StyleCase{0x78, 8, {0, 7, true, false, false}},     // dark grey: bold black
                      StyleCase{0x71, 8, {4, 7, false, false, false}},
                      StyleCase{0x8E, 8, {3, 0, true, true, false}},
                      StyleCase{0x07, 0, {-1, -1, false, false, false}},  // no colours
                      StyleCase{
                          0x70, 0, {-1, -1, false, false, true}},  // light background: reversed
                      StyleCase{0x1F, 0, {-1, -1, true, false, true}}));

}  // namespace
}  // namespace pc::host
