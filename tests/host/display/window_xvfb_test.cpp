// The window for real: bgidemo in an SDL window on an X server of the test's own (Xvfb, on a
// display number it picks itself), the window's pixels captured from the server with xwd and
// compared with the PNG the program writes at F12, and keys typed into the window with
// xdotool reaching the program (its pages change; Esc ends it).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/host/display/png_picture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_client.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace pc::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// An XWD dump (xwd's output) of a TrueColor window as RGB, in the PNG reader's type.
bool ParseXwd(const std::string& data, host::RgbImage& image) {
    RgbPixels pixels;
    if (!parseXwd(data, pixels)) return false;
    image = {pixels.width, pixels.height, std::move(pixels.rgb)};
    return true;
}

class WindowUnderXvfb : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start (scripts/deps installs it)";
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
    }

    // Runs a tool and returns its standard output (and error).
    std::string Run(std::vector<std::string> args) {
        const std::string out = dir_ + "/tool.out";
        fs::remove(out);
        Process p(std::move(args), out);
        EXPECT_TRUE(p.started());
        p.wait(20s);
        return slurp(out);
    }

    std::string FindWindow(const std::string& name = "bgidemo") {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string out = Run({"xdotool", "search", "--name", "^" + name + "$"});
            const auto nl = out.find('\n');
            if (nl != std::string::npos && nl > 0 && std::isdigit(out[0])) return out.substr(0, nl);
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    void Key(const std::string& window, const std::string& key) {
        Run({"xdotool", "key", "--window", window, key});
    }

    host::RgbImage Capture(const std::string& window) {
        const std::string out = dir_ + "/window.xwd";
        fs::remove(out);
        Process p({"sh", "-c", "xwd -silent -id " + window + " > " + out}, dir_ + "/xwd.err");
        p.wait(20s);
        host::RgbImage image;
        EXPECT_TRUE(ParseXwd(slurp(out), image)) << slurp(dir_ + "/xwd.err");
        return image;
    }

    // F12, then the PNG the program wrote; waits until it differs from `previous`.
    host::RgbImage Picture(const std::string& window, const host::RgbImage& previous) {
        const std::string png = dir_ + "/shot.png";
        const auto end = std::chrono::steady_clock::now() + 20s;
        host::RgbImage image;
        while (std::chrono::steady_clock::now() < end) {
            fs::remove(png);
            Key(window, "F12");
            for (int i = 0; i < 50 && !fs::exists(png); ++i) std::this_thread::sleep_for(20ms);
            std::this_thread::sleep_for(50ms);  // written whole
            if (host::readPng(png, image).empty() && !(image == previous)) return image;
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "no new picture from F12";
        return image;
    }

    // The window's pixels once they show `want` (a frame may still be on its way).
    void ExpectWindowShows(const std::string& window, const host::RgbImage& want) {
        host::RgbImage got;
        for (int i = 0; i < 50; ++i) {
            got = Capture(window);
            if (got == want) return;
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        int differing = 0;
        for (std::size_t i = 0; i < got.rgb.size(); i += 3) {
            differing +=
                !std::equal(got.rgb.begin() + i, got.rgb.begin() + i + 3, want.rgb.begin() + i);
        }
        ADD_FAILURE() << differing << " pixels of the window differ from the program's PNG";
    }

    Xvfb xvfb_;
    pc::test::TempDir tempDir_{"bgidemo-window"};
    std::string dir_ = tempDir_.path().string();
};

TEST_F(WindowUnderXvfb, WindowShowsThePictureAndItsKeysReachTheProgram) {
    Process demo({BGIDEMO, "--set", "display.window=on", "--set", "display.scale=1", "--set",
                  "display.png=" + dir_ + "/shot.png", "--set", "com1=none"},
                 dir_ + "/demo.err");
    ASSERT_TRUE(demo.started());
    const std::string window = FindWindow();
    ASSERT_FALSE(window.empty()) << slurp(dir_ + "/demo.err");

    // Page 1: the window holds the framebuffer pixel for pixel (VGA at scale 1).
    const host::RgbImage page1 = Picture(window, {});
    ASSERT_EQ(page1.width, 640);
    ASSERT_EQ(page1.height, 480);
    ExpectWindowShows(window, page1);

    // A character key (text input) and a key without one (Backspace) reach the program.
    Key(window, "3");
    const host::RgbImage page3 = Picture(window, page1);
    ExpectWindowShows(window, page3);
    Key(window, "BackSpace");
    const host::RgbImage page2 = Picture(window, page3);
    EXPECT_NE(page2, page1);
    ExpectWindowShows(window, page2);
    Key(window, "1");
    EXPECT_EQ(Picture(window, page2), page1);

    Key(window, "Escape");
    EXPECT_EQ(demo.wait(20s), 0) << slurp(dir_ + "/demo.err");
    // At exit the PNG holds the last picture before graphics ended.
    host::RgbImage last;
    ASSERT_EQ(host::readPng(dir_ + "/shot.png", last), "");
    EXPECT_EQ(last, page1);
}

// The first close types Esc; the second ends the program, whose clean-up (the PNG at exit)
// still runs.
TEST_F(WindowUnderXvfb, FirstCloseTypesEscSecondEndsTheProgram) {
    const std::string err = dir_ + "/probe.err";
    const std::string png = dir_ + "/probe.png";
    Process probe({CLOSE_PROBE, "--set", "display.window=on", "--set", "display.png=" + png,
                   "--set", "com1=none"},
                  err);
    ASSERT_TRUE(probe.started());
    const std::string window = FindWindow("close_probe");
    ASSERT_FALSE(window.empty()) << slurp(err);
    const auto waitFor = [&](const std::string& text) {
        for (int i = 0; i < 200 && slurp(err).find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        return slurp(err).find(text) != std::string::npos;
    };
    ASSERT_TRUE(waitFor("drawn\n"));
    ASSERT_TRUE(askWindowToClose(window));
    EXPECT_TRUE(waitFor("key 011B\n")) << slurp(err);
    EXPECT_FALSE(fs::exists(png));
    ASSERT_TRUE(askWindowToClose(window));
    EXPECT_EQ(probe.wait(20s), 0) << slurp(err);
    host::RgbImage picture;
    EXPECT_EQ(host::readPng(png, picture), "");
    EXPECT_EQ(picture.width, 640);
}

TEST_F(WindowUnderXvfb, OnWithoutADisplayServerStopsWithOneMessage) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    Process demo({BGIDEMO, "--set", "display.window=on", "--set", "com1=none"}, dir_ + "/demo.err");
    EXPECT_EQ(demo.wait(20s), 2);
    const std::string err = slurp(dir_ + "/demo.err");
    EXPECT_NE(err.find("display.window = on: no window"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// The display server going away under the window: the program ends cleanly, with one
// message, status 1 and its display.png written, not by an abort. Its recording ends there
// and says why; the replay stops there with the same status.
TEST_F(WindowUnderXvfb, TheServerGoingAwayEndsTheProgramCleanly) {
    const std::string png = dir_ + "/last.png";
    const std::string recording = dir_ + "/demo.rec";
    Process demo({BGIDEMO, "--record", recording, "--set", "display.window=on", "--set",
                  "display.scale=1", "--set", "display.png=" + png, "--set", "com1=none"},
                 dir_ + "/demo.err");
    ASSERT_TRUE(demo.started());
    const std::string window = FindWindow();
    ASSERT_FALSE(window.empty()) << slurp(dir_ + "/demo.err");
    std::this_thread::sleep_for(500ms);  // the first page is drawn and kept
    xvfb_.stop();
    EXPECT_EQ(demo.wait(20s), 1) << slurp(dir_ + "/demo.err");
    const std::string said = slurp(dir_ + "/demo.err");
    EXPECT_NE(said.find("bgidemo: the display server went away"), std::string::npos) << said;
    host::RgbImage picture;
    ASSERT_EQ(host::readPng(png, picture), "");
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    const std::string recorded = slurp(recording);
    ASSERT_GT(recorded.size(), 1u);
    const std::string last = recorded.substr(recorded.rfind('\n', recorded.size() - 2) + 1);
    EXPECT_NE(last.find(" end 1 display-lost\n"), std::string::npos) << last;
    Process replay({BGIDEMO, "--replay", recording}, dir_ + "/replay.err");
    EXPECT_EQ(replay.wait(60s), 1) << slurp(dir_ + "/replay.err");
    const std::string replayed = slurp(dir_ + "/replay.err");
    EXPECT_NE(replayed.find("when the display server went away"), std::string::npos) << replayed;
}

// The window fits the screen (this server's is 1024 x 768): the scale asked for, or the
// largest whole one below it that fits, at least 1.
struct FitCase {
    const char* name;
    const char* display;
    const char* scale;  // null: the default (2)
    int width, height;
};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}

class WindowFitUnderXvfb : public WindowUnderXvfb, public ::testing::WithParamInterface<FitCase> {};

TEST_P(WindowFitUnderXvfb, TheWindowFitsTheScreen) {
    const FitCase& c = GetParam();
    std::vector<std::string> args = {
        BGIDEMO, "--set",    "display.window=on", "--set", std::string("display=") + c.display,
        "--set", "com1=none"};
    if (c.scale) {
        args.push_back("--set");
        args.push_back(std::string("display.scale=") + c.scale);
    }
    Process demo(args, dir_ + "/demo.err");
    ASSERT_TRUE(demo.started());
    const std::string window = FindWindow();
    ASSERT_FALSE(window.empty()) << slurp(dir_ + "/demo.err");
    const host::RgbImage shown = Capture(window);
    EXPECT_EQ(shown.width, c.width);
    EXPECT_EQ(shown.height, c.height);
    Key(window, "Escape");
    EXPECT_EQ(demo.wait(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowFitUnderXvfb,
                         ::testing::Values(FitCase{"VgaDefault", "vga", nullptr, 640, 480},
                                           FitCase{"HerculesDefault", "hercules", nullptr, 720,
                                                   540},
                                           FitCase{"CgaThreeFits", "cga", "3", 960, 720},
                                           FitCase{"CgaFourIsThree", "cga", "4", 960, 720}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pc::test
