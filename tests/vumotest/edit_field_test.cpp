// vumotest's field movement and editing keys, run as scenarios on a headless machine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "apps/vumotest/vumotest.h"
#include "tests/vumotest/vumotest_fixture.h"

namespace vumotest_test {
namespace {

using pc::con::charKey;
using pc::con::KEY_BACKSPACE;
using pc::con::KEY_DELETE;
using pc::con::KEY_DOWN;
using pc::con::KEY_END;
using pc::con::KEY_ENTER;
using pc::con::KEY_HOME;
using pc::con::KEY_LEFT;
using pc::con::KEY_PGDN;
using pc::con::KEY_PGUP;
using pc::con::KEY_RIGHT;
using pc::con::KEY_SHIFT_TAB;
using pc::con::KEY_TAB;
using pc::con::KEY_UP;
constexpr uint16_t KEY_SPACE = 0x3920;

// First column and row of each field on the screen.
constexpr std::pair<int, int> FIELD_AT[18] = {
    {21, 3},  {27, 3},  {21, 6},  {32, 9},  {21, 12}, {27, 12}, {32, 12}, {37, 12}, {21, 15},
    {27, 15}, {33, 15}, {38, 15}, {43, 15}, {21, 18}, {27, 18}, {32, 18}, {37, 18}, {21, 21},
};

// --- Moving between fields: only the field reached is drawn as being edited.

struct MoveCase {
    const char* name;
    std::vector<uint16_t> keys;
    int field;
};
void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}
class MoveTest : public VumotestTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveTest, ReachesTheField) {
    keysAt(200 * MSEC, GetParam().keys);
    runUntil(1 * SEC);
    const int want = GetParam().field;
    for (int n = 0; n < 18; ++n) {
        EXPECT_EQ(attrAt(FIELD_AT[n].first, FIELD_AT[n].second), n == want ? 0x0E : 0x7E)
            << "field " << n;
    }
    EXPECT_EQ(cursor(), FIELD_AT[want]);
    EXPECT_EQ(currentField, want);
    EXPECT_EQ(cursorOffset, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, MoveTest,
    ::testing::Values(MoveCase{"Tab", {KEY_TAB}, 1},
                      MoveCase{"EnterTwice", {KEY_ENTER, KEY_ENTER}, 2},
                      MoveCase{"Down", {KEY_DOWN}, 1}, MoveCase{"UpWraps", {KEY_UP}, 17},
                      MoveCase{"ShiftTabWraps", {KEY_SHIFT_TAB}, 17},
                      MoveCase{"PgDn", {KEY_PGDN}, 17},
                      MoveCase{"TabWraps", {KEY_PGDN, KEY_TAB}, 0},
                      MoveCase{"PgUp", {KEY_TAB, KEY_TAB, KEY_TAB, KEY_PGUP}, 0},
                      MoveCase{"BackAndForth", {KEY_TAB, KEY_TAB, KEY_TAB, KEY_UP}, 2},
                      MoveCase{"OffsetResets", {KEY_END, KEY_TAB}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Editing: the keys typed into a field, the text it shows and the value it holds.

struct EditCase {
    const char* name;
    std::optional<std::vector<uint8_t>> file;  // the settings file to start from
    bool insert;
    std::vector<uint16_t> keys;
    int field;
    const char* text;  // the field's text on the screen from its first column
    uint16_t value;
    int offset;  // the cursor offset afterwards
};
void PrintTo(const EditCase& c, std::ostream* os) {
    *os << c.name;
}
class EditTest : public VumotestTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(EditTest, ShowsAndStores) {
    const EditCase& c = GetParam();
    if (c.file) writeSettings(*c.file);
    runUntil(100 * MSEC);
    setInsertMode(c.insert);
    keysAt(200 * MSEC, c.keys);
    resumeUntil(2 * SEC);
    const auto [column, row] = FIELD_AT[c.field];
    EXPECT_EQ(text(column, row, static_cast<int>(std::string(c.text).size())), c.text);
    EXPECT_EQ(fields[c.field].value, c.value);
    EXPECT_EQ(cursorOffset, c.offset);
    if (currentField == c.field) {
        EXPECT_EQ(cursor(), std::make_pair(column + c.offset, row));
    }
}

const uint16_t K5 = charKey('5'), K7 = charKey('7'), K9 = charKey('9'), KMINUS = charKey('-');

INSTANTIATE_TEST_SUITE_P(
    Keys, EditTest,
    ::testing::Values(
        // Overwrite mode at the first column of " 100": 5100.
        EditCase{"FiveBeforeHundred", {}, false, {K5}, 0, "5100", 5100, 1},
        // Insert mode: the 5 goes before the blank, the rest after it is cleared.
        EditCase{"InsertFiveBeforeHundred", {}, true, {K5}, 0, "5   ", 5, 1},
        EditCase{"InsertAtTheLastColumn", {}, true, {KEY_END, K5}, 0, " 105", 105, 3},
        // "   3": the 7 is followed by a blank, so the 3 goes.
        EditCase{"SevenClearsTheThree", SettingsWith(0, 3), false, {K7}, 0, "7   ", 7, 1},
        EditCase{"InsertSevenClearsTheThree", SettingsWith(0, 3), true, {K7}, 0, "7   ", 7, 1},
        // From the last column the 5 moves back over the blanks to join the 7.
        EditCase{"ThenFiveJoinsTheSeven",
                 SettingsWith(0, 3),
                 false,
                 {K7, KEY_END, K5},
                 0,
                 "75  ",
                 75,
                 2},
        EditCase{"MinusIgnoredInAnUnsignedField", {}, false, {KMINUS}, 0, " 100", 100, 0},
        EditCase{"MinusIgnoredInTheDuration", {}, true, {KEY_TAB, KMINUS}, 1, "  3", 3, 0},
        EditCase{"MinusInTheSlideStep",
                 {},
                 false,
                 {KEY_PGDN, KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB, KEY_TAB, KEY_DELETE,
                  KEY_DELETE, KEY_DELETE, KMINUS, K7},
                 5,
                 "-7 ",
                 static_cast<uint16_t>(-7),
                 2},
        // 99999 is kept modulo 65536, and shown so once the field is drawn again.
        EditCase{
            "NinesKeptIn16Bits", {}, false, {KEY_PGDN, K9, K9, K9, K9, K9}, 17, "99999", 34463, 4},
        EditCase{"NinesShownAfterLeaving",
                 {},
                 false,
                 {KEY_PGDN, K9, K9, K9, K9, K9, KEY_TAB},
                 17,
                 "34463",
                 34463,
                 0},
        EditCase{"BackspaceAtFirstColumn", {}, false, {KEY_BACKSPACE}, 0, " 100", 100, 0},
        EditCase{"InsertBackspaceAtFirstColumn", {}, true, {KEY_BACKSPACE}, 0, " 100", 100, 0},
        EditCase{"BackspaceMovesLeft", {}, false, {KEY_END, KEY_BACKSPACE}, 0, " 100", 100, 2},
        EditCase{"InsertBackspaceDeletes", {}, true, {KEY_END, KEY_BACKSPACE}, 0, " 10 ", 10, 2},
        EditCase{"DeleteMovesTheRestLeft", {}, false, {KEY_RIGHT, KEY_DELETE}, 0, " 00 ", 0, 1},
        EditCase{"DeleteAtFirstColumn", {}, false, {KEY_DELETE}, 0, "100 ", 100, 0},
        EditCase{"SpaceMovesWithoutChanging", {}, false, {KEY_SPACE, KEY_SPACE}, 0, " 100", 100, 2},
        EditCase{"RightStopsAtTheLastColumn",
                 {},
                 false,
                 {KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, KEY_RIGHT},
                 0,
                 " 100",
                 100,
                 3},
        EditCase{"LeftStopsAtTheFirstColumn",
                 {},
                 false,
                 {KEY_RIGHT, KEY_LEFT, KEY_LEFT},
                 0,
                 " 100",
                 100,
                 0},
        EditCase{"HomeAndEnd", {}, false, {KEY_END, KEY_HOME}, 0, " 100", 100, 0},
        // 65535 in a 3-column field: shown in full over the ")" beside it; the cursor keeps
        // within the field's width.
        EditCase{"WiderThanItsField", SettingsWith(1, 65535), false, {}, 1, "65535", 65535, 0},
        EditCase{"WiderFieldEndsAtItsWidth",
                 SettingsWith(1, 65535),
                 false,
                 {KEY_TAB, KEY_END, KEY_RIGHT},
                 1,
                 "65535",
                 65535,
                 2},
        EditCase{
            "WiderFieldEdited", SettingsWith(1, 65535), false, {KEY_TAB, K7}, 1, "75535", 9999, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VumotestTest, EditedFieldIsDrawnInTheEditingAttribute) {
    writeSettings(SettingsWith(1, 65535));
    keysAt(200 * MSEC, {KEY_TAB, charKey('1')});
    runUntil(1 * SEC);
    for (int column = 27; column <= 31; ++column) EXPECT_EQ(attrAt(column, 3), 0x0E) << column;
    keyAt(1100 * MSEC, KEY_TAB);
    resumeUntil(1200 * MSEC);
    EXPECT_EQ(text(27, 3, 5), "15535");
    for (int column = 27; column <= 31; ++column) EXPECT_EQ(attrAt(column, 3), 0x7E) << column;
}

TEST_F(VumotestTest, SndMsFollowsTheEditedMilliseconds) {
    // 34463 ms at time base 3: 34463 x 1019 / 55969 = 627, remainder below the half.
    keysAt(200 * MSEC, {KEY_PGDN, K9, K9, K9, K9, K9});
    runUntil(1 * SEC);
    EXPECT_EQ(text(30, 21, 4), "627 ");
}

}  // namespace
}  // namespace vumotest_test
