// padixview's arithmetic on its own: the divisors of each adapter, the logical-to-screen
// conversion in 16-bit integers, text anchors, the value format, BIOS readings as positions
// and the colour roles.
#include <gtest/gtest.h>

#include <string>

#include "apps/padixview/padixview.h"

namespace {

// One adapter's largest pixel coordinates and the divisors expected from them; the name only
// labels the test instance.
struct Adapter {
    const char* name;
    int maxX, maxY;
    int16_t xDivisor, yDivisor;
};

class DivisorTest : public ::testing::TestWithParam<Adapter> {};

// SetDivisors leaves its results in the globals xDivisor and yDivisor, which the conversions read
// later. Tests that convert therefore call it first, so that they do not depend on the adapter an
// earlier test left behind.
TEST_P(DivisorTest, ComesFromTheResolution) {
    const Adapter& a = GetParam();
    SetDivisors(a.maxX, a.maxY);
    EXPECT_EQ(xDivisor, a.xDivisor);
    EXPECT_EQ(yDivisor, a.yDivisor);
}

// A coarser screen gets a larger divisor: going from a maximum X of 639 to 319 doubles it from 9
// to 18. EGA and Hercules share the Y divisor 48 because it is a whole number, although their
// maxima are 349 and 347.
INSTANTIATE_TEST_SUITE_P(Adapters, DivisorTest,
                         ::testing::Values(Adapter{"vga", 639, 479, 9, 35},
                                           Adapter{"ega", 639, 349, 9, 48},
                                           Adapter{"egamono", 639, 349, 9, 48},
                                           Adapter{"cga", 319, 199, 18, 84},
                                           Adapter{"hercules", 719, 347, 8, 48}),
                         [](const auto& info) { return std::string(info.param.name); });

// The conversions divide by these globals, so a zero would be an integer division by zero. Both
// out-of-range directions must end at 1.
TEST(ScreenTest, DivisorsNeverZero) {
    // No graphics (maximum -1) or a screen beyond the logical space's resolution.
    SetDivisors(-1, -1);
    EXPECT_EQ(xDivisor, 1);
    EXPECT_EQ(yDivisor, 1);
    SetDivisors(8000, 20000);
    EXPECT_EQ(xDivisor, 1);
    EXPECT_EQ(yDivisor, 1);
}

// X is multiplied by 9 and Y by 35 before the division, and these are also the VGA divisors, so
// they cancel. That holds while the product fits in 16 bits; the largest here is 639 x 35 = 22365.
TEST(ScreenTest, VgaIsTheIdentity) {
    SetDivisors(639, 479);
    for (int16_t v : {0, 1, 5, 170, 175, 319, 470, 639}) {
        EXPECT_EQ(ScreenX(v), v);
        EXPECT_EQ(ScreenY(v), v);
    }
    EXPECT_EQ(ScreenY(479), 479);
    EXPECT_EQ(ScreenX(-5), -5);
}

struct Conversion {
    int maxX, maxY;
    int16_t x, y;
    int16_t screenX, screenY;
};

class ConversionTest : public ::testing::TestWithParam<Conversion> {};

// Multiplying comes before dividing. On Hercules, 170 x 9 = 1530 and 1530 / 8 gives 191; dividing
// first would give 21 x 9 = 189.
TEST_P(ConversionTest, TruncatesTowardZero) {
    const Conversion& c = GetParam();
    SetDivisors(c.maxX, c.maxY);
    EXPECT_EQ(ScreenX(c.x), c.screenX);
    EXPECT_EQ(ScreenY(c.y), c.screenY);
}

// For -5 on CGA, -45 / 18 is -2.5 and must give -2, where rounding down would give -3. In the last
// row the wrapped -32767 / 9 gives -3640, while 936 x 35 = 32760 still fits and comes back
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Points, ConversionTest,
    ::testing::Values(Conversion{319, 199, 170, 175, 85, 72},    // CGA: stick A's centre
                      Conversion{319, 199, 470, 175, 235, 72},   // CGA: stick B's centre
                      Conversion{319, 199, -5, -5, -2, -2},      // toward zero, not down
                      Conversion{639, 349, 170, 175, 170, 127},  // EGA
                      Conversion{719, 347, 170, 175, 191, 127},  // Hercules
                      Conversion{719, 347, 639, 479, 718, 349},
                      // 16-bit products: 3641 x 9 = 32769 wraps to -32767.
                      Conversion{639, 479, 3641, 936, -3640, 936}));

struct Length {
    int maxX, maxY;
    int16_t numerator;
    int16_t x, y;
};

class LengthTest : public ::testing::TestWithParam<Length> {};

// A length is only divided, without the factors 9 and 35, so the caller passes a numerator that
// already contains them. 90 is 10 pixels across on VGA and 90 / 18 = 5 on CGA.
TEST_P(LengthTest, DividesTheNumerator) {
    const Length& l = GetParam();
    SetDivisors(l.maxX, l.maxY);
    EXPECT_EQ(LengthX(l.numerator), l.x);
    EXPECT_EQ(LengthY(l.numerator), l.y);
}

