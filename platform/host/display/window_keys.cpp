/*
 * Turns SDL key events into 16-bit BIOS key codes. A key-down is matched first against the named
 * keys and then against the Alt- and Ctrl-letters; other characters wait for their text event. The
 * two paths share skipText_, which a letter chord sets and the next text event uses up, so events
 * must be passed in the order SDL delivers them.
 */
#include "platform/host/display/window_keys.h"

#include "platform/console.h"

namespace pc::host {

namespace {

struct NamedKey {
    SDL_Keycode key;
    uint16_t code;
};

constexpr NamedKey NAMED_KEYS[] = {
    {SDLK_ESCAPE, con::KEY_ESC},      {SDLK_RETURN, con::KEY_ENTER},
    {SDLK_KP_ENTER, con::KEY_ENTER},  {SDLK_BACKSPACE, con::KEY_BACKSPACE},
    {SDLK_TAB, con::KEY_TAB},         {SDLK_HOME, con::KEY_HOME},
    {SDLK_UP, con::KEY_UP},           {SDLK_PAGEUP, con::KEY_PGUP},
    {SDLK_LEFT, con::KEY_LEFT},       {SDLK_RIGHT, con::KEY_RIGHT},
    {SDLK_END, con::KEY_END},         {SDLK_DOWN, con::KEY_DOWN},
    {SDLK_PAGEDOWN, con::KEY_PGDN},   {SDLK_INSERT, con::KEY_INSERT},
    {SDLK_DELETE, con::KEY_DELETE},   {SDLK_F1, con::functionKey(1)},
    {SDLK_F2, con::functionKey(2)},   {SDLK_F3, con::functionKey(3)},
    {SDLK_F4, con::functionKey(4)},   {SDLK_F5, con::functionKey(5)},
    {SDLK_F6, con::functionKey(6)},   {SDLK_F7, con::functionKey(7)},
    {SDLK_F8, con::functionKey(8)},   {SDLK_F9, con::functionKey(9)},
    {SDLK_F10, con::functionKey(10)}, {SDLK_F11, 0x8500},
};

}  // namespace

std::vector<uint16_t> WindowKeys::keyDown(SDL_Keycode key, uint16_t modifiers) {
    // A chord may bring no text event at all, so the next key-down clears the mark; left set, it
    // would swallow an ordinary character typed later.
    skipText_ = false;
    if (key == PICTURE_KEY) return {};
    // Tested before the table, whose Tab row ignores the modifiers.
    if (key == SDLK_TAB && (modifiers & KMOD_SHIFT)) return {con::KEY_SHIFT_TAB};
    for (const NamedKey& k : NAMED_KEYS) {
        if (k.key == key) return {k.code};
    }
    const bool letter = key >= SDLK_a && key <= SDLK_z;
    // AltGr (right Alt on many layouts) gives characters, not Alt-letters.
    if (letter && (modifiers & KMOD_LALT) && !(modifiers & KMOD_CTRL)) {
        skipText_ = true;
        return {con::altKey(static_cast<char>(key))};
    }
    // Ctrl-C gives SDLK_c - SDLK_a + 1 = 3. KMOD_ALT covers both Alt keys, so Ctrl with AltGr
    // falls through and its character comes from the text event.
    if (letter && (modifiers & KMOD_CTRL) && !(modifiers & KMOD_ALT)) {
        skipText_ = true;
        return {con::charKey(static_cast<uint8_t>(key - SDLK_a + 1))};
    }
    return {};
}

bool WindowKeys::ctrlBreak(SDL_Keycode key, uint16_t modifiers) {
    return (key == SDLK_PAUSE || key == SDLK_SCROLLLOCK) && (modifiers & KMOD_CTRL) != 0;
}

std::vector<uint16_t> WindowKeys::text(std::string_view utf8) {
    if (skipText_) {
        skipText_ = false;
        return {};
    }
    std::vector<uint16_t> codes;
    for (char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so testing single bytes
        // drops such a character whole.
        if (u >= 0x20 && u < 0x7F) codes.push_back(con::charKey(u));
    }
    return codes;
}

}  // namespace pc::host
