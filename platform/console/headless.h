// The console without a terminal, for tests and benchmarks: the 80 x 25 cells can be read
// as a snapshot or as a readable dump, and keys can be scripted at virtual times.
//
//     pc::Machine machine;                      // headless
//     pc::con::HeadlessConsole console(machine);
//     console.typeAt(1 * pc::SEC, "hello\r");
//     ... run the program ...
//     EXPECT_EQ(console.rowText(1).substr(0, 5), "hello");
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/machine/clock.h"

namespace pc {
class Machine;
class ScriptKeys;
}  // namespace pc

namespace pc::con {

class Console;

struct Cell {
    uint8_t ch = ' ';
    uint8_t attr = ATTR_NORMAL;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// The screen at one moment. Columns and rows are 1-based screen coordinates.
struct ScreenSnapshot {
    std::array<Cell, SCREEN_COLUMNS * SCREEN_ROWS> cells{};
    int cursorColumn = 1;  // screen coordinates of the cursor
    int cursorRow = 1;
    CursorShape cursorShape = CursorShape::Normal;

    const Cell& at(int column, int row) const;
    // The 80 characters of a row as code page 437 bytes.
    std::string rowText(int row) const;
    // The 80 characters of a row as UTF-8 (each byte's glyph).
    std::string rowUtf8(int row) const;
    // 80 attribute bytes of a row as 160 hex digits.
    std::string rowAttrs(int row) const;
    // A readable picture: 25 numbered rows of glyphs in UTF-8, then for every row that holds
    // more than one attribute (or one other than 07) a line of its attributes, then the
    // cursor. Two equal screens give the same dump.
    std::string dump() const;
};

class HeadlessConsole {
  public:
    explicit HeadlessConsole(Machine& machine);
    ~HeadlessConsole();
    HeadlessConsole(const HeadlessConsole&) = delete;
    HeadlessConsole& operator=(const HeadlessConsole&) = delete;

    ScreenSnapshot snapshot() const;
    std::string dump() const { return snapshot().dump(); }
    std::string rowText(int row) const { return snapshot().rowText(row); }
    const Cell& cell(int column, int row) const;

    // Scripted keys (the machine's key source while the console is attached). Each arrives at
    // its virtual time (or at once if that time has passed) and is handed to the keyboard
    // controller as soon as the BIOS key buffer has room for it, so that no scripted key is
    // lost to a full buffer; it reaches the buffer through IRQ 1.
    void keyAt(Nanos at, uint16_t code);
    void ctrlBreakAt(Nanos at);
    // The keys of an ASCII text (charKey of each byte), `gap` apart from `at`; returns the
    // time just after the last one.
    Nanos typeAt(Nanos at, std::string_view text, Nanos gap = 20 * MSEC);
    // Scripted keys whose time has come and that wait for room in the key buffer.
    std::size_t keysHeld() const;

    // How often the bell has rung (bell characters, a full key buffer, a full line input).
    uint64_t bells() const;
    // What would reach the real standard output with a terminal: standard output written
    // before the screen was first used, and that written after the last whole-screen clear.
    std::string plainOutput() const;

    Console& console() { return *console_; }

  private:
    Machine& machine_;
    std::unique_ptr<Console> console_;
    std::unique_ptr<ScriptKeys> keys_;
};

}  // namespace pc::con