// Each numerator goes through both axes. A small one can vanish on a coarse screen: -45 / 84 is 0
// for Y on CGA.
INSTANTIATE_TEST_SUITE_P(
    Lengths, LengthTest,
    ::testing::Values(Length{639, 479, 90, 10, 2}, Length{639, 479, 350, 38, 10},
                      Length{639, 479, -45, -5, -1}, Length{639, 479, -175, -19, -5},
                      Length{319, 199, 90, 5, 1}, Length{319, 199, -45, -2, 0},
                      Length{319, 199, 350, 19, 4}, Length{319, 199, -175, -9, -2},
                      Length{719, 347, 180, 22, 3}, Length{719, 347, 595, 74, 12}));

// An anchor is either a code (0, 1 or 2) or, with another value, the offset itself. The offset
// counts leftwards from x, so a negative one moves the text right.
struct Anchor {
    int16_t anchor, width, offset;
};

class AnchorTest : public ::testing::TestWithParam<Anchor> {};

TEST_P(AnchorTest, GivesTheOffset) {
    const Anchor& a = GetParam();
    EXPECT_EQ(AnchorOffset(a.anchor, a.width), a.offset);
}

// Centring halves the width in whole pixels: 51 / 2 gives 25. The last row has 3, the first
// positive value after the codes, which is returned as it is whatever the width.
INSTANTIATE_TEST_SUITE_P(Anchors, AnchorTest,
                         ::testing::Values(Anchor{1, 51, 25},     // centred
                                           Anchor{2, 51, 51},     // ends at x
                                           Anchor{0, 51, 0},      // starts at x
                                           Anchor{-30, 51, -30},  // starts 30 right of x
                                           Anchor{57, 51, 57},    // starts 57 left of x
                                           Anchor{3, 10, 3}));

struct Format {
    int16_t value;
    const char* text;
};

class FormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(FormatTest, SignAndFourCharacters) {
    // The longest result, a sign with five digits, takes 7 bytes with its terminator.
    char text[8];
    FormatValue(GetParam().value, text);
    EXPECT_STREQ(text, GetParam().text);
}

// Zeros pad the number to three digits, and longer numbers are not cut. -32768 is the edge case
// because its magnitude does not fit in int16_t.
INSTANTIATE_TEST_SUITE_P(Values, FormatTest,
                         ::testing::Values(Format{0, "+000"}, Format{-42, "-042"},
                                           Format{1000, "+1000"}, Format{-1000, "-1000"},
                                           Format{999, "+999"}, Format{7, "+007"},
                                           Format{-32768, "-32768"}, Format{32767, "+32767"}));

struct Bios {
    uint16_t reading;
    int16_t centre;
    bool yAxis;
    int16_t position;
};

class BiosTest : public ::testing::TestWithParam<Bios> {};

// The position is (reading - centre) x 14, held within -1000 to 1000. Y is negated, because a
// reading above the centre means down there.
TEST_P(BiosTest, ScalesBy14AndClamps) {
    const Bios& b = GetParam();
    EXPECT_EQ(BiosPosition(b.reading, b.centre, b.yAxis), b.position);
}

// 71 and 72 sit on either side of the clamp: 72 x 14 = 1008 becomes 1000. A reading of 0 against a
// centre of 100 gives -1400 and so -1000, but against a centre of 0 it gives 0.
INSTANTIATE_TEST_SUITE_P(Readings, BiosTest,
                         ::testing::Values(Bios{100, 100, false, 0}, Bios{100, 100, true, 0},
                                           Bios{171, 100, false, 994},   // 71 above: 71 x 14
                                           Bios{172, 100, false, 1000},  // 72 above: clamped
                                           Bios{250, 100, false, 1000}, Bios{29, 100, false, -994},
                                           Bios{28, 100, false, -1000},
                                           Bios{0, 100, false,
                                                -1000},                // an axis gone: the far left
                                           Bios{28, 100, true, 1000},  // Y 72 below its centre: up
                                           Bios{172, 100, true, -1000},  // Y 72 above it: down
                                           Bios{101, 100, true, -14}, Bios{99, 100, true, 14},
                                           Bios{0, 0, false, 0}));  // absent at start and now

struct Roles {
    int adapter;
    ColorRoles roles;
};

class RolesTest : public ::testing::TestWithParam<Roles> {};

// The roles are compared one by one, so a failure names the role that differs.
TEST_P(RolesTest, ByAdapterCode) {
    const ColorRoles r = RolesForAdapter(GetParam().adapter);
    const ColorRoles& e = GetParam().roles;
    EXPECT_EQ(r.gridColor, e.gridColor);
    EXPECT_EQ(r.fillColor, e.fillColor);
    EXPECT_EQ(r.valueColor, e.valueColor);
    EXPECT_EQ(r.titleColor, e.titleColor);
    EXPECT_EQ(r.cursorColor, e.cursorColor);
    EXPECT_EQ(r.backColor, e.backColor);
}

// The set shared by the codes without colours of their own; -11 checks that a negative code gets
// it too.
constexpr ColorRoles COLOUR = {14, 4, 14, 2, 15, 8};
INSTANTIATE_TEST_SUITE_P(Adapters, RolesTest,
                         ::testing::Values(Roles{1, {3, 2, 3, 1, 2, 8}},     // CGA
                                           Roles{5, {7, 7, 0, 7, 15, 8}},    // EGA mono
                                           Roles{7, {14, 15, 0, 2, 15, 0}},  // Hercules
                                           Roles{9, COLOUR},                 // VGA
                                           Roles{3, COLOUR},                 // EGA
                                           Roles{2, COLOUR},                 // MCGA
                                           Roles{-11, COLOUR}));

}  // namespace
