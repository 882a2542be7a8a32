/*
 * Runs the terminal program on a simulated machine from a temporary working directory, and lets
 * tests read back its screen and settings file. Cards and timed input are set up first; runUntil()
 * then drives the program until it returns or virtual time stops it by exception, and
 * resumeUntil() picks up the main loop from there. Both end in rearm(), which swaps the test's
 * stop for the bench's time limit.
 */
#include "tests/wiroterm/wiroterm_fixture.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "apps/wiroterm/wiroterm.h"
#include "platform/machine/uart_card.h"

namespace wiroterm_test {

namespace {

// Where the program's port table puts COM1-COM4.
struct Slot {
    uint16_t base;
    int irq;
};
// COM2 and COM4 share IRQ 3.
constexpr Slot SLOTS[4] = {{0x3F8, 4}, {0x2F8, 3}, {0x3E8, 5}, {0x2E8, 3}};

}  // namespace

WirotermTest::WirotermTest() {
    previousDir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
}

// This body runs before dir_ is destroyed, so the process has left the temporary directory by
// then. The error_code overload keeps a failed change from throwing out of the destructor.
WirotermTest::~WirotermTest() {
    std::error_code ignored;
    std::filesystem::current_path(previousDir_, ignored);
}

pc::test::LinePartner* WirotermTest::plugCom(int number, pc::UartType type) {
    // number runs from 1 to 4: COM3 takes SLOTS[2], 0x3E8 with IRQ 5.
    const Slot& slot = SLOTS[number - 1];
    pc::Uart8250& card = pc::plugUart(machine(), slot.base, slot.irq, type);
    uarts_.at(number - 1) = &card;
    if (type == pc::UartType::Absent) return nullptr;
    return &card.plug<pc::test::LinePartner>();
}

std::optional<int> WirotermTest::runUntil(Nanos until) {
    machine().stopAt(until);
    std::optional<int> status;
    try {
        status = WirotermRun();
    } catch (const pc::MachineStopped&) {
    }
    rearm();
    return status;
}

void WirotermTest::rearm() {
    // The test goes on making platform calls: only the bench's own time limit stays.
    machine().clearStop();
    machine().stopAt(TIME_LIMIT);
}

std::optional<int> WirotermTest::resumeUntil(Nanos until) {
    machine().clearStop();
    machine().stopAt(until);
    std::optional<int> status;
    try {
        // Only an exception leaves this loop: MachineStopped keeps status empty, ProgramExit fills
        // it.
        for (;;) TermPass();
    } catch (const pc::MachineStopped&) {
    } catch (const pc::ProgramExit& end) {
        status = end.status;
    }
    rearm();
    return status;
}

void WirotermTest::startOnly() {
    TermStart();
}

void WirotermTest::idle(Nanos duration) {
    machine().idleFor(duration);
}

std::string WirotermTest::text(int column, int row, int length) const {
    // Columns count from 1, substr from 0: column 3 with length 5 takes indexes 2 to 6.
    return console.rowText(row).substr(column - 1, length);
}

std::pair<int, int> WirotermTest::cursor() const {
    const pc::con::ScreenSnapshot s = console.snapshot();
    return {s.cursorColumn, s.cursorRow};
}

void WirotermTest::writeSettings(const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_.path() / "wiroterm.ini", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::vector<uint8_t>> WirotermTest::readSettings() const {
    std::ifstream in(dir_.path() / "wiroterm.ini", std::ios::binary);
    // A file that can't be opened gives nullopt; an empty one gives an empty vector.
    if (!in) return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string WirotermTest::statusLine(const char* port, const char* speed, const char* format,
                                     const char* mode, const char* flow, const char* lineFeed,
                                     const char* error, const char* digits) {
    // Written out column by column so that the test does not share the program's format.
    std::string s;
    // Pads but never cuts, so a value wider than its field shifts the columns after it.
    auto pad = [](std::string v, std::size_t width, bool right) {
        while (v.size() < width) v = right ? " " + v : v + " ";
        return v;
    };
    const std::string bar = "\xB3";
    s += " " + pad(port, 4, true) + " " + bar;            // 1-7
    // format is not padded: it must be five characters to fill columns 8-20 (5 + 1 + 5 + 1 + 1 =
    // 13).
    s += pad(speed, 5, true) + " " + format + " " + bar;  // 8-20
    s += " " + pad(mode, 4, false) + " " + bar;           // 21-27
    s += " " + pad(flow, 4, false) + " " + bar;           // 28-34
    s += " " + pad(lineFeed, 2, false) + " " + bar;       // 35-39
    s += " " + pad(error, 13, false) + bar;               // 40-54
    s += std::string(" CTS=") + digits[0] + " DSR=" + digits[1] + "  RI=" + digits[2] +
         " DCD=" + digits[3] + " ";  // 55-79
    s += " ";                        // 80: not written
    return s;
}

}  // namespace wiroterm_test
