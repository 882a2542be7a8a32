// How a PC text attribute is shown on a terminal with 16, 8 or no colours.
//
// PC colour numbers have blue in bit 0 and red in bit 2; terminal (ANSI) colour numbers the
// other way round, so the two are exchanged. Bright foregrounds (bit 3) use the terminal's
// colours 8-15 where it has 16 colours, and bold with the plain colour where it has 8.
// Backgrounds are the 8 plain colours; bit 7 is blink. Without colours, a non-black
// background is shown reversed and a bright foreground bold.
#pragma once

#include <cstdint>

namespace pc::host {

struct TerminalStyle {
    int fg = -1;  // terminal colour number, -1 when the terminal has no colours
    int bg = -1;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    friend bool operator==(const TerminalStyle&, const TerminalStyle&) = default;
};

// The terminal colour of a PC colour number (0-15).
int ansiColour(int pcColour);
// `colours`: 16 or more, 8 to 15, or fewer (no colours).
TerminalStyle styleFor(uint8_t attribute, int colours);

}  // namespace pc::host
