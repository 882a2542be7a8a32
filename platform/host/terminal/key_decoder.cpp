/*
 * Turns the bytes a terminal sends for its keys into the PC's 16-bit key codes. push() collects
 * the bytes in input_, and next() moves them through feed() into termkey, which splits them into
 * keys. translate() then hands each key by its type to fromChar, fromFunction or fromSym, and a
 * key without a PC code is dropped. When the bytes held could still be the start of a longer
 * sequence, next() sets pending_, and flush() takes them as they stand.
 */
#include "platform/host/terminal/key_decoder.h"

#include <termkey.h>

#include <string>

#include "platform/console.h"
#include "platform/console/cp437.h"

namespace pc::host {

namespace {

// The scan code goes in the high byte, and the zero low byte means that the key types no
// character: 0x3B gives 0x3B00.
constexpr uint16_t scan(uint8_t s) {
    return static_cast<uint16_t>(s << 8);
}

struct SymCodes {
    TermKeySym sym;
    uint16_t plain, ctrl, alt;
};

// Grey keys: plain, with Ctrl, with Alt (0: the PC gives nothing better than the plain key).
constexpr SymCodes SYMS[] = {
    {TERMKEY_SYM_UP, 0x4800, 0x8D00, 0x9800},
    {TERMKEY_SYM_DOWN, 0x5000, 0x9100, 0xA000},
    {TERMKEY_SYM_LEFT, 0x4B00, 0x7300, 0x9B00},
    {TERMKEY_SYM_RIGHT, 0x4D00, 0x7400, 0x9D00},
    {TERMKEY_SYM_HOME, 0x4700, 0x7700, 0x9700},
    {TERMKEY_SYM_FIND, 0x4700, 0x7700, 0x9700},
    {TERMKEY_SYM_END, 0x4F00, 0x7500, 0x9F00},
    {TERMKEY_SYM_SELECT, 0x4F00, 0x7500, 0x9F00},
    {TERMKEY_SYM_PAGEUP, 0x4900, 0x8400, 0x9900},
    {TERMKEY_SYM_PAGEDOWN, 0x5100, 0x7600, 0xA100},
    {TERMKEY_SYM_INSERT, 0x5200, 0x9200, 0xA200},
    {TERMKEY_SYM_DELETE, 0x5300, 0x9300, 0xA300},
    {TERMKEY_SYM_BEGIN, 0x4C00, 0x8F00, 0},
    {TERMKEY_SYM_ENTER, 0x1C0D, 0x1C0A, 0x1C00},
    // The keypad's Enter (ESC O M in application keypad mode, which the full-screen display
    // turns on) types what Enter types: the programs look only for 0x1C0D.
    {TERMKEY_SYM_KPENTER, 0x1C0D, 0x1C0A, 0x1C00},
    {TERMKEY_SYM_ESCAPE, 0x011B, 0x011B, 0x0100},
    {TERMKEY_SYM_BACKSPACE, 0x0E08, 0x0E7F, 0x0E00},
    {TERMKEY_SYM_SPACE, 0x3920, 0x3920, 0x3920},
    // What some terminfo entries call Ctrl-Z.
    {TERMKEY_SYM_SUSPEND, 0x2C1A, 0x2C1A, 0x2C1A},
};

std::optional<KeyStroke> stroke(uint16_t code) {
    return KeyStroke{code, KeyStroke::Kind::Key};
}

// Returns nothing for a number outside these ranges, such as 37 to 48, which stays above 12 and
// leaves the code 0.
std::optional<KeyStroke> fromFunction(int n, int mods) {
    // terminfo's F13-F24 are Shift-F1..F12, F25-F36 Ctrl-F1..F12 and F49-F60 Alt-F1..F12
    // (what xterm-like terminals send for them).
    if (n >= 13 && n <= 24) {
        // F15 becomes F3 with Shift: 0x54 + 3 - 1 = 0x56, so the code is 0x5600.
        n -= 12;
        mods |= TERMKEY_KEYMOD_SHIFT;
    } else if (n >= 25 && n <= 36) {
        n -= 24;
        mods |= TERMKEY_KEYMOD_CTRL;
    } else if (n >= 49 && n <= 60) {
        n -= 48;
        mods |= TERMKEY_KEYMOD_ALT;
    }
    uint16_t code = 0;
    if (n >= 1 && n <= 10) {
        // Alt wins over Ctrl and Ctrl over Shift when several are held, since one code can tell of
        // only one of them.
        const int base = (mods & TERMKEY_KEYMOD_ALT)     ? 0x68
                         : (mods & TERMKEY_KEYMOD_CTRL)  ? 0x5E
                         : (mods & TERMKEY_KEYMOD_SHIFT) ? 0x54
                                                         : 0x3B;
        code = scan(static_cast<uint8_t>(base + n - 1));
    } else if (n == 11 || n == 12) {
        // F11 and F12 have bases of their own because their scan codes don't follow F10's:
        // Shift-F12 is 0x87 + 1, so 0x8800.
        const int base = (mods & TERMKEY_KEYMOD_ALT)     ? 0x8B
                         : (mods & TERMKEY_KEYMOD_CTRL)  ? 0x89
                         : (mods & TERMKEY_KEYMOD_SHIFT) ? 0x87
                                                         : 0x85;
        code = scan(static_cast<uint8_t>(base + n - 11));
    }
    if (!code) return std::nullopt;
    return stroke(code);
}

std::optional<KeyStroke> fromSym(TermKeySym sym, int mods) {
    // Tab is handled apart from SYMS, which has no column for Shift.
    if (sym == TERMKEY_SYM_TAB)
        return stroke(mods & TERMKEY_KEYMOD_SHIFT ? con::KEY_SHIFT_TAB : con::KEY_TAB);
    for (const SymCodes& s : SYMS) {
        if (s.sym != sym) continue;
        // A 0 in the table falls through to the next choice: Alt with TERMKEY_SYM_BEGIN gives the
        // plain 0x4C00.
        if ((mods & TERMKEY_KEYMOD_ALT) && s.alt) return stroke(s.alt);
        if ((mods & TERMKEY_KEYMOD_CTRL) && s.ctrl) return stroke(s.ctrl);
        return stroke(s.plain);
    }
    return std::nullopt;
}

std::optional<KeyStroke> fromChar(long cp, int mods) {
    if (mods & TERMKEY_KEYMOD_ALT) {
        if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) {
            return stroke(con::altKey(static_cast<char>(cp)));
        }
        // The digits follow the keyboard's top row, so 0 comes after 9 and not before 1: Alt-3 is
        // 0x7A00, Alt-9 0x8000 and Alt-0 0x8100.
        if (cp >= '1' && cp <= '9') return stroke(scan(static_cast<uint8_t>(0x78 + cp - '1')));
        if (cp == '0') return stroke(0x8100);
        if (cp == '-') return stroke(0x8200);
        if (cp == '=') return stroke(0x8300);
        // Other Alt combinations have no PC code: the character alone.
    }
    if (mods & TERMKEY_KEYMOD_CTRL) {
        // Must come before the range test below, which also takes in the backslash (0x5C) and
        // would make it an ordinary control character.
        if (cp == '\\') return KeyStroke{con::KEY_CTRL_BREAK, KeyStroke::Kind::CtrlBreak};
        // Keeping the low five bits gives the control character for either case: c (0x63) and C
        // (0x43) both become 3.
        if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '@' && cp <= '_')) {
            return stroke(con::charKey(static_cast<uint8_t>(cp & 0x1F)));
        }
        if (cp == ' ') return stroke(0x0300);  // Ctrl-Space gives NUL, as Ctrl-2
    }
    if (cp >= 0 && cp < 0x80) return stroke(con::charKey(static_cast<uint8_t>(cp)));
    const int byte = con::unicodeToCp437(static_cast<char32_t>(cp));
    if (byte < 0) return std::nullopt;
    // The high byte stays 0, as no scan code is known for such a character: é is 0x82 in code page
    // 437 and gives 0x0082.
    return stroke(static_cast<uint16_t>(byte));
}

