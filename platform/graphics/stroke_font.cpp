#include "platform/graphics/stroke_font.h"

namespace pc::gfx {

namespace {

#include "simplex_glyphs.inc"

constexpr int UNIT_DENOMINATOR = 84;
constexpr int SMALL_PER_SIZE = 10;    // 21 units of a capital -> 10 pixels at size 4
constexpr int DEFAULT_PER_SIZE = 32;  // 21 units -> 8 pixels at size 1

int64_t numerator(const TextStyle& style) {
    return static_cast<int64_t>(style.size) *
           (style.font == SMALL_FONT ? SMALL_PER_SIZE : DEFAULT_PER_SIZE);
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
    return static_cast<int>(toPixels(units, numerator(style)));
}

int strokeTextHeight(const TextStyle& style) {
    return static_cast<int>(toPixels(FONT_BASE_LINE - FONT_CAP_TOP, numerator(style)));
}

void strokeText(const TextStyle& style, int x, int y, const char* text, Framebuffer& fb,
                uint8_t value) {
    if (!text) return;
    const FontRecord& font = builtinFont();
    const int64_t num = numerator(style);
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
            const int64_t px = x + toPixels(pen + pt.x - g.left, num);
            const int64_t py = y + toPixels(pt.y - FONT_CAP_TOP, num);
            if (down) fb.line(lastX, lastY, px, py, value);
            lastX = px;
            lastY = py;
            down = true;
        }
        // A glyph of one point (none in this set) would draw nothing; a dot is two points.
        pen += g.right - g.left;
    }
}

}  // namespace pc::gfx
