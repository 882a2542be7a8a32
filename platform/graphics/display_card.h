// The display card in the machine: which adapter it is (a row of adapters.h), the graphics
// mode it shows, its framebuffer and palette, and the graphics library's state (registered
// drivers and fonts, drawing colour, fill and text style, current position, last result).
//
// One card per machine; the calls of platform/graphics.h reach it through current(), and a
// call with no card attached stops the process with a machine fault, as a console call does
// without a console. A machine built by MachineSetup has its card already (the display card
// kind, platform/host/monitor_card.h: displayHost(setup).card()); a test on a bare Machine
// plugs one in: `pc::gfx::DisplayCard card(machine, pc::gfx::Adapter::Ega);`. The library's state
// lives in the card, so it goes with the machine that a test tears down.
//
// Presenters (a window, a PNG file) only look at the card: picture() copies what the screen
// shows, and a listener hears, on the machine thread, that a graphics call changed it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics.h"
#include "platform/graphics/adapters.h"
#include "platform/graphics/framebuffer.h"
#include "platform/graphics/stroke_font.h"
#include "platform/machine/listeners.h"

namespace pc {
class Machine;
}

namespace pc::gfx {

struct DriverRecord {
    int number;                  // what registerbgidriver returns
    std::array<int, 4> drivers;  // the adapter codes it serves (0: none)
};

// What the screen shows at one moment: pixel values and the palette they show in.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width * height pixel values, row by row
    std::array<Rgb, COLOURS> palette{};
    bool empty() const { return width == 0 || height == 0; }
    // The pixels as 8-bit RGB, row by row.
    std::vector<uint8_t> rgb() const;
    friend bool operator==(const Picture&, const Picture&) = default;
};

// The graphics library's own state.
struct GraphState {
    std::vector<const DriverRecord*> drivers;  // registered
    bool smallFontRegistered = false;
    int result = grOk;
    int color = WHITE;  // drawing colour number as given (0-15 after masking)
    int bkColor = BLACK;
    fillsettingstype fill;
    TextStyle text;
    int x = 0;  // current position
    int y = 0;
};

class DisplayCard {
  public:
    DisplayCard(Machine& machine, Adapter adapter);
    ~DisplayCard();
    DisplayCard(const DisplayCard&) = delete;
    DisplayCard& operator=(const DisplayCard&) = delete;

    // The card of the machine; a machine fault when none is attached.
    static DisplayCard& current();
    static bool attached() { return current_ != nullptr; }

    Machine& machine() { return machine_; }
    const CardRow& card() const { return card_; }

    // --- The screen. In text mode mode() is null and the framebuffer empty.
    const ModeRow* mode() const { return mode_; }
    bool graphicsOn() const { return mode_ != nullptr; }
    Framebuffer& framebuffer() { return fb_; }
    const Framebuffer& framebuffer() const { return fb_; }
    const std::array<Rgb, COLOURS>& palette() const { return palette_; }
    // Changes with every change of a pixel, of the palette or of the mode.
    uint64_t generation() const { return fb_.generation() + paletteChanges_; }

    // What the screen shows now; empty in text mode.
    Picture picture() const;
    // The last picture graphics showed: the screen now, or as it was when graphics ended
    // (closegraph); empty when graphics never started.
    Picture lastPicture() const;

    // --- Called by the graphics calls.
    void enterMode(const ModeRow& mode);
    void leaveMode();
    void setBackground(int color);
    // After each graphics call: tells the listeners when the picture changed.
    void callDone();

    GraphState& state() { return state_; }

    // Listeners hear, on the machine thread, that a graphics call changed the picture (or
    // entered or left graphics). Returns an id for removeListener.
    int addListener(std::function<void()> changed);
    void removeListener(int id);

  private:
    static DisplayCard* current_;

    Machine& machine_;
    const CardRow& card_;
    const ModeRow* mode_ = nullptr;
    Framebuffer fb_;
    std::array<Rgb, COLOURS> palette_{};
    uint64_t paletteChanges_ = 0;
    uint64_t notified_ = 0;  // generation the listeners last heard of
    Picture ended_;          // the picture when graphics last ended
    GraphState state_;
    ListenerList<> listeners_;
};

}  // namespace pc::gfx
