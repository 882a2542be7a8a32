// A bench for padixview scenarios: a headless machine with the headless console (keys,
// standard output), a game port with both sticks plugged in at their centres, and a display
// card of the adapter a test names. Stick moves and button presses are scripted at virtual
// times, like keys; the program then runs whole (PadixviewRun) or pass by pass.
//
//     startOnly();                       // StartUp: the screen drawn, no pass yet
//     stickAt(now(), 0, 100, 50);        // stick A to the far right
//     passes(2);
//     EXPECT_EQ(crossX[0], 170 + 142);
//     expectGolden("after_moves_vga");
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/console/headless.h"
#include "platform/devices/game_port.h"
#include "platform/graphics/adapters.h"
#include "platform/graphics/display_card.h"
#include "tests/support/machine_fixture.h"

namespace padixview_test {

using pc::MSEC;
using pc::Nanos;
using pc::SEC;
using pc::USEC;

class PadixviewTest : public pc::test::MachineTest {
  protected:
    // The machine of every test: a game port with both sticks at their centres, and a
    // display card of `adapter`.
    explicit PadixviewTest(pc::gfx::Adapter adapter = pc::gfx::Adapter::Vga, bool gamePort = true);

    // --- Sticks, now or at a virtual time. Resistances in ohms, 0-100,000.
    void stickAt(Nanos at, int stick, uint32_t xOhms, uint32_t yOhms);
    void setStick(int stick, uint32_t xOhms, uint32_t yOhms) {
        stickAt(now(), stick, xOhms, yOhms);
    }
    void buttonAt(Nanos at, int button, bool pressed);
    void unplugStick(int stick);
    pc::GamePort& port() { return *port_; }

    // --- Keys.
    void keyAt(Nanos at, uint16_t code) { console.keyAt(at, code); }
    void key(uint16_t code) { console.keyAt(now(), code); }

    // --- Running the program.
    // Runs the whole program until virtual time `until` or its end; its exit status if it
    // ended.
    std::optional<int> runUntil(Nanos until);
    // StartUp: the screen is drawn, no pass made yet.
    void startOnly();
    // `count` passes of the main loop; stops early (returning the exit status) when a pass
    // read Esc, after the program's way out.
    std::optional<int> passes(int count);
    // Passes until virtual time `until` (or Esc).
    std::optional<int> passUntil(Nanos until);

    // --- The screen.
    pc::gfx::DisplayCard& display() { return *display_; }
    pc::gfx::Picture picture() const { return display_->picture(); }
    uint64_t screenGeneration() const { return display_->generation(); }
    // The colour the screen shows at (x, y), and the colour a colour number is shown as on
    // this adapter in the palette in effect (colour 0 and the background colour both show the
    // background).
    pc::gfx::Rgb shownAt(int x, int y) const;
    pc::gfx::Rgb shown(int colour) const;
    // Compares the screen with tests/padixview/golden/NAME.png, pixel for pixel in RGB (so the
    // palette in effect counts). With PCSIM_GOLDEN_UPDATE=1 in the environment the picture
    // drawn is written as the new golden picture instead. A mismatch writes the picture drawn
    // and a difference picture (equal pixels dimmed, different ones red) to golden-failures/
    // in this folder of the build tree.
    void expectGolden(const std::string& name);
    // True when the label field at logical y 370 or 390 shows exactly `text` in titleColor
    // (null: nothing). `labels` are every text the field can hold.
    bool fieldShows(int16_t y, const std::vector<const char*>& labels, const char* text);
    // True when value field `axis` (0 A-X, 1 A-Y, 2 B-X, 3 B-Y) shows `value`: printing it
    // again changes no pixel.
    bool valueShows(int axis, int16_t value);

    pc::con::HeadlessConsole console{machine()};

  private:
    void rearm();
    pc::GamePort* port_ = nullptr;
    std::unique_ptr<pc::gfx::DisplayCard> display_;
};

}  // namespace padixview_test
