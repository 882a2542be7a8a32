// Ctrl-Break from the display's window: Ctrl with Pause (or Scroll Lock) is struck as the
// keyboard's Ctrl-Break, which the BIOS turns into the key code 0; nothing else is.
#include <gtest/gtest.h>

#include "platform/host/display/window_keys.h"

namespace pc::host {
namespace {

struct BreakCase {
    const char* name;
    SDL_Keycode key;
    uint16_t modifiers;
    bool ctrlBreak;
};

class WindowBreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(WindowBreakTest, OnlyCtrlWithPauseOrScrollLock) {
    const BreakCase& c = GetParam();
    EXPECT_EQ(WindowKeys::ctrlBreak(c.key, c.modifiers), c.ctrlBreak);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, WindowBreakTest,
    ::testing::Values(BreakCase{"left_ctrl_pause", SDLK_PAUSE, KMOD_LCTRL, true},
                      BreakCase{"right_ctrl_pause", SDLK_PAUSE, KMOD_RCTRL, true},
                      BreakCase{"ctrl_shift_pause", SDLK_PAUSE, KMOD_LCTRL | KMOD_LSHIFT, true},
                      BreakCase{"ctrl_scroll_lock", SDLK_SCROLLLOCK, KMOD_LCTRL, true},
                      BreakCase{"pause_alone", SDLK_PAUSE, KMOD_NONE, false},
                      BreakCase{"alt_pause", SDLK_PAUSE, KMOD_LALT, false},
                      BreakCase{"ctrl_c", SDLK_c, KMOD_LCTRL, false},
                      BreakCase{"ctrl_f6", SDLK_F6, KMOD_LCTRL, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowBreakKeys, PauseTypesNoKeyCode) {
    WindowKeys keys;
    EXPECT_TRUE(keys.keyDown(SDLK_PAUSE, KMOD_NONE).empty());
}

}  // namespace
}  // namespace pc::host
