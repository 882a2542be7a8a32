// padixview's arithmetic: the logical-to-screen conversion, text anchors, the value format,
// BIOS readings as positions and the colour roles per adapter. Nothing here draws or reads a
// device, so all of it is checked on its own.
#include <cstdio>

#include "apps/padixview/padixview.h"
#include "platform/graphics.h"

int16_t xDivisor = 9;
int16_t yDivisor = 35;

namespace {

// The logical space: 640 x 480 turned into pixels by x * 9 / xDivisor and y * 35 / yDivisor,
// so that the divisors are whole numbers for every adapter (9 and 35 at 640 x 480).
constexpr int X_SCALE = 9;
constexpr int Y_SCALE = 35;
constexpr int X_SPAN = 640 * X_SCALE;  // 5760
constexpr int Y_SPAN = 480 * Y_SCALE;  // 16800

namespace gfx = pc::gfx;

// Colour roles: grid, fill, value, title, cursor, background. On CGA mode 0 colours 1-3 are
// the mode's palette entries; on the monochrome adapters every colour but 0 and 8 is lit.
constexpr ColorRoles ROLES_COLOUR = {gfx::YELLOW, gfx::RED,   gfx::YELLOW,
                                     gfx::GREEN,  gfx::WHITE, gfx::DARKGRAY};  // EGA, VGA, others
constexpr ColorRoles ROLES_CGA = {gfx::CYAN, gfx::GREEN, gfx::CYAN,
                                  gfx::BLUE, gfx::GREEN, gfx::DARKGRAY};
constexpr ColorRoles ROLES_EGA_MONO = {gfx::LIGHTGRAY, gfx::LIGHTGRAY, gfx::BLACK,
                                       gfx::LIGHTGRAY, gfx::WHITE,     gfx::DARKGRAY};
constexpr ColorRoles ROLES_HERCULES = {gfx::YELLOW, gfx::WHITE, gfx::BLACK,
                                       gfx::GREEN,  gfx::WHITE, gfx::BLACK};

int16_t Divisor(int span, int maxCoordinate) {
    const int pixels = maxCoordinate + 1;
    const int divisor = pixels > 0 ? span / pixels : 0;
    return static_cast<int16_t>(divisor > 0 ? divisor : 1);
}

}  // namespace

void SetDivisors(int maxX, int maxY) {
    xDivisor = Divisor(X_SPAN, maxX);
    yDivisor = Divisor(Y_SPAN, maxY);
}

// 16-bit signed arithmetic as the program was written for: the product wraps at 16 bits and
// the division truncates toward zero.
int16_t ScreenX(int16_t x) {
    const auto product = static_cast<int16_t>(x * X_SCALE);
    return static_cast<int16_t>(product / xDivisor);
}

int16_t ScreenY(int16_t y) {
    const auto product = static_cast<int16_t>(y * Y_SCALE);
    return static_cast<int16_t>(product / yDivisor);
}

int16_t LengthX(int16_t numerator) {
    return static_cast<int16_t>(numerator / xDivisor);
}

int16_t LengthY(int16_t numerator) {
    return static_cast<int16_t>(numerator / yDivisor);
}

int16_t AnchorOffset(int16_t anchor, int16_t width) {
    if (anchor == ANCHOR_CENTRE) return static_cast<int16_t>(width / 2);
    if (anchor == ANCHOR_END) return width;
    return anchor;
}

void FormatValue(int16_t value, char out[8]) {
    std::snprintf(out, 8, "%+04d", value);
}

int16_t BiosPosition(uint16_t reading, int16_t centre, bool yAxis) {
    const auto value = static_cast<int16_t>(reading);
    const auto difference = static_cast<int16_t>(yAxis ? centre - value : value - centre);
    const auto product = static_cast<int16_t>(difference * BIOS_SCALE);
    if (product > POSITION_LIMIT) return POSITION_LIMIT;
    if (product < -POSITION_LIMIT) return -POSITION_LIMIT;
    return product;
}

ColorRoles RolesForAdapter(int adapterCode) {
    switch (adapterCode) {
        case gfx::CGA:
            return ROLES_CGA;
        case gfx::EGAMONO:
            return ROLES_EGA_MONO;
        case gfx::HERCMONO:
            return ROLES_HERCULES;
        default:
            return ROLES_COLOUR;
    }
}

TextLayout TextLayoutForAdapter(int adapterCode) {
    constexpr TextLayout SIZE_4 = {4, 1, 1, 1, 1, 2, 1, 3};
    constexpr TextLayout CGA_SMALL = {gfx::USER_CHAR_SIZE, 3, 4, 5, 9, 1, 1, 1};
    return adapterCode == gfx::CGA ? CGA_SMALL : SIZE_4;
}
