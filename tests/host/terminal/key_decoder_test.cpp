// Key decoding: the bytes terminals send for their keys, in the common dialects, into the
// BIOS key codes the programs test for.
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"

namespace pc::host {
namespace {

// Feeds raw terminal bytes to a `TerminalKeys` and compares the key codes that come out. The
// table's cases go through `decode()`, while the later tests call `push`, `next`, `pending` and
// `flush` themselves to cover split, held back and meaningless input. A code has the scan code in
// its high byte and the character in its low byte: `a` is 0x1E61, and keys without a character,
// such as F1 (0x3B00), have a zero there.
struct KeyCase {
    const char* name;
    // Built from a literal, which ends at its first zero byte, so a case written this way cannot
    // contain NUL.
    std::string bytes;
    std::vector<uint16_t> codes;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<uint16_t> decode(const char* type, const std::string& bytes) {
    TerminalKeys keys(type);
    keys.push(bytes);
    std::vector<uint16_t> out;
    while (auto k = keys.next()) out.push_back(k->code);
    // A lone ESC may still begin a sequence, so `next()` holds it back and only `flush()` gives it
    // up as 0x011B. The second `next()` loop collects whatever was queued behind it.
    if (keys.pending()) {
        while (auto k = keys.flush()) out.push_back(k->code);
        while (auto k = keys.next()) out.push_back(k->code);
    }
    return out;
}

class KeyDecodeTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyDecodeTest, BytesBecomeBiosCodes) {
    const KeyCase& c = GetParam();
    for (const char* type : {"xterm-256color", "screen", "linux"}) {
        EXPECT_EQ(decode(type, c.bytes), c.codes) << "terminal type " << type;
    }
}

// Literals such as "\x1b" "a" are split because a hex escape takes in every hex digit after it:
// "\x1ba" would be one escape. In the modified keys the number after the semicolon is 2 for Shift,
// 3 for Alt and 5 for Ctrl, so F5 gives 0x5800, 0x6C00 and 0x6200.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecodeTest,
    ::testing::Values(
        KeyCase{"letters", "aZ", {0x1E61, 0x2C5A}},
        KeyCase{"digitsAndPunctuation", "1!;~ ", {0x0231, 0x0221, 0x273B, 0x297E, 0x3920}},
        KeyCase{"enter", "\r", {0x1C0D}}, KeyCase{"keypadEnter", "\x1bOM", {0x1C0D}},
        KeyCase{"tab", "\t", {0x0F09}}, KeyCase{"shiftTab", "\x1b[Z", {0x0F00}},
        KeyCase{"backspaceDel", "\x7f", {0x0E08}}, KeyCase{"backspaceCtrlH", "\x08", {0x0E08}},
        KeyCase{"loneEsc", "\x1b", {0x011B}},
        KeyCase{"f1f4Ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        KeyCase{"f1f5Csi", "\x1b[11~\x1b[15~", {0x3B00, 0x3F00}},
        KeyCase{"f6f10",
                "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
                {0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        KeyCase{"shiftF1", "\x1b[1;2P", {0x5400}},
        KeyCase{"modifiedF5", "\x1b[15;2~\x1b[15;5~\x1b[15;3~", {0x5800, 0x6200, 0x6C00}},
        KeyCase{"cursorNormalMode", "\x1b[A\x1b[B\x1b[D\x1b[C", {0x4800, 0x5000, 0x4B00, 0x4D00}},
        KeyCase{
            "cursorApplicationMode", "\x1bOA\x1bOB\x1bOD\x1bOC", {0x4800, 0x5000, 0x4B00, 0x4D00}},
        KeyCase{"homeEndForms",
                "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
                {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
        KeyCase{"pages", "\x1b[5~\x1b[6~", {0x4900, 0x5100}},
        KeyCase{"insertDelete", "\x1b[2~\x1b[3~", {0x5200, 0x5300}},
        KeyCase{"ctrlLeftRight", "\x1b[1;5D\x1b[1;5C", {0x7300, 0x7400}},
        KeyCase{"altLetters",
                "\x1b"
                "a\x1bx\x1bX",
                {0x1E00, 0x2D00, 0x2D00}},
        KeyCase{"altDigit",
                "\x1b"
                "1\x1b"
                "0",
                {0x7800, 0x8100}},
        KeyCase{"ctrlLetters", "\x01\x03\x1a", {0x1E01, 0x2E03, 0x2C1A}},
        KeyCase{"ctrlBackslashIsBreak", "\x1c", {0x0000}},
        KeyCase{"utf8ToCp437", "\xc3\xa9\xc2\xa3", {0x0082, 0x009C}},
        KeyCase{"noCp437GlyphIsDropped",
                "\xe2\x82\xac"
                "a",
                {0x1E61}},
        KeyCase{"mixedStream", "ab\x1b[Acd\r", {0x1E61, 0x3062, 0x4800, 0x2E63, 0x2064, 0x1C0D}}),
    [](const auto& info) { return std::string(info.param.name); });

// The code alone is 0x0000 here, so the kind is what identifies the stroke.
TEST(TerminalKeysTest, CtrlBreakIsAStrokeOfItsOwnKind) {
    TerminalKeys keys("xterm");
    keys.push("\x1c");
    const auto k = keys.next();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->kind, KeyStroke::Kind::CtrlBreak);
}

TEST(TerminalKeysTest, LoneEscWaitsForTheRestOfASequence) {
    TerminalKeys keys("xterm");
    keys.push("\x1b");
    EXPECT_FALSE(keys.next());
    EXPECT_TRUE(keys.pending());
    keys.push("[A");  // the rest arrives in a later read
    const auto k = keys.next();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->code, con::KEY_UP);
    EXPECT_FALSE(keys.pending());
}

TEST(TerminalKeysTest, SplitSequencesAndLongBurstsLoseNothing) {
    TerminalKeys keys("xterm-256color");
    std::string burst;
    for (int i = 0; i < 500; ++i) burst += "x\x1b[6~";
    std::vector<uint16_t> got;
    // Each repeat is 5 bytes and each push 7, so the cuts fall at every offset within a repeat.
    // Flushing between pushes would turn a split sequence into separate keys.
    for (std::size_t i = 0; i < burst.size(); i += 7) {
        keys.push(std::string_view(burst).substr(i, 7));
        while (auto k = keys.next()) got.push_back(k->code);
    }
    while (auto k = keys.flush()) got.push_back(k->code);
    // Must stop the test on failure, since the loop below reads `got[i + 1]`.
    ASSERT_EQ(got.size(), 1000u);
    for (std::size_t i = 0; i < got.size(); i += 2) {
        ASSERT_EQ(got[i], 0x2D78);
        ASSERT_EQ(got[i + 1], con::KEY_PGDN);
    }
}

TEST(TerminalKeysTest, GarbageNeverStopsTheDecoder) {
    TerminalKeys keys("xterm");
    std::string junk;
    // 37 is odd, so each run of 256 steps yields every byte value once.
    for (int i = 0; i < 4096; ++i) junk += static_cast<char>((i * 37 + 11) & 0xFF);
    keys.push(junk);
    // Both loops share this count, which ends them even if keys never run out.
    int n = 0;
    while (keys.next() && n < 100000) ++n;
    while (keys.flush() && n < 100000) ++n;
    // The junk ends in 0xE6, which opens a three-byte UTF-8 character; that remainder must not
    // swallow the `q`.
    keys.push("q");
    auto k = keys.next();
    if (!k) k = keys.flush();
    ASSERT_TRUE(k);
    EXPECT_EQ(k->code, 0x1071);
}

TEST(TerminalKeysTest, UnknownTerminalTypeStillDecodesTheStandardSequences) {
    EXPECT_EQ(decode("no-such-terminal", "\x1b[A\x1bOP\x1b[5~"),
              (std::vector<uint16_t>{0x4800, 0x3B00, 0x4900}));
}

}  // namespace
}  // namespace pc::host
