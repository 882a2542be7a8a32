// The stroked fonts: glyphs as pen strokes in font units, scaled to pixels by the character
// size and drawn as lines, so a text's size is in pixels whatever the adapter.
//
// Units: the glyphs are the Hershey simplex Roman set; a capital reaches from -12 (its top)
// to 9 (the base line), 21 units; descenders go down to 16. A size scales them so that a
// capital spans a whole number of pixel steps and covers one row more, which is textheight:
// SMALL_FONT at size n spans 9n/4 steps rounded (10 rows at size 4, 6 at size 2),
// DEFAULT_FONT 8n - 1 (8 rows a size), standing in for the classic 8 x 8 bitmap font;
// USER_CHAR_SIZE is size 4 scaled by setusercharsize's ratios.
#pragma once

#include <cstdint>

#include "platform/graphics.h"
#include "platform/graphics/framebuffer.h"

namespace pc::gfx {

// One point of a glyph's strokes; x == PEN_UP lifts the pen before the next point.
struct StrokePoint {
    int8_t x;
    int8_t y;
};
constexpr int8_t PEN_UP = -128;

struct GlyphEntry {
    int8_t left;  // the glyph's extent: its advance is right - left
    int8_t right;
    uint16_t first;  // index of its first point
    uint16_t count;
};

struct FontRecord {
    int number;                // the font number settextstyle takes
    const GlyphEntry* glyphs;  // for the characters FIRST_CHAR ... LAST_CHAR
    const StrokePoint* points;
};

constexpr int FONT_FIRST_CHAR = 32;
constexpr int FONT_LAST_CHAR = 126;
constexpr int FONT_CAP_TOP = -12;  // font units
constexpr int FONT_BASE_LINE = 9;

// The built-in glyphs, which DEFAULT_FONT uses without being registered.
const FontRecord& builtinFont();

constexpr int MIN_CHAR_SIZE = 1;
constexpr int MAX_CHAR_SIZE = 10;
// setusercharsize's ratios go up to this (size 4 times 4: beyond the largest size).
constexpr int MAX_USER_RATIO = 4;

struct TextStyle {
    int font = DEFAULT_FONT;
    int size = 1;  // MIN_CHAR_SIZE ... MAX_CHAR_SIZE, or USER_CHAR_SIZE
    int direction = HORIZ_DIR;
    // USER_CHAR_SIZE: size 4 scaled by multX / divX across and multY / divY down.
    int multX = 1, divX = 1, multY = 1, divY = 1;
};

// Pixels of a text's advance and the rows a capital covers in `style`, along and across the
// text whatever its direction.
int strokeTextWidth(const TextStyle& style, const char* text);
int strokeTextHeight(const TextStyle& style);
// Draws `text` in the box whose top-left corner is (x, y). Horizontal: the capitals' tops on
// row y, the first character's cell from column x. Vertical (VERT_DIR): the same text turned a
// quarter anticlockwise, read upwards from row y + width - 1 to row y, the capitals' tops on
// column x (descenders reach right of x + height - 1).
void strokeText(const TextStyle& style, int x, int y, const char* text, Framebuffer& fb,
                uint8_t value);

}  // namespace pc::gfx
