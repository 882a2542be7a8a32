// Decoding of the bytes a terminal sends for its keys into PC keyboard strokes (BIOS key
// codes), with libtermkey: it knows the cursor and keypad keys in both their normal and
// application forms, the function-key dialects of xterm, rxvt and the Linux console,
// modifier parameters (ESC [ 1 ; 5 D), Shift-Tab (ESC [ Z), Alt as an ESC prefix, and UTF-8.
//
// What the PC keys become (scan code in the high byte, character in the low byte):
//   printable ASCII          US-layout scan code and the character (a = 0x1E61)
//   other characters         their code page 437 byte with scan code 0 (as typed on the
//                            numeric pad), or nothing when code page 437 has none
//   Enter, Esc, Tab, BS      0x1C0D, 0x011B, 0x0F09, 0x0E08; Shift-Tab 0x0F00; the keypad's
//                            Enter as Enter
//   F1-F10                   0x3B00-0x4400 (Shift 0x5400-, Ctrl 0x5E00-, Alt 0x6800-);
//                            F11, F12 0x8500, 0x8600
//   cursor and grey keys     Home 4700, Up 4800, PgUp 4900, Left 4B00, Right 4D00, End 4F00,
//                            Down 5000, PgDn 5100, Insert 5200, Del 5300; with Ctrl the
//                            PC's Ctrl codes (Ctrl-Left 7300, Ctrl-PgUp 8400, ...)
//   Alt+A..Z                 the letter's scan code, character 0 (Alt+X = 0x2D00)
//   Alt+0..9, Alt+-, Alt+=   0x7800-0x8300
//   Ctrl+letter              the letter's scan code and 0x01-0x1A (Ctrl-C = 0x2E03)
//   Ctrl+backslash           Ctrl-Break (a terminal has no Break key)
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/devices/keyboard.h"

struct TermKey;

namespace pc::host {

class TerminalKeys {
  public:
    // `terminalType` names the terminfo entry whose key strings are known besides the
    // standard sequences (null or unknown: the standard sequences only).
    explicit TerminalKeys(const char* terminalType);
    ~TerminalKeys();
    TerminalKeys(const TerminalKeys&) = delete;
    TerminalKeys& operator=(const TerminalKeys&) = delete;

    // Bytes read from the terminal.
    void push(std::string_view bytes);
    // The next complete key, if any. Keys the PC has no code for are skipped.
    std::optional<KeyStroke> next();
    // True when the bytes so far could be the start of a longer sequence (a lone ESC): the
    // caller waits a little for the rest, then calls flush().
    bool pending() const { return pending_; }
    // Takes what is pending as it stands (a lone ESC is the Esc key).
    std::optional<KeyStroke> flush();

  private:
    bool feed();

    TermKey* tk_ = nullptr;
    std::string input_;
    bool pending_ = false;
};

}  // namespace pc::host
