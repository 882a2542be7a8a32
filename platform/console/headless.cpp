/*
 * Owns a console and a scripted key source, and turns the screen into text that can be compared.
 * snapshot() copies the cells and the cursor out of the live screen; the row and dump functions
 * work on that copy, so later output does not alter it. Keys go the other way, into ScriptKeys,
 * each with the virtual time at which it is due.
 */
#include "platform/console/headless.h"

#include <algorithm>
#include <cstdio>

#include "platform/console/console_core.h"
#include "platform/console/cp437.h"
#include "platform/machine/machine.h"

namespace pc::con {

namespace {
const char* shapeName(CursorShape s) {
    switch (s) {
        case CursorShape::None:
            return "none";
        case CursorShape::Solid:
            return "solid";
        case CursorShape::Normal:
            return "normal";
    }
    return "?";
}
}  // namespace

const Cell& ScreenSnapshot::at(int column, int row) const {
    column = std::clamp(column, 1, SCREEN_COLUMNS);
    row = std::clamp(row, 1, SCREEN_ROWS);
    // Cells lie row by row from index 0: column 3 of row 2 is 1 * 80 + 3 - 1 = 82.
    return cells[(row - 1) * SCREEN_COLUMNS + column - 1];
}

std::string ScreenSnapshot::rowText(int row) const {
    std::string s;
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) s += static_cast<char>(at(c, row).ch);
    return s;
}

std::string ScreenSnapshot::rowUtf8(int row) const {
    std::string s;
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) appendGlyph(s, at(c, row).ch);
    return s;
}

std::string ScreenSnapshot::rowAttrs(int row) const {
    std::string s;
    // Two hex digits and the terminating NUL.
    char hex[3];
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
        std::snprintf(hex, sizeof hex, "%02X", at(c, row).attr);
        s += hex;
    }
    return s;
}

std::string ScreenSnapshot::dump() const {
    // The four blanks match the width of the "%2d |" labels, so the ruler's digits stand above
    // their columns; column 10 shows 0.
    std::string out = "    ";
    for (int c = 1; c <= SCREEN_COLUMNS; ++c) out += static_cast<char>('0' + c % 10);
    out += '\n';
    char label[48];
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        std::snprintf(label, sizeof label, "%2d |", r);
        out += label;
        out += rowUtf8(r);
        out += "|\n";
    }
    // Attributes as runs, only for rows that are not plain light grey on black.
    for (int r = 1; r <= SCREEN_ROWS; ++r) {
        bool plain = true;
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) plain = plain && at(c, r).attr == ATTR_NORMAL;
        if (plain) continue;
        std::snprintf(label, sizeof label, "attr %2d:", r);
        out += label;
        for (int c = 1; c <= SCREEN_COLUMNS;) {
            // The bound is tested before at(), which clamps: without it a run reaching column 80
            // would compare that cell with itself forever. Five cells of 1F followed by 75 of 07
            // print as " 1F*5 07*75".
            int n = 1;
            while (c + n <= SCREEN_COLUMNS && at(c + n, r).attr == at(c, r).attr) ++n;
            std::snprintf(label, sizeof label, " %02X*%d", at(c, r).attr, n);
            out += label;
            c += n;
        }
        out += '\n';
    }
    std::snprintf(label, sizeof label, "cursor %d,%d %s\n", cursorColumn, cursorRow,
                  shapeName(cursorShape));
    out += label;
    return out;
}

HeadlessConsole::HeadlessConsole(Machine& machine)
    : machine_(machine),
      console_(std::make_unique<Console>(machine)),
      // A key call starts the display, as the terminal's does for a text program.
      keys_(std::make_unique<ScriptKeys>(machine, [this] { console_->touching(); })) {}

// Defined here because headless.h only declares Console and ScriptKeys, and unique_ptr needs the
// complete types to delete them. keys_ goes before console_, which its callback uses.
HeadlessConsole::~HeadlessConsole() = default;

ScreenSnapshot HeadlessConsole::snapshot() const {
    const TextScreen& s = console_->screen();
    ScreenSnapshot snap;
    snap.cells = s.cells();
    // Screen coordinates, not the window's, so that the cursor matches the cell array.
    snap.cursorColumn = s.screenColumn();
    snap.cursorRow = s.screenRow();
    snap.cursorShape = s.cursorShape();
    return snap;
}

const Cell& HeadlessConsole::cell(int column, int row) const {
    column = std::clamp(column, 1, SCREEN_COLUMNS);
    row = std::clamp(row, 1, SCREEN_ROWS);
    return console_->screen().at(column, row);
}

void HeadlessConsole::keyAt(Nanos at, uint16_t code) {
    keys_->keyAt(at, KeyStroke{code, KeyStroke::Kind::Key});
}

void HeadlessConsole::ctrlBreakAt(Nanos at) {
    keys_->keyAt(at, KeyStroke{KEY_CTRL_BREAK, KeyStroke::Kind::CtrlBreak});
}

std::size_t HeadlessConsole::keysHeld() const {
    return keys_->held();
}

// Three characters from time t with a gap of 20 ms are due at t, t + 20 and t + 40, and t + 60 is
// returned, ready to be the start of a next call. Empty text returns `at` unchanged.
Nanos HeadlessConsole::typeAt(Nanos at, std::string_view text, Nanos gap) {
    for (char ch : text) {
        keyAt(at, charKey(static_cast<uint8_t>(ch)));
        at += gap;
    }
    return at;
}

uint64_t HeadlessConsole::bells() const {
    return console_->bells();
}

std::string HeadlessConsole::plainOutput() const {
    // Text written after the display started but before the last whole-screen clear is in neither
    // part.
    return console_->earlyOutput() + console_->finalOutput();
}

}  // namespace pc::con
