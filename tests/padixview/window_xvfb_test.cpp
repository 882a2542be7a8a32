// The real program in a window: padixview on an X server of the test's own (Xvfb), stick A
// played from a script, stick B unplugged. The picture it shows (its PNG at F12, and the
// window's own pixels captured with xwd) is compared with the same program run here on a
// headless machine with the stick in the same place: the cross follows the stick, a button
// press fills its ring, F6 switches to "Bios", Ctrl+Pause is read and ignored, Esc ends the
// program with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/padixview/padixview.h"
#include "platform/host/display/png_picture.h"
#include "tests/padixview/padixview_fixture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace padixview_test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using X = pc::test::XWindowTools;

// Stick A: still at its centre while the program starts and takes its centres, then right
// and forward with button 1 held, from 2.5 s of the program's time on.
constexpr const char* STICK_SCRIPT =
    "# padixview window test: stick A\n"
    "0 50 50 0 0\n"
    "2500 95 5 1 0\n";
constexpr uint32_t MOVED_X = 95000;
constexpr uint32_t MOVED_Y = 5000;

class WindowTest : public PadixviewTest {
  protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start (scripts/deps installs it)";
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
        std::ofstream(dir_ + "/stick.txt") << STICK_SCRIPT;
    }

    // The program's PNG after F12, once it equals `want` (the program may not be there yet).
    pc::host::RgbImage PictureWhen(const std::string& window, const pc::host::RgbImage& want) {
        const std::string png = dir_ + "/shot.png";
        pc::host::RgbImage image;
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            fs::remove(png);
            X::key(window, "F12", dir_);
            for (int i = 0; i < 50 && !fs::exists(png); ++i) std::this_thread::sleep_for(20ms);
            std::this_thread::sleep_for(50ms);  // written whole
            if (pc::host::readPng(png, image).empty() && image == want) return image;
            std::this_thread::sleep_for(200ms);
        }
        ADD_FAILURE() << "the program's picture never showed what the headless run shows";
        return image;
    }

    // The window's pixels, once they equal `want` (a frame may still be on its way).
    void ExpectWindowShows(const std::string& window, const pc::host::RgbImage& want) {
        pc::test::RgbPixels got;
        for (int i = 0; i < 50; ++i) {
            got = X::capture(window, dir_);
            if (got.width == want.width && got.height == want.height && got.rgb == want.rgb) return;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the window (" << got.width << " x " << got.height
                      << ") does not show the program's PNG";
    }

    pc::host::RgbImage Headless() { return pc::host::toRgbImage(picture()); }

    pc::test::Xvfb xvfb_;
    pc::test::TempDir tempDir_{"padixview-window"};
    std::string dir_ = tempDir_.path().string();
};

TEST_F(WindowTest, FollowsAScriptStickSwitchesToBiosAndEndsWithEsc) {
    pc::test::Process program(
        {PADIXVIEW_PATH, "--set", "display.window=on", "--set", "display.scale=1", "--set",
         "display.png=" + dir_ + "/shot.png", "--set", "joystick.a=script:" + dir_ + "/stick.txt",
         "--set", "joystick.b=none"},
        dir_ + "/program.err");
    ASSERT_TRUE(program.started());
    const std::string window = X::findWindow("^padixview$", dir_);
    ASSERT_FALSE(window.empty()) << pc::test::slurp(dir_ + "/program.err");

    // The same screen drawn here: stick B absent, stick A centred at start-up, then moved
    // with its button 1 held.
    unplugStick(1);
    startOnly();
    passes(1);
    setStick(0, MOVED_X, MOVED_Y);
    port().setButton(0, true);
    passes(2);
    ASSERT_NE(crossX[0], STICK_X[0]);  // the cross left the centre ...
    ASSERT_NE(crossY[0], STICK_Y);
    ASSERT_EQ(shownButtons[0], 1);  // ... and the ring is filled
    const pc::host::RgbImage moved = Headless();
    EXPECT_EQ(PictureWhen(window, moved).width, 640);
    ExpectWindowShows(window, moved);

    // F6: "Bios", the centre-mode field stays empty; the positions now come from the BIOS.
    X::key(window, "F6", dir_);
    key(KEY_F6);
    passes(2);
    ASSERT_EQ(method, METHOD_BIOS);
    const pc::host::RgbImage bios = Headless();
    PictureWhen(window, bios);
    ExpectWindowShows(window, bios);

    // Ctrl+Pause (Ctrl-Break, key code 0) is read and ignored; F6 then still switches back.
    X::key(window, "ctrl+Pause", dir_);
    X::key(window, "F6", dir_);
    key(KEY_F6);
    passes(2);
    ASSERT_EQ(method, METHOD_PADIX);
    PictureWhen(window, Headless());

    X::key(window, "Escape", dir_);
    EXPECT_EQ(program.wait(20s), 0) << pc::test::slurp(dir_ + "/program.err");
    // At exit the PNG holds the last picture before graphics ended.
    pc::host::RgbImage last;
    ASSERT_EQ(pc::host::readPng(dir_ + "/shot.png", last), "");
    EXPECT_EQ(last, Headless());
}

TEST_F(WindowTest, NoGamePortIsSaidOnStandardOutputWithStatusOne) {
    // Standard output and error both go to the file here; the message has the host's line
    // ends and comes before any graphics (no picture is written).
    pc::test::Process program(
        {PADIXVIEW_PATH, "--set", "display.window=on", "--set", "gameport=absent", "--set",
         "com1=none", "--set", "display.png=" + dir_ + "/shot.png"},
        dir_ + "/program.out");
    ASSERT_TRUE(program.started());
    EXPECT_EQ(program.wait(20s), 1);
    const std::string out = pc::test::slurp(dir_ + "/program.out");
    EXPECT_NE(out.find("\nGame port not detected\n"), std::string::npos) << out;
    EXPECT_EQ(out.find('\r'), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir_ + "/shot.png"));
}

}  // namespace
}  // namespace padixview_test
