// The display card's machine keys and their settings:
//
//   display = vga | ega | egamono | cga | hercules   the card in the machine (default vga)
//   display.window = auto | on | off                 a window through SDL2; auto: when a display
//                                                    server is there (default auto)
//   display.scale = 1 ... 8                          window pixels per framebuffer pixel across
//                                                    (the rows follow the 4:3 shape; default 2)
//   display.png = FILE                               the last picture, written at exit and at
//                                                    F12 in the window (default: none)
#pragma once

#include <string>
#include <vector>

#include "platform/graphics/adapters.h"

namespace pc::host {

struct ConfigKey;

enum class WindowChoice { Auto, On, Off };

struct DisplaySettings {
    static constexpr int MAX_SCALE = 8;
    gfx::Adapter adapter = gfx::Adapter::Vga;
    WindowChoice window = WindowChoice::Auto;
    int scale = 2;
    std::string png;  // empty: no picture file
};

// The rows of the display keys, for the configuration's key table.
void appendDisplayKeys(std::vector<ConfigKey>& keys);

}  // namespace pc::host
