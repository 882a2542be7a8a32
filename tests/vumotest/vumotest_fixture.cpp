#include "tests/vumotest/vumotest_fixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "apps/vumotest/vumotest.h"
#include "platform/pc.h"
#include "sound/vumo.h"

namespace vumotest_test {

VumotestTest::VumotestTest() {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
}

VumotestTest::~VumotestTest() {
    // A program stopped at a time limit is still installed: give the timer back while this
    // machine is alive, so that the next test of the process starts from a library at rest.
    rearm();
    SndHold(0);
    SndClose();
    std::error_code ignored;
    std::filesystem::current_path(previousDir_, ignored);
}

std::optional<int> VumotestTest::runUntil(Nanos until) {
    machine().stopAt(until);
    std::optional<int> status;
    try {
        status = VumotestRun();
    } catch (const pc::MachineStopped&) {
    }
    rearm();
    return status;
}

std::optional<int> VumotestTest::resumeUntil(Nanos until) {
    machine().clearStop();
    machine().stopAt(until);
    std::optional<int> status;
    try {
        status = VumoLoop();
    } catch (const pc::MachineStopped&) {
    }
    rearm();
    return status;
}

void VumotestTest::rearm() {
    // The test goes on making platform calls: only the bench's own time limit stays.
    machine().clearStop();
    machine().stopAt(TIME_LIMIT);
}

Nanos VumotestTest::keysAt(Nanos at, const std::vector<uint16_t>& codes, Nanos gap) {
    for (uint16_t code : codes) {
        console.keyAt(at, code);
        at += gap;
    }
    return at;
}

void VumotestTest::setInsertMode(bool on) {
    const uint8_t flags = pc::peekb(pc::BDA_SEG, pc::BDA_KBD_FLAGS);
    pc::pokeb(pc::BDA_SEG, pc::BDA_KBD_FLAGS,
              on ? flags | pc::KBD_FLAG_INSERT : flags & ~pc::KBD_FLAG_INSERT);
}

std::string VumotestTest::text(int column, int row, int length) const {
    return console.rowText(row).substr(column - 1, length);
}

std::pair<int, int> VumotestTest::cursor() const {
    const pc::con::ScreenSnapshot s = console.snapshot();
    return {s.cursorColumn, s.cursorRow};
}

void VumotestTest::writeSettings(const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_.path() / "vumotest.ini", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::vector<uint8_t>> VumotestTest::readSettings() const {
    std::ifstream in(dir_.path() / "vumotest.ini", std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> DefaultSettings() {
    // Written out byte by byte, so that the test does not share the program's table.
    return {0xe8, 0x03, 0x08, 0x00, 0x09, 0x00, 0x02, 0x00, 0x4c, 0x04, 0x12, 0x00,
            0x01, 0x00, 0x01, 0x00, 0x58, 0x02, 0x78, 0x05, 0x01, 0x00, 0x12, 0x00,
            0xfd, 0xff, 0x64, 0x00, 0x01, 0x00, 0x17, 0x00, 0x03, 0x00, 0x64, 0x00};
}

std::vector<uint8_t> SettingsWith(int number, uint16_t value) {
    std::vector<uint8_t> bytes = DefaultSettings();
    const std::size_t at = 2 * static_cast<std::size_t>(17 - number);
    bytes[at] = static_cast<uint8_t>(value & 0xFF);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
    return bytes;
}

}  // namespace vumotest_test
