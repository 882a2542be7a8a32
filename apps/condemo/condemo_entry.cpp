// condemo: the text console in the terminal. Shows the 256 code page 437 glyphs in several
// attributes and the colours of the attribute byte, and echoes the BIOS key code of every
// key pressed. Alt+X leaves.
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/host/terminal/console_bridge.h"
#include "platform/machine/machine.h"

namespace {

using namespace pc::con;

// Shows glyph tables and attribute samples, then reports each key until Alt+X. main attaches the
// terminal, lets DrawScreen paint the fixed part, and loops on readKey, with KeyName turning codes
// into text. The screen is split into rows 1-22 and a key window in rows 23-25. DrawScreen leaves
// the key window active, and the loop relies on that when it reads the cursor.
const char* KeyName(uint16_t key) {
    // One buffer serves all formatted names, so a result holds only until the next call.
    static char name[16];
    switch (key) {
        case KEY_ESC:
            return "Esc";
        case KEY_ENTER:
            return "Enter";
        case KEY_TAB:
            return "Tab";
        case KEY_SHIFT_TAB:
            return "Shift-Tab";
        case KEY_BACKSPACE:
            return "Backspace";
        case KEY_HOME:
            return "Home";
        case KEY_END:
            return "End";
        case KEY_UP:
            return "Up";
        case KEY_DOWN:
            return "Down";
        case KEY_LEFT:
            return "Left";
        case KEY_RIGHT:
            return "Right";
        case KEY_PGUP:
            return "PgUp";
        case KEY_PGDN:
            return "PgDn";
        case KEY_INSERT:
            return "Insert";
        case KEY_DELETE:
            return "Del";
        case KEY_CTRL_BREAK:
            return "Ctrl-Break";
        default:
            break;
    }
    for (int n = 1; n <= 10; ++n) {
        if (key == functionKey(n)) {
            std::snprintf(name, sizeof name, "F%d", n);
            return name;
        }
    }
    for (char c = 'A'; c <= 'Z'; ++c) {
        if (key == altKey(c)) {
            std::snprintf(name, sizeof name, "Alt+%c", c);
            return name;
        }
    }
    // Only codes that matched no whole key code above are named by their character byte.
    const uint8_t ch = key & 0xFF;
    if (ch >= 0x20 && ch != 0x7F) {
        std::snprintf(name, sizeof name, "'%c'", ch);
        return name;
    }
    if (ch >= 1 && ch <= 26) {
        // Code 3 gives 'A' + 2, so "Ctrl-C".
        std::snprintf(name, sizeof name, "Ctrl-%c", 'A' + ch - 1);
        return name;
    }
    return "";
}

// A 16 x 16 table of every glyph, its rows labelled by the high hex digit.
void DrawTable(int left, uint8_t attr) {
    setWindow(1, 1, 80, 25);
    setAttribute(0x07);
    // Three blanks match the row label "%X_ ", and each glyph takes two columns. A table is 35
    // wide, so those at 2 and 42 both fit in 80.
    moveTo(left, 3);
    putText("   0 1 2 3 4 5 6 7 8 9 A B C D E F");
    for (int high = 0; high < 16; ++high) {
        setAttribute(0x07);
        moveTo(left, 4 + high);
        putFormat("%X_ ", high);
        setAttribute(attr);
        for (int low = 0; low < 16; ++low) {
            putGlyph(static_cast<uint8_t>(high * 16 + low));
            putChar(' ');
        }
    }
}

void DrawScreen() {
    setAttribute(0x07);
    clearWindow();
    setCursorShape(CursorShape::None);
    setAttribute(0x1F);
    moveTo(1, 1);
    // Padding to 80 carries the bar's colour across the whole row.
    putFormat("%-80s", " condemo \xB3 code page 437, colours and BIOS key codes \xB3 Alt+X leaves");
    DrawTable(2, 0x07);
    DrawTable(42, 0x1E);
    // The attribute byte: 16 foregrounds on black, 8 backgrounds, blink.
    setAttribute(0x07);
    moveTo(2, 21);
    putText("fg ");
    for (int fg = 0; fg < 16; ++fg) {
        // Black on black would be invisible, so digit 0 is shown on light grey.
        setAttribute(static_cast<uint8_t>(fg == 0 ? 0x70 : fg));
        putFormat("%X", fg);
    }
    setAttribute(0x07);
    putText("  bg ");
    for (int bg = 0; bg < 8; ++bg) {
        setAttribute(static_cast<uint8_t>(bg << 4 | 0x0F));
        putFormat(" %d ", bg);
    }
    setAttribute(0x07);
    putText("  ");
    // Bit 7 blinks, bits 4-6 are the background and bits 0-3 the foreground: 0x8E is blinking
    // yellow on black.
    setAttribute(0x8E);
    putText("blink");
    setAttribute(0x07);
    putText(" ");
    setAttribute(0xCF);
    putText("blink on red");
    setAttribute(0x07);
    moveTo(2, 22);
    // The label is ten characters from column 2, so main writes the code at column 12.
    putText("last key: (none yet)");
    // Rows 23-25: every key's code, wrapping and scrolling in their own window.
    setWindow(1, 23, 80, 25);
    setAttribute(0x70);
    clearWindow();
}

}  // namespace

int main() {
    pc::MachineOptions options;
    options.realtime = true;
    // Declared before the terminal, so it is destroyed after it.
    pc::Machine machine(options);
    std::string why;
    auto terminal = pc::host::attachTerminal(machine, why);
    if (!terminal) {
        std::fprintf(stderr, "condemo: %s\n", why.c_str());
        return 1;
    }
    stdWrite("condemo: starting\n");
    DrawScreen();
    int keys = 0;
    for (;;) {
        const uint16_t key = readKey();
        ++keys;
        // The code into the key window, where the last one left off.
        const int column = cursorColumn(), row = cursorRow();
        setWindow(1, 1, 80, 22);
        setAttribute(0x07);
        moveTo(12, 22);
        // The fixed width of 17 covers "(none yet)" and any longer name shown before.
        putFormat("%04X %-12s", key, KeyName(key));
        setWindow(1, 23, 80, 25);
        setAttribute(0x70);
        moveTo(column, row);
        // Five characters a code, so 16 codes fill a row.
        putFormat("%04X ", key);
        // Tested last, so Alt+X is itself shown and counted.
        if (key == altKey('X')) break;
    }
    runCls();
    stdFormat("condemo: %d keys\n", keys);
    return 0;
}
