// BIOS key codes of characters and Alt letters, as the programs' key tables list them.
#include <gtest/gtest.h>

#include "platform/console.h"

namespace pc::con {
namespace {

// Pins the 16-bit key codes that altKey, charKey and functionKey return, with the scan code in the
// high byte and the character in the low byte. Alt letters and function keys carry no character,
// so their low byte is 0. A result of 0 means that the argument has no such key.
struct AltCase {
    char letter;
    uint16_t code;
};

class AltKeyTest : public ::testing::TestWithParam<AltCase> {};

TEST_P(AltKeyTest, AltLetterGivesTheScanCodeAndNoCharacter) {
    EXPECT_EQ(altKey(GetParam().letter), GetParam().code);
    // Adding 'a' - 'A', which is 32, turns the table's capital into its small letter; both must
    // give the same code.
    EXPECT_EQ(altKey(static_cast<char>(GetParam().letter + 'a' - 'A')), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    Letters, AltKeyTest,
    ::testing::Values(AltCase{'A', 0x1E00}, AltCase{'B', 0x3000}, AltCase{'C', 0x2E00},
                      AltCase{'D', 0x2000}, AltCase{'E', 0x1200}, AltCase{'F', 0x2100},
                      AltCase{'G', 0x2200}, AltCase{'H', 0x2300}, AltCase{'I', 0x1700},
                      AltCase{'J', 0x2400}, AltCase{'K', 0x2500}, AltCase{'L', 0x2600},
                      AltCase{'M', 0x3200}, AltCase{'N', 0x3100}, AltCase{'O', 0x1800},
                      AltCase{'P', 0x1900}, AltCase{'Q', 0x1000}, AltCase{'R', 0x1300},
                      AltCase{'S', 0x1F00}, AltCase{'T', 0x1400}, AltCase{'U', 0x1600},
                      AltCase{'V', 0x2F00}, AltCase{'W', 0x1100}, AltCase{'X', 0x2D00},
                      AltCase{'Y', 0x1500}, AltCase{'Z', 0x2C00}));

TEST(AltKeyTest, NonLettersHaveNoAltCode) {
    // '@' and '[' are the neighbours of 'A' and 'Z', so they catch a range that is one too wide.
    // '\x80' is negative where char is signed, which a table index taken straight from the
    // argument would not survive.
    for (char c : {'0', '@', '[', ' ', '\0', '\x80'}) EXPECT_EQ(altKey(c), 0) << int(c);
}

struct CharCase {
    uint8_t ch;
    uint16_t code;
};

class CharKeyTest : public ::testing::TestWithParam<CharCase> {};

TEST_P(CharKeyTest, CharacterGivesItsUsLayoutKey) {
    EXPECT_EQ(charKey(GetParam().ch), GetParam().code);
}

// Characters on one key share the high byte: 'a' is 0x1E61, 'A' is 0x1E41 and control code 0x01 is
// 0x1E01. Byte 0x82 expects scan code 0 with the character kept, giving 0x0082.
INSTANTIATE_TEST_SUITE_P(
    Characters, CharKeyTest,
    ::testing::Values(CharCase{0x1B, 0x011B}, CharCase{0x0D, 0x1C0D}, CharCase{0x09, 0x0F09},
                      CharCase{0x08, 0x0E08}, CharCase{' ', 0x3920}, CharCase{'a', 0x1E61},
                      CharCase{'A', 0x1E41}, CharCase{'z', 0x2C7A}, CharCase{'1', 0x0231},
                      CharCase{'0', 0x0B30}, CharCase{'-', 0x0C2D}, CharCase{'=', 0x0D3D},
                      CharCase{'!', 0x0221}, CharCase{'@', 0x0340}, CharCase{'~', 0x297E},
                      CharCase{'/', 0x352F}, CharCase{'?', 0x353F}, CharCase{'\\', 0x2B5C},
                      CharCase{'"', 0x2822}, CharCase{0x01, 0x1E01}, CharCase{0x03, 0x2E03},
                      CharCase{0x1A, 0x2C1A}, CharCase{0x82, 0x0082}));

// The scan codes run on without a gap, so F10 is 0x3B00 + 9 * 0x100 = 0x4400. The arguments 0 and
// 11 lie just outside the range.
TEST(FunctionKeyTest, F1ToF10) {
    EXPECT_EQ(functionKey(1), 0x3B00);
    EXPECT_EQ(functionKey(10), 0x4400);
    EXPECT_EQ(functionKey(0), 0);
    EXPECT_EQ(functionKey(11), 0);
}

}  // namespace
}  // namespace pc::con
