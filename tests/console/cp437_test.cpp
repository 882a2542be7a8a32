// Code page 437 glyphs as Unicode.
#include "platform/console/cp437.h"

#include <gtest/gtest.h>

#include <set>

namespace pc::con {
namespace {

// Checks the lookup from code page 437 bytes to Unicode, the lookup back, and the writer that
// appends a byte's glyph as UTF-8. A table of known pairs pins single glyphs, then a loop over
// bytes 1 to 255 shows that the mapping there is one to one. Byte 0 stands apart, since it shares
// the space with byte 0x20.
struct GlyphCase {
    uint8_t byte;
    char32_t code;
};

class GlyphTest : public ::testing::TestWithParam<GlyphCase> {};

TEST_P(GlyphTest, ByteHasItsPcGlyph) {
    EXPECT_EQ(cp437ToUnicode(GetParam().byte), GetParam().code);
    // A space leads back to 0x20, as that row of the table expects, so byte 0 can be checked in
    // one direction only.
    if (GetParam().byte != 0) {
        EXPECT_EQ(unicodeToCp437(GetParam().code), GetParam().byte);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, GlyphTest,
    ::testing::Values(
        GlyphCase{0x00, U' '}, GlyphCase{0x01, U'\u263A'}, GlyphCase{0x03, U'\u2665'},
        GlyphCase{0x07, U'\u2022'}, GlyphCase{0x0D, U'\u266A'}, GlyphCase{0x10, U'\u25BA'},
        GlyphCase{0x1B, U'\u2190'}, GlyphCase{0x1F, U'\u25BC'}, GlyphCase{0x20, U' '},
        GlyphCase{0x41, U'A'}, GlyphCase{0x7E, U'~'}, GlyphCase{0x7F, U'\u2302'},
        GlyphCase{0x80, U'\u00C7'}, GlyphCase{0x9E, U'\u20A7'}, GlyphCase{0xA9, U'\u2310'},
        GlyphCase{0xB0, U'\u2591'}, GlyphCase{0xB3, U'\u2502'}, GlyphCase{0xB8, U'\u2555'},
        GlyphCase{0xBE, U'\u255B'}, GlyphCase{0xC3, U'\u251C'}, GlyphCase{0xC4, U'\u2500'},
        GlyphCase{0xB4, U'\u2524'}, GlyphCase{0xCD, U'\u2550'}, GlyphCase{0xD1, U'\u2564'},
        GlyphCase{0xD4, U'\u2558'}, GlyphCase{0xD5, U'\u2552'}, GlyphCase{0xC6, U'\u255E'},
        GlyphCase{0xB5, U'\u2561'}, GlyphCase{0xCF, U'\u2567'}, GlyphCase{0xDB, U'\u2588'},
        GlyphCase{0xE0, U'\u03B1'}, GlyphCase{0xE1, U'\u00DF'}, GlyphCase{0xE6, U'\u00B5'},
        GlyphCase{0xF9, U'\u2219'}, GlyphCase{0xFA, U'\u00B7'}, GlyphCase{0xFE, U'\u25A0'},
        GlyphCase{0xFF, U'\u00A0'}));

TEST(Cp437Test, EveryByteButZeroHasItsOwnGlyphAndComesBack) {
    std::set<char32_t> seen;
    for (int b = 1; b < 256; ++b) {
        const char32_t u = cp437ToUnicode(static_cast<uint8_t>(b));
        // The second member of insert's result is false when the code point is already in the set,
        // so the later byte of a clashing pair is the one named.
        EXPECT_TRUE(seen.insert(u).second) << "byte " << b << " shares its glyph";
        EXPECT_EQ(unicodeToCp437(u), b);
        EXPECT_GE(u, 0x20u) << "no glyph may be a terminal control";
        // The range covers DEL and the C1 controls but stops short of U+00A0, which is the glyph
        // of byte 0xFF.
        EXPECT_FALSE(u >= 0x7F && u < 0xA0) << "no glyph may be a C1 control";
    }
}

TEST(Cp437Test, CodePointsWithoutAGlyphHaveNoByte) {
    // U+0000 and U+007F are refused although bytes 0x00 and 0x7F exist, because those bytes show
    // as a space and U+2302.
    for (char32_t u : {U'\u0000', U'\u20AC', U'\u4E2D', U'\U0001F600', U'\u007F'}) {
        EXPECT_EQ(unicodeToCp437(u), -1) << static_cast<uint32_t>(u);
    }
}

TEST(Cp437Test, GlyphsAreWrittenAsUtf8) {
    std::string s;
    appendGlyph(s, 'A');
    appendGlyph(s, 0xB3);  // U+2502: three bytes
    appendGlyph(s, 0x9B);  // U+00A2: two bytes
    EXPECT_EQ(s, "A\xE2\x94\x82\xC2\xA2");
}

}  // namespace
}  // namespace pc::con
