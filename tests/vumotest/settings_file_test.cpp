// "vumotest.ini": loaded at start-up, written at Esc.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "apps/vumotest/vumotest.h"
#include "tests/support/no_file_room.h"
#include "tests/vumotest/vumotest_fixture.h"

namespace vumotest_test {
namespace {

// Field n holds 0x0101 * (n + 1): every byte of the file tells which field it belongs to.
std::vector<uint8_t> Marked() {
    std::vector<uint8_t> bytes;
    for (int n = 17; n >= 0; --n) {
        bytes.push_back(static_cast<uint8_t>(n + 1));
        bytes.push_back(static_cast<uint8_t>(n + 1));
    }
    return bytes;
}
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}
std::vector<uint8_t> Extended(std::vector<uint8_t> bytes) {
    bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC, 0xDD});
    return bytes;
}
// What a file of Marked() values gives with the fields from `missing` down at 65535.
std::vector<uint8_t> MarkedFrom(int missing) {
    std::vector<uint8_t> bytes = Marked();
    for (int n = missing; n >= 0; --n) {
        bytes[2 * (17 - n)] = 0xFF;
        bytes[2 * (17 - n) + 1] = 0xFF;
    }
    return bytes;
}

struct FileCase {
    const char* name;
    std::optional<std::vector<uint8_t>> file;  // none: no file at start
    std::vector<uint8_t> saved;                // the file after Esc at once
    const char* field0;                        // field 0 as shown (column 21, row 3)
};
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}
class SettingsFileTest : public VumotestTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(SettingsFileTest, LoadsAndSaves) {
    const FileCase& c = GetParam();
    if (c.file) writeSettings(*c.file);
    keyAt(500 * MSEC, pc::con::KEY_ESC);
    runUntil(300 * MSEC);
    EXPECT_EQ(text(21, 3, static_cast<int>(std::string(c.field0).size())), c.field0);
    const auto status = resumeUntil(2 * SEC);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(readSettings(), c.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFileTest,
    ::testing::Values(FileCase{"FirstRun", std::nullopt, DefaultSettings(), " 100"},
                      FileCase{"Whole", Marked(), Marked(), " 257"},
                      // 35 bytes: fields 17 to 1 as stored, field 0 (its word cut in half) 65535.
                      FileCase{"OneByteShort", Cut(Marked(), 35), MarkedFrom(0), "65535"},
                      FileCase{"HalfTheFile", Cut(Marked(), 17), MarkedFrom(9), "65535"},
                      FileCase{"Empty", std::vector<uint8_t>{}, std::vector<uint8_t>(36, 0xFF),
                               "65535"},
                      // Bytes after the 36th are not read, and the next exit writes 36.
                      FileCase{"FortyBytes", Extended(Marked()), Marked(), " 257"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VumotestTest, ShortFileFieldsShowTheirValues) {
    writeSettings(Cut(Marked(), 35));
    runUntil(300 * MSEC);
    EXPECT_EQ(text(27, 3, 3), "514");     // field 1: 0x0202
    EXPECT_EQ(text(21, 21, 5), " 4626");  // field 17: 0x1212
    EXPECT_EQ(fields[17].value, 0x1212);
    EXPECT_EQ(fields[0].value, 0xFFFF);
}

// The slide step -3 is stored as fd ff and reads back as -3; -7 typed is saved as f9 ff.
TEST_F(VumotestTest, SignedStepInTwosComplement) {
    writeSettings(SettingsWith(5, 0xFFFD));
    runUntil(300 * MSEC);
    EXPECT_EQ(text(27, 12, 3), " -3");
    EXPECT_EQ(static_cast<int16_t>(fields[5].value), -3);
    // To field 5, the cursor to the step's last column, 7 in overwrite mode: "-7".
    keysAt(400 * MSEC,
           {pc::con::KEY_TAB, pc::con::KEY_TAB, pc::con::KEY_TAB, pc::con::KEY_TAB,
            pc::con::KEY_TAB, pc::con::KEY_END, pc::con::charKey('7'), pc::con::KEY_ESC});
    resumeUntil(2 * SEC);
    const auto saved = readSettings();
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->size(), 36u);
    EXPECT_EQ((*saved)[24], 0xF9);
    EXPECT_EQ((*saved)[25], 0xFF);
}

TEST_F(VumotestTest, MostNegativeStepIsShownInFull) {
    writeSettings(SettingsWith(5, 0x8000));
    runUntil(300 * MSEC);
    // Drawn before field 6, whose first column covers the last digit again.
    EXPECT_EQ(text(27, 12, 8), "-3276 18");
    // Drawn as the field being edited, it covers field 6's first column.
    keysAt(400 * MSEC, {pc::con::KEY_TAB, pc::con::KEY_TAB, pc::con::KEY_TAB, pc::con::KEY_TAB,
                        pc::con::KEY_TAB});
    resumeUntil(1 * SEC);
    EXPECT_EQ(text(27, 12, 8), "-3276818");
}

// A "vumotest.ini" that opens but cannot be read, nor written (a directory of that name):
// the defaults, and the exit goes on without a word.
TEST_F(VumotestTest, UnreadableAndUnwritableFileIsLeftAlone) {
    std::filesystem::create_directory(dir() / "vumotest.ini");
    keyAt(500 * MSEC, pc::con::KEY_ESC);
    const auto status = runUntil(2 * SEC);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "vumotest.ini"));
    for (int n = 0; n < 18; ++n) EXPECT_EQ(fields[n].value, defaultFields[n].value) << n;
    EXPECT_EQ(console.plainOutput(), "Vumo v1.0  PC speaker sound effects library\r\n");
}

// A save that cannot be made (here: a file size limit of 0, as with a full disk) leaves the
// file of the last run whole, not an empty one that would load as 65535 in every field; no
// temporary file is left beside it.
TEST_F(VumotestTest, FailedSaveKeepsTheOldFile) {
    const std::vector<uint8_t> old = SettingsWith(0, 440);
    writeSettings(old);
    keysAt(500 * MSEC, {'7', pc::con::KEY_ESC});
    std::optional<int> status;
    {
        const pc::test::NoFileRoom full;
        status = runUntil(2 * SEC);
    }
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(readSettings(), old);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"vumotest.ini"});
}

}  // namespace
}  // namespace vumotest_test
