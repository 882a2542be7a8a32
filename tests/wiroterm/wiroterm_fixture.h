// A bench for wiroterm scenarios: a headless machine with the headless console, serial cards
// plugged as each test needs them (each with a scripted far end), and a fresh temporary
// directory as the current directory, where the program keeps "wiroterm.ini".
//
//     auto& far = plugCom(1);
//     keyAt(1 * SEC, pc::con::altKey('d'));
//     far.sendAt(2 * SEC, "hello");
//     runUntil(3 * SEC);
//     EXPECT_EQ(far.sentText(), "ATDT");
//     EXPECT_EQ(text(1, 1, 5), "hello");
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/devices/uart_8250.h"
#include "tests/support/line_partner.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/temp_dir.h"

namespace wiroterm_test {

using pc::MSEC;
using pc::Nanos;
using pc::SEC;
using pc::USEC;

class WirotermTest : public pc::test::MachineTest {
  protected:
    WirotermTest();
    ~WirotermTest() override;

    // Plugs a card at COM1-COM4 (the address and IRQ of the program's port table) with a
    // scripted far end. An Absent type leaves an empty socket (and returns no partner).
    pc::test::LinePartner* plugCom(int number, pc::UartType type);
    pc::test::LinePartner& plugCom(int number) { return *plugCom(number, pc::UartType::U16550A); }
    pc::Uart8250& uart(int number) { return *uarts_.at(number - 1); }

    // Runs the program from its start until virtual time `until`, or until it ends; returns
    // its exit status when it ended.
    std::optional<int> runUntil(Nanos until);
    // Goes on running the program's main loop, stopped by runUntil() or resumeUntil() while it
    // was idle, until `until` or its end.
    std::optional<int> resumeUntil(Nanos until);
    // Starts the program (TermStart) without running its loop, for tests of single routines.
    void startOnly();
    // Lets virtual time pass without the program running (interrupts are still served).
    void idle(Nanos duration);

    void keyAt(Nanos at, uint16_t code) { console.keyAt(at, code); }
    Nanos typeAt(Nanos at, std::string_view text) { return console.typeAt(at, text); }

    // Screen contents, 1-based screen coordinates.
    std::string text(int column, int row, int length) const;
    std::string rowText(int row) const { return console.rowText(row); }
    uint8_t attrAt(int column, int row) const { return console.cell(column, row).attr; }
    uint8_t charAt(int column, int row) const { return console.cell(column, row).ch; }
    std::pair<int, int> cursor() const;  // screen column, row

    // The settings file in the current directory.
    void writeSettings(const std::vector<uint8_t>& bytes);
    std::optional<std::vector<uint8_t>> readSettings() const;
    std::filesystem::path dir() const { return dir_.path(); }

    // The status line as the program writes it for a set of names.
    static std::string statusLine(const char* port, const char* speed, const char* format,
                                  const char* mode, const char* flow, const char* lineFeed,
                                  const char* error = "no errors    ", const char* digits = "    ");

    pc::con::HeadlessConsole console{machine()};

  private:
    void rearm();
    std::array<pc::Uart8250*, 4> uarts_{};
    pc::test::TempDir dir_{"wiroterm-test"};  // the working directory while the test runs
    std::filesystem::path previousDir_;
};

}  // namespace wiroterm_test
