// A bench for vumotest scenarios: a headless machine with the headless console and a fresh
// temporary directory as the current directory, where the program keeps "vumotest.ini".
//
//     keyAt(1 * SEC, pc::con::KEY_F8);
//     runUntil(2 * SEC);
//     EXPECT_EQ(text(72, 12, 6), "medium");
//     EXPECT_EQ(attrAt(72, 12), 0x7E);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace vumotest_test {

using pc::MSEC;
using pc::Nanos;
using pc::SEC;

// The 36 bytes of the settings file with every field at its default.
std::vector<uint8_t> DefaultSettings();
// The same with field `number` set to `value`.
std::vector<uint8_t> SettingsWith(int number, uint16_t value);

class VumotestTest : public pc::test::MachineTest {
  protected:
    VumotestTest();
    ~VumotestTest() override;

    // Runs the program from its start until virtual time `until`, or until it ends; returns
    // its exit status when it ended.
    std::optional<int> runUntil(Nanos until);
    // Goes on with the program's main loop, stopped by runUntil() or resumeUntil(), until
    // `until` or its end.
    std::optional<int> resumeUntil(Nanos until);

    void keyAt(Nanos at, uint16_t code) { console.keyAt(at, code); }
    // The keys one after the other, `gap` apart from `at`; the time just after the last.
    Nanos keysAt(Nanos at, const std::vector<uint16_t>& codes, Nanos gap = 20 * MSEC);
    // Sets Insert mode at once, as the BIOS keeps it (bit 7 of 0040:0017).
    void setInsertMode(bool on);

    // Screen contents, 1-based screen coordinates.
    std::string text(int column, int row, int length) const;
    std::string rowText(int row) const { return console.rowText(row); }
    uint8_t attrAt(int column, int row) const { return console.cell(column, row).attr; }
    std::pair<int, int> cursor() const;  // screen column, row

    // The settings file in the current directory.
    void writeSettings(const std::vector<uint8_t>& bytes);
    std::optional<std::vector<uint8_t>> readSettings() const;
    std::filesystem::path dir() const { return dir_.path(); }

    pc::con::HeadlessConsole console{machine()};

  private:
    void rearm();
    pc::test::TempDir dir_{"vumotest-test"};  // the working directory while the test runs
    std::filesystem::path previousDir_;
};

}  // namespace vumotest_test
