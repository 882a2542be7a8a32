// Code page 437, the character set of the PC's text screen, and Unicode.
#pragma once

#include <cstdint>
#include <string>

namespace pc::con {

// The glyph of a byte: 0x01-0x1F and 0x7F are the PC's picture characters (smileys, card
// suits, arrows), 0x80-0xFF its accented letters, box drawing, blocks and symbols. Byte 0 is
// shown as a blank.
char32_t cp437ToUnicode(uint8_t byte);
// The byte whose glyph is `code`, or -1 when code page 437 has none.
int unicodeToCp437(char32_t code);
// Appends the glyph of `byte` to `out` as UTF-8.
void appendGlyph(std::string& out, uint8_t byte);
// Appends a code point as UTF-8.
void appendUtf8(std::string& out, char32_t code);

}  // namespace pc::con
