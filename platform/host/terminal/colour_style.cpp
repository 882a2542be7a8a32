/*
 * Turns a PC attribute byte into a terminal style, giving up bright colours first and then colour
 * itself as the terminal offers fewer.
 */
#include "platform/host/terminal/colour_style.h"

namespace pc::host {

int ansiColour(int pc) {
    static constexpr int SWAP_RED_BLUE[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return SWAP_RED_BLUE[pc & 7] + (pc & 8);
}

// Attribute 0x1E gives foreground 11 on 4 with 16 colours, and bold 3 on 4 with 8.
TerminalStyle styleFor(uint8_t attribute, int colours) {
    const int fg = attribute & 0x0F;
    const int bg = (attribute >> 4) & 0x07;
    TerminalStyle s;
    s.blink = attribute & 0x80;
    if (colours >= 16) {
        s.fg = ansiColour(fg);
        s.bg = ansiColour(bg);
    } else if (colours >= 8) {
        s.fg = ansiColour(fg & 7);
        s.bg = ansiColour(bg);
        s.bold = fg & 8;
    } else {
        s.bold = fg & 8;
        s.reverse = bg != 0;
    }
    return s;
}

}  // namespace pc::host
