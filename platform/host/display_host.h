// The display card's host side, set up from the display keys (display_settings.h): the card
// in the machine, its window (display.window) and its PNG picture (display.png).
//
//     std::string error;
//     auto display = pc::host::DisplayHost::attach(machine, config.display, "bgidemo", error);
//     if (!display) { ... error: display.window = on and no window could be opened ... }
//     if (!display->hasWindow()) ... take the keys from the terminal ...
//
// The PNG holds the last picture the screen showed before graphics ended (or the screen at
// exit while graphics is still on), written at close() and at exit(); F12 in the window
// writes the screen of that moment.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/graphics/display_card.h"
#include "platform/host/display_settings.h"
#include "platform/host/display_window.h"

namespace pc {
class Machine;
}

namespace pc::host {

class DisplayHost {
  public:
    // Null, with the message in `error`, only when display.window = on and no window can be
    // opened; with auto, a failed window means no window.
    static std::unique_ptr<DisplayHost> attach(Machine& machine, const DisplaySettings& settings,
                                               const std::string& title, std::string& error);
    ~DisplayHost();
    DisplayHost(const DisplayHost&) = delete;
    DisplayHost& operator=(const DisplayHost&) = delete;

    gfx::DisplayCard& card() { return card_; }
    bool hasWindow() const { return window_ != nullptr; }
    DisplayWindow* window() { return window_.get(); }

    // Closes the window and writes the PNG (if asked for), telling `report` (null: nowhere)
    // what went wrong. Runs once; exit() and the destructor call it too.
    void close(std::FILE* report);

    struct Key {
        explicit Key() = default;
    };
    DisplayHost(Key, Machine& machine, const DisplaySettings& settings);

  private:
    void writePicture(const gfx::Picture& picture, std::FILE* report);

    Machine& machine_;
    DisplaySettings settings_;
    gfx::DisplayCard card_;
    std::unique_ptr<DisplayWindow> window_;
    bool closed_ = false;
};

// Whether a display server is named in the environment (DISPLAY or WAYLAND_DISPLAY).
bool displayServerNamed();

}  // namespace pc::host