// key.type says which member of the key.code union is valid, so no other one may be read.
std::optional<KeyStroke> translate(const TermKeyKey& key) {
    switch (key.type) {
        case TERMKEY_TYPE_UNICODE:
            return fromChar(key.code.codepoint, key.modifiers);
        case TERMKEY_TYPE_FUNCTION:
            return fromFunction(key.code.number, key.modifiers);
        case TERMKEY_TYPE_KEYSYM:
            return fromSym(key.code.sym, key.modifiers);
        default:
            return std::nullopt;  // mouse, reports, unknown sequences
    }
}

}  // namespace

TerminalKeys::TerminalKeys(const char* terminalType) {
    // termkey leaves the terminal's modes alone, reads UTF-8 whatever the locale, and gives keypad
    // keys as the characters they stand for.
    const int flags = TERMKEY_FLAG_NOTERMIOS | TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP;
    tk_ = termkey_new_abstract(terminalType ? terminalType : "", flags);
    // A type that termkey cannot load still leaves its built-in sequences usable. If this fails
    // too, tk_ stays null and push(), next() and flush() do nothing.
    if (!tk_) tk_ = termkey_new_abstract("", flags);
    // The byte 0x7F then arrives as Backspace, which SYMS knows, and not as TERMKEY_SYM_DEL, which
    // it lacks.
    if (tk_) termkey_set_canonflags(tk_, termkey_get_canonflags(tk_) | TERMKEY_CANON_DELBS);
}

TerminalKeys::~TerminalKeys() {
    if (tk_) termkey_destroy(tk_);
}

void TerminalKeys::push(std::string_view bytes) {
    if (tk_) input_.append(bytes);
}

// Moves as much of the waiting input into termkey's buffer as it has room for.
bool TerminalKeys::feed() {
    if (input_.empty()) return false;
    const size_t n = termkey_push_bytes(tk_, input_.data(), input_.size());
    // Nothing was taken, because the buffer is full or the call failed: input_ is kept, and the
    // false ends the retry in next().
    if (n == 0 || n == static_cast<size_t>(-1)) return false;
    input_.erase(0, n);
    return true;
}

std::optional<KeyStroke> TerminalKeys::next() {
    pending_ = false;
    if (!tk_) return std::nullopt;
    TermKeyKey key;
    for (;;) {
        feed();
        const TermKeyResult r = termkey_getkey(tk_, &key);
        if (r == TERMKEY_RES_KEY) {
            // A key without a PC code is skipped here, so that it doesn't hide the keys behind it.
            if (auto s = translate(key)) return s;
            continue;
        }
        if (!input_.empty() && feed()) continue;  // room again: more bytes may finish a key
        if (r == TERMKEY_RES_AGAIN) pending_ = true;
        return std::nullopt;
    }
}

// Reads only what termkey already holds, so next() must have moved the waiting input there first.
// Each call gives at most one key: a lone ESC byte comes out as 0x011B.
std::optional<KeyStroke> TerminalKeys::flush() {
    pending_ = false;
    if (!tk_) return std::nullopt;
    TermKeyKey key;
    while (termkey_getkey_force(tk_, &key) == TERMKEY_RES_KEY) {
        if (auto s = translate(key)) return s;
    }
    return std::nullopt;
}

}  // namespace pc::host
