// Keys of the display's window as BIOS key codes (US layout, as the terminal's keys are).
//
// SDL reports a key twice: a key-down event with the key and the modifiers, and for keys that
// give a character a text event with it. Keys without a character (function, cursor and
// editing keys, Esc, Enter, Tab, Backspace) and the Ctrl- and Alt-letters are taken from the
// key-down event; every other character from the text event, so that Shift and the layout
// count as the user's system has them. The text event that follows a Ctrl- or Alt-letter is
// not typed again.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace pc::host {

class WindowKeys {
  public:
    // F12 is the window's own key (a PNG picture) and never reaches the program.
    static constexpr SDL_Keycode PICTURE_KEY = SDLK_F12;

    // The codes a key-down event types (none, or one).
    std::vector<uint16_t> keyDown(SDL_Keycode key, uint16_t modifiers);
    // Whether a key-down event is Ctrl-Break: Ctrl with Pause (the Break key of a PC
    // keyboard), or with Scroll Lock where a keyboard has no Pause key. The BIOS turns it into
    // the key code 0 and its break flag, so it is struck as such rather than typed.
    static bool ctrlBreak(SDL_Keycode key, uint16_t modifiers);
    // The codes a text event types: one per ASCII character of the UTF-8 text; other
    // characters have no BIOS code on a US keyboard and are left out.
    std::vector<uint16_t> text(std::string_view utf8);

  private:
    bool skipText_ = false;
};

}  // namespace pc::host
