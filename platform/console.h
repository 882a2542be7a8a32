// The 80 x 25 colour text console and the BIOS keyboard, as the programs use them.
//
// A program sees one screen of 80 columns by 25 rows. Each cell holds a code page 437
// character and an attribute byte (foreground in bits 0-3, background in bits 4-6, blink in
// bit 7). Output goes through a window (1-based, inclusive, in screen coordinates); positions
// are relative to the window's top-left corner, which is column 1, row 1.
//
// Every call here is an instruction boundary of the simulated machine, like the calls of
// platform/pc.h: it costs virtual time, runs due device events and delivers interrupts. A
// call that changes nothing a program or a user can see is quiet: the keyboard tests, the
// reads of the cursor and the attribute, and (once the display has started) moving the
// cursor where it is or setting the shape or attribute it has. A loop of quiet calls is
// skipped forward to the next event, and the calls that wait (readKey, readLine, waitMs) let
// virtual time pass.
//
// Keys come from the BIOS key buffer in the BIOS data area, which the BIOS keyboard
// interrupt handler (int 9, IRQ 1) fills; masking IRQ 1 at the interrupt controller holds new
// keys back, as on a PC.
//
// A console must be attached to the machine before any of these calls (the terminal bridge
// of platform/host, or the headless console of platform/console/headless.h); a call without
// one stops the process with a machine fault.
#pragma once

#include <cstdarg>
#include <cstdint>

namespace pc::con {

constexpr int SCREEN_COLUMNS = 80;
constexpr int SCREEN_ROWS = 25;

// Attribute byte fields.
constexpr uint8_t ATTR_FG_MASK = 0x0F;  // foreground colour, bit 3 = bright
constexpr uint8_t ATTR_BG_MASK = 0x70;  // background colour
constexpr uint8_t ATTR_BLINK = 0x80;
constexpr uint8_t ATTR_NORMAL = 0x07;  // light grey on black

enum class CursorShape : uint8_t { None, Solid, Normal };

// BIOS key codes (scan code in the high byte, character in the low byte) of the keys the
// programs name.
constexpr uint16_t KEY_ESC = 0x011B;
constexpr uint16_t KEY_ENTER = 0x1C0D;
constexpr uint16_t KEY_TAB = 0x0F09;
constexpr uint16_t KEY_SHIFT_TAB = 0x0F00;
constexpr uint16_t KEY_BACKSPACE = 0x0E08;
constexpr uint16_t KEY_F1 = 0x3B00;  // F1 to F10 are 0x3B00 to 0x4400
constexpr uint16_t KEY_F10 = 0x4400;
constexpr uint16_t KEY_HOME = 0x4700;
constexpr uint16_t KEY_UP = 0x4800;
constexpr uint16_t KEY_PGUP = 0x4900;
constexpr uint16_t KEY_LEFT = 0x4B00;
constexpr uint16_t KEY_RIGHT = 0x4D00;
constexpr uint16_t KEY_END = 0x4F00;
constexpr uint16_t KEY_DOWN = 0x5000;
constexpr uint16_t KEY_PGDN = 0x5100;
constexpr uint16_t KEY_INSERT = 0x5200;
constexpr uint16_t KEY_DELETE = 0x5300;
// What Ctrl-Break leaves in the key buffer.
constexpr uint16_t KEY_CTRL_BREAK = 0x0000;

// The key code of F1..F10 (n = 1..10); 0 for any other n.
constexpr uint16_t functionKey(int n) {
    return n >= 1 && n <= 10 ? static_cast<uint16_t>((0x3A + n) << 8) : 0;
}
// The key code of Alt with a letter (either case); 0 for anything else.
uint16_t altKey(char letter);
// The key code a PC keyboard (US layout) gives for an ASCII character: its scan code and
// the character; control characters give their Ctrl-letter codes (Enter, Tab, Backspace and
// Esc their own keys). Bytes above 0x7F give scan code 0 (typed on the numeric pad).
uint16_t charKey(uint8_t ch);

// --- Window and cursor.

// Makes columns left..right, rows top..bottom (screen coordinates, 1-based, inclusive) the
// window and puts the cursor at its top-left corner. A window that does not fit the screen,
// or whose right is left of its left or bottom above its top, is ignored.
void setWindow(int left, int top, int right, int bottom);
// Puts the cursor at (column, row) of the window; a position outside the window is ignored.
void moveTo(int column, int row);
// The cursor's column and row, relative to the window.
int cursorColumn();
int cursorRow();

// --- Clearing (blanks in the current attribute).

// Clears the window and puts the cursor at 1, 1.
void clearWindow();
// Clears from the cursor to the window's right edge; the cursor stays.
void clearToLineEnd();

// --- Attribute.

void setAttribute(uint8_t attribute);
uint8_t attribute();

// --- Output in the window, in the current attribute.
//
// Carriage return (0x0D) goes to column 1, line feed (0x0A) one row down (scrolling the
// window's rows at its bottom), backspace (0x08) one column left unless at column 1, bell
// (0x07) rings; every other byte is drawn as its code page 437 glyph. Output wraps at the
// window's right edge and scrolls only the window's rows.

void putChar(uint8_t ch);
// Draws any byte as its glyph, the four control bytes included (as the BIOS's "write
// character" does), and moves on like any drawn character.
void putGlyph(uint8_t ch);
void putText(const char* text);
// printf-style formatted text; returns the number of bytes written.
int putFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
int putFormatList(const char* format, va_list args);

// Reads a line from the keyboard into `buffer`, echoed at the cursor: at most limit - 1
// characters are taken, backspace removes the last one, Enter ends the line (and is neither
// echoed nor stored). The result is NUL-terminated, without the line end; returns its length.
// Keys without a character, and control characters other than Backspace and Enter, are
// ignored; a character that does not fit rings the bell. A limit below 1 or a null buffer
// reads nothing and returns 0.
int readLine(char* buffer, int limit);

// --- Cursor shape.
void setCursorShape(CursorShape shape);

// --- Keyboard (the BIOS key buffer).

// True when a key is waiting, also one whose code is 0 (Ctrl-Break).
bool keyWaiting();
// Takes the next key: scan code in the high byte, character in the low byte (0 for function,
// cursor and Alt keys). Waits (in virtual time) until one comes.
uint16_t readKey();
// The plain-character pair: charWaiting() is keyWaiting(); readChar() takes the next key and
// returns its character alone (0 for keys without one).
bool charWaiting();
uint8_t readChar();

// --- Time.

// Lets `ms` milliseconds of virtual time pass, as a waiting program: device events run and
// interrupts are delivered while interrupts are enabled.
void waitMs(unsigned ms);

// --- The command interpreter and standard output.

// The command interpreter's "cls", done inside the platform (no host shell is started):
// clears the whole screen in light grey on black and puts the cursor at the top-left corner.
void runCls();

// Standard output, in text mode (a '\n' becomes carriage return and line feed). The text is
// written at the screen's cursor as the console left it, without the window or the attribute
// (each cell keeps its attribute); it wraps at the screen's right edge and scrolls the whole
// screen. With the terminal bridge, standard output written before the full-screen display
// starts, or after the last whole-screen clear at its end, also reaches the real standard
// output (see platform/console/README.md).
void stdWrite(const char* text);
int stdFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace pc::con
