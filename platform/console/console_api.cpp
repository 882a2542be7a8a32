// The console calls of platform/console.h. Each does its work on the attached console and
// ends at an instruction boundary of the machine, like the calls of platform/pc.h.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/console/console_core.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace pc::con {

namespace {

Console& console() {
    return Console::current();
}

// Ends a console call: its cost, due events, interrupts. Calls that change nothing a program
// or a user can see are quiet, so a loop of them can be skipped forward like any idle loop:
// those that only read (the cursor, the attribute, the key buffer), and those that set what
// already is (the cursor moved where it is, the shape or the attribute it has) once the
// display has started (starting it is something the user sees).
void boundary(Console& c, bool quiet) {
    Machine& m = c.machine();
    m.boundary(m.options().callCost, quiet);
}

// The drawing calls: the operation, then the bookkeeping, then the boundary. Always inline:
// a call of its own would cost a character drawn a good part of what drawing it does.
template <class Op>
[[gnu::always_inline]] inline void draw(Op&& op) {
    Console& c = console();
    op(c.screen());
    c.drawing();
    boundary(c, false);
}

uint16_t nextSlot(uint16_t slot) {
    slot = static_cast<uint16_t>(slot + 2);
    return slot >= BDA_KBD_BUFFER_END ? BDA_KBD_BUFFER : slot;
}

// Formats into a string (any length).
std::string format(const char* fmt, va_list args) {
    char small[512];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, n);
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, args);
    big.resize(static_cast<std::size_t>(n));
    return big;
}

// Standard output in text mode: '\n' becomes CR LF. Each byte is an instruction boundary,
// as a DOS write would be.
void writeStandard(std::string_view text) {
    Console& c = console();
    std::string bytes;
    bytes.reserve(text.size());
    for (char ch : text) {
        if (ch == '\n') bytes += '\r';
        bytes += ch;
    }
    for (char ch : bytes) {
        c.screen().teletype(static_cast<uint8_t>(ch));
        boundary(c, false);
    }
    c.standardOutput(bytes);
}

void putBytes(const std::string& bytes) {
    for (char ch : bytes) putChar(static_cast<uint8_t>(ch));
}

}  // namespace

void setWindow(int left, int top, int right, int bottom) {
    draw([&](TextScreen& s) { s.setWindow(left, top, right, bottom); });
}

void moveTo(int column, int row) {
    Console& c = console();
    const bool moved = c.screen().moveTo(column, row) == TextScreen::Placed::Moved;
    const bool quiet = c.displayStarted() && !moved;  // drawing() below may start it
    c.drawing();
    boundary(c, quiet);
}

int cursorColumn() {
    Console& c = console();
    const int v = c.screen().column();
    boundary(c, true);
    return v;
}

int cursorRow() {
    Console& c = console();
    const int v = c.screen().row();
    boundary(c, true);
    return v;
}

void clearWindow() {
    Console& c = console();
    c.screen().clearWindow();
    if (c.screen().window().full()) {
        c.wholeScreenCleared();
    } else {
        c.drawing();
    }
    boundary(c, false);
}

void clearToLineEnd() {
    draw([](TextScreen& s) { s.clearToLineEnd(); });
}

void setAttribute(uint8_t attr) {
    Console& c = console();
    const bool quiet = c.displayStarted() && c.screen().attribute() == attr;
    c.screen().setAttribute(attr);
    c.touching();
    boundary(c, quiet);
}

uint8_t attribute() {
    Console& c = console();
    const uint8_t v = c.screen().attribute();
    boundary(c, true);
    return v;
}

void putChar(uint8_t ch) {
    draw([ch](TextScreen& s) { s.put(ch); });
}

void putGlyph(uint8_t ch) {
    draw([ch](TextScreen& s) { s.putGlyph(ch); });
}

void putText(const char* text) {
    if (!text) return;
    for (; *text; ++text) putChar(static_cast<uint8_t>(*text));
}

int putFormatList(const char* fmt, va_list args) {
    if (!fmt) return 0;
    const std::string text = format(fmt, args);
    putBytes(text);
    return static_cast<int>(text.size());
}

int putFormat(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = putFormatList(fmt, args);
    va_end(args);
    return n;
}

int readLine(char* buffer, int limit) {
    if (!buffer || limit < 1) return 0;
    Console& c = console();
    // Where each character was echoed, in window coordinates, and the scroll count then, so
    // that Backspace finds it again after the window scrolled.
    struct Place {
        int column, row;
        uint64_t scrolls;
    };
    std::basic_string<Place> places;
    int length = 0;
    for (;;) {
        const uint16_t key = readKey();
        const uint8_t ch = key & 0xFF;
        if (ch == 0x0D) break;
        if (ch == 0x08) {
            if (length == 0) continue;
            --length;
            const Place p = places.back();
            places.pop_back();
            const int row = p.row - static_cast<int>(c.screen().scrolls() - p.scrolls);
            if (row >= 1) {
                moveTo(p.column, row);
                putChar(' ');
                moveTo(p.column, row);
            }
            continue;
        }
        if (ch < 0x20) continue;  // keys without a character, other controls
        if (length >= limit - 1) {
            c.ringBell();
            continue;
        }
        places.push_back(Place{c.screen().column(), c.screen().row(), c.screen().scrolls()});
        buffer[length++] = static_cast<char>(ch);
        putChar(ch);
    }
    buffer[length] = '\0';
    return length;
}

void setCursorShape(CursorShape shape) {
    Console& c = console();
    const bool quiet = c.displayStarted() && c.screen().cursorShape() == shape;
    c.screen().setCursorShape(shape);
    c.touching();
    boundary(c, quiet);
}

bool keyWaiting() {
    // The key source decides what a key call starts (a text program's display; nothing for a
    // graphics program): no console is needed here.
    Machine& m = Machine::current();
    m.keyFeed().keyboardUsed();
    // The head, then the tail, each read as peekw reads it, with its boundary (a key can come
    // in between): a polling loop makes this call on every pass.
    const uint16_t head = m.read16(Machine::linear(BDA_SEG, BDA_KBD_HEAD));
    m.boundary(m.options().callCost, true);
    const uint16_t tail = m.read16(Machine::linear(BDA_SEG, BDA_KBD_TAIL));
    m.boundary(m.options().callCost, true);
    return head != tail;
}

uint16_t readKey() {
    while (!keyWaiting()) {
    }
    // Only the keyboard handler moves the tail and only this moves the head, so the two
    // need no lock.
    const uint16_t head = peekw(BDA_SEG, BDA_KBD_HEAD);
    const uint16_t code = peekw(BDA_SEG, head);
    pokew(BDA_SEG, BDA_KBD_HEAD, nextSlot(head));
    Machine::current().keyFeed().keysTaken();
    return code;
}

bool charWaiting() {
    return keyWaiting();
}

uint8_t readChar() {
    return static_cast<uint8_t>(readKey() & 0xFF);
}

void waitMs(unsigned ms) {
    Console& c = console();
    c.machine().idleFor(static_cast<Nanos>(ms) * MSEC);
}

void runCls() {
    Console& c = console();
    c.screen().clearScreen();
    c.wholeScreenCleared();
    boundary(c, false);
}

void stdWrite(const char* text) {
    if (text) writeStandard(text);
}

int stdFormat(const char* fmt, ...) {
    if (!fmt) return 0;
    va_list args;
    va_start(args, fmt);
    const std::string text = format(fmt, args);
    va_end(args);
    writeStandard(text);  // embedded NUL bytes (from %c) are written too
    return static_cast<int>(text.size());
}

}  // namespace pc::con
