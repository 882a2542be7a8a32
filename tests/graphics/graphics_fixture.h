// A machine with a display card, for the graphics tests: graphics started through the calls a
// program makes (detect, register the drivers and the small font, initgraph), and the
// picture read back.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/graphics.h"
#include "platform/graphics/display_card.h"
#include "tests/support/machine_fixture.h"

namespace pc::test {

// Every adapter, for parameterised tests.
inline constexpr gfx::Adapter ALL_ADAPTERS[] = {gfx::Adapter::Vga, gfx::Adapter::Ega,
                                                gfx::Adapter::EgaMono, gfx::Adapter::Cga,
                                                gfx::Adapter::Hercules};

inline std::string adapterName(gfx::Adapter adapter) {
    return std::string(gfx::cardRow(adapter).key);
}

class GraphicsTest : public MachineTest {
  protected:
    // Plugs the card in and starts graphics in the card's detected mode with every driver and
    // the small font registered; fails the test if graphics does not start.
    void Start(gfx::Adapter adapter) {
        card_.emplace(machine(), adapter);
        int driver = gfx::DETECT;
        int mode = 0;
        gfx::detectgraph(&driver, &mode);
        gfx::registerbgidriver(&gfx::CGA_driver);
        gfx::registerbgidriver(&gfx::EGAVGA_driver);
        gfx::registerbgidriver(&gfx::Herc_driver);
        gfx::registerbgifont(&gfx::small_font);
        gfx::initgraph(&driver, &mode, "");
        ASSERT_EQ(gfx::graphresult(), gfx::grOk);
    }
    // Plugs the card in without starting graphics.
    void Plug(gfx::Adapter adapter) { card_.emplace(machine(), adapter); }

    gfx::DisplayCard& card() { return *card_; }
    const gfx::Framebuffer& fb() { return card_->framebuffer(); }
    int pixel(int x, int y) { return fb().at(x, y); }

    std::optional<gfx::DisplayCard> card_;
};

}  // namespace pc::test
