#include "platform/graphics/stroke_font.h"

#include <algorithm>

namespace pc::gfx {

namespace {

#include "simplex_glyphs.inc"

// A capital's 21 units span a whole number of pixel steps, so that its top and its base line
// fall on pixel rows and it covers one row more: SMALL_FONT at size n 9n/4 steps, rounded
// (capitals 10 rows high at size 4, 6 at size 2); DEFAULT_FONT 8n - 1 steps (capitals 8 rows
// a size, as the classic 8 x 8 cell). A unit is steps/21 of a pixel down and, at sizes 1-10,
// as much across. USER_CHAR_SIZE is size 4 scaled by the user's two ratios: the steps by the
// ratio down (rounded, at least 1), the width of a unit by the ratio across.
constexpr int UNIT_DENOMINATOR = 84;
constexpr int UNITS_PER_CAPITAL = FONT_BASE_LINE - FONT_CAP_TOP;  // 21
constexpr int SMALL_STEPS_PER_4_SIZES = 9;
constexpr int DEFAULT_ROWS_PER_SIZE = 8;
constexpr int USER_BASE_SIZE = 4;

int64_t sizeSteps(int font, int64_t size) {
    if (font == SMALL_FONT) return (size * SMALL_STEPS_PER_4_SIZES + 2) / 4;
    return size * DEFAULT_ROWS_PER_SIZE - 1;
}

int64_t capitalSteps(const TextStyle& style) {
    if (style.size != USER_CHAR_SIZE) return sizeSteps(style.font, style.size);
    const int64_t base = sizeSteps(style.font, USER_BASE_SIZE);
    return std::max<int64_t>(1, (2 * base * style.multY + style.divY) / (2 * style.divY));
}

// Pixels per font unit down, in 84ths.
int64_t numeratorY(const TextStyle& style) {
    return capitalSteps(style) * UNIT_DENOMINATOR / UNITS_PER_CAPITAL;
}

// Pixels per font unit across, in 84ths.
int64_t numeratorX(const TextStyle& style) {
    if (style.size != USER_CHAR_SIZE) return numeratorY(style);
    const int64_t base =
        sizeSteps(style.font, USER_BASE_SIZE) * UNIT_DENOMINATOR / UNITS_PER_CAPITAL;
    return std::max<int64_t>(1, base * style.multX / style.divX);
}

// Font units to pixels, rounded to the nearest (halves up).
int64_t toPixels(int64_t units, int64_t num) {
    const int64_t a = 2 * units * num + UNIT_DENOMINATOR;
    const int64_t b = 2 * UNIT_DENOMINATOR;
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Characters the font does not have are drawn as blanks of a space's width.
const GlyphEntry& glyphOf(const FontRecord& font, unsigned char ch) {
    if (ch < FONT_FIRST_CHAR || ch > FONT_LAST_CHAR) return font.glyphs[0];
    return font.glyphs[ch - FONT_FIRST_CHAR];
}

}  // namespace

const FontRecord& builtinFont() {
    static constexpr FontRecord font{DEFAULT_FONT, SIMPLEX_GLYPHS, SIMPLEX_POINTS};
    return font;
}

const FontRecord small_font{SMALL_FONT, SIMPLEX_GLYPHS, SIMPLEX_POINTS};

int strokeTextWidth(const TextStyle& style, const char* text) {
    if (!text) return 0;
    int64_t units = 0;
    for (const char* p = text; *p; ++p) {
        const GlyphEntry& g = glyphOf(builtinFont(), static_cast<unsigned char>(*p));
        units += g.right - g.left;
    }
    return static_cast<int>(toPixels(units, numeratorX(style)));
}

int strokeTextHeight(const TextStyle& style) {
    return static_cast<int>(capitalSteps(style)) + 1;
}

namespace {

// The rows below the capitals' tops that the glyphs' strokes reach, in font units: from the
// highest point of the set to its lowest (parentheses and brackets reach past both the
// capitals and the descenders).
struct UnitRange {
    int top, bottom;
};
UnitRange glyphRows() {
    static const UnitRange range = [] {
        const FontRecord& font = builtinFont();
        UnitRange r{0, 0};
        for (int ch = FONT_FIRST_CHAR; ch <= FONT_LAST_CHAR; ++ch) {
            const GlyphEntry& g = font.glyphs[ch - FONT_FIRST_CHAR];
            for (int k = 0; k < g.count; ++k) {
                const StrokePoint& pt = font.points[g.first + k];
                if (pt.x == PEN_UP) continue;
                r.top = std::min(r.top, pt.y - FONT_CAP_TOP);
                r.bottom = std::max(r.bottom, pt.y - FONT_CAP_TOP);
            }
        }
        return r;
    }();
    return range;
}

// The horizontal text's strokes, its box's top-left corner at (x, y) of `fb`.
void drawStrokes(const TextStyle& style, int64_t x, int64_t y, const char* text, Framebuffer& fb,
                 uint8_t value) {
    const FontRecord& font = builtinFont();
    const int64_t numX = numeratorX(style);
    const int64_t numY = numeratorY(style);
    int64_t pen = 0;  // font units from x to the current glyph's left extent
    for (const char* p = text; *p; ++p) {
        const GlyphEntry& g = glyphOf(font, static_cast<unsigned char>(*p));
        bool down = false;
        int64_t lastX = 0;
        int64_t lastY = 0;
        for (int k = 0; k < g.count; ++k) {
            const StrokePoint& pt = font.points[g.first + k];
            if (pt.x == PEN_UP) {
                down = false;
                continue;
            }
            const int64_t px = x + toPixels(pen + pt.x - g.left, numX);
            const int64_t py = y + toPixels(pt.y - FONT_CAP_TOP, numY);
            if (down) fb.line(lastX, lastY, px, py, value);
            lastX = px;
            lastY = py;
            down = true;
        }
        // A glyph of one point (none in this set) would draw nothing; a dot is two points.
        pen += g.right - g.left;
    }
}

}  // namespace

void strokeText(const TextStyle& style, int x, int y, const char* text, Framebuffer& fb,
                uint8_t value) {
    if (!text) return;
    if (style.direction != VERT_DIR) {
        drawStrokes(style, x, y, text, fb, value);
        return;
    }
    // A vertical text is the horizontal one turned pixel by pixel: (u, v) of the horizontal
    // text's box lands at (x + v, y + width - 1 - u). Turning the pixels rather than the
    // strokes keeps the two alike to the pixel (a line's rounding is not symmetric). Only the
    // window of the horizontal text that lands on the screen is drawn, into a scratch screen.
    const int64_t width = strokeTextWidth(style, text);
    const UnitRange rows = glyphRows();
    const int64_t numY = numeratorY(style);
    const int64_t uLow = std::max<int64_t>(int64_t{y} + width - fb.height(), -1);
    const int64_t uHigh = std::min<int64_t>(int64_t{y} + width - 1, width + 1);
    const int64_t vLow = std::max<int64_t>(-int64_t{x}, toPixels(rows.top, numY));
    const int64_t vHigh = std::min<int64_t>(int64_t{fb.width()} - 1 - x, toPixels(rows.bottom, numY));
    if (uLow > uHigh || vLow > vHigh) return;
    Framebuffer scratch;
    scratch.reset(static_cast<int>(uHigh - uLow + 1), static_cast<int>(vHigh - vLow + 1));
    drawStrokes(style, -uLow, -vLow, text, scratch, 1);
    for (int v = 0; v < scratch.height(); ++v) {
        for (int u = 0; u < scratch.width(); ++u) {
            if (scratch.at(u, v)) fb.plot(x + vLow + v, y + width - 1 - (uLow + u), value);
        }
    }
}

}  // namespace pc::gfx
