// The display card: the graphics adapter in the machine and its host side, a window for a
// graphics program and its PNG picture.
//
// Keys (settings in config.part<DisplaySettings>()):
//   display = vga | ega | egamono | cga | hercules   the card, as detectgraph reports it
//   display.window = auto | on | off   a graphics program's window through SDL2; auto: when
//                                      a display server is there. `on` without one stops
//                                      the program before it starts, with one message
//   display.scale = 1 ... 8            window pixels per framebuffer pixel across; the rows
//                                      follow the 4:3 shape (1 on VGA: one pixel each way)
//   display.png = FILE                 the last picture graphics showed, written at exit (and
//                                      the screen of the moment at F12 in the window)
//
// A graphics program without a window (off, or auto with no display server) takes its keys
// from the terminal it was started in, like a text program (the program attaches it; see
// DisplayHost::hasWindow). A text program gets the card but never a window.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/graphics/adapters.h"
#include "platform/graphics/display_card.h"
#include "platform/host/card.h"

namespace pc::host {

class DisplayWindow;
class MachineSetup;

enum class WindowChoice { Auto, On, Off };

struct DisplaySettings {
    static constexpr int MAX_SCALE = 8;
    gfx::Adapter adapter = gfx::Adapter::Vga;
    WindowChoice window = WindowChoice::Auto;
    int scale = 2;
    std::string png;  // empty: no picture file
};

extern const CardKind displayCardKind;

// The display card's host side while the machine runs.
class DisplayHost : public CardHost {
  public:
    virtual gfx::DisplayCard& card() = 0;
    virtual bool hasWindow() const = 0;
    virtual DisplayWindow* window() = 0;
    // Writes the last picture to display.png (when set) now; false, with a message to
    // `report`, when it cannot.
    virtual bool writePicture(std::FILE* report) = 0;
};

// The display card's host side of a machine that was set up (every machine has one).
DisplayHost& displayHost(MachineSetup& setup);

// The display card's host side for a machine built without MachineSetup (tests, benches):
// plugs the card in and opens the window as `program` and `settings` say. Throws SetupError
// as the set-up does.
std::unique_ptr<DisplayHost> attachDisplay(Machine& machine, const DisplaySettings& settings,
                                           const ProgramInfo& program, const std::string& title);

// Whether a display server is named in the environment (DISPLAY or WAYLAND_DISPLAY).
bool displayServerNamed();

}  // namespace pc::host
