// The real padixview in a terminal without a window (tmux): the keys come from the terminal,
// which then needs neither 80 x 25 nor to be standard output, and a program ended by a signal
// still writes its display.png.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/host/display/png_picture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

#ifndef PADIXVIEW_PATH
#error "PADIXVIEW_PATH must name the padixview binary"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using pc::test::installed;
using pc::test::shellQuoted;
using pc::test::TmuxPane;
using pc::test::waitUntil;

TEST(PadixviewTmuxTest, KeysFromASmallTerminalAndThePictureAtASignal) {
    ASSERT_TRUE(installed("tmux")) << "tmux is not installed (scripts/deps installs it)";
    const pc::test::TempDir dir("padixview-tmux");
    std::ofstream(dir.file("stick.txt")) << "0 50 50 0 0\n300 95 5 1 0\n";
    TmuxPane pane("padixview-test");
    // The pane is made smaller than 80 x 25 before the program starts; its standard output
    // goes to a file.
    pane.start("sleep 1; cd " + shellQuoted(dir.path().string()) + " && exec " +
               shellQuoted(PADIXVIEW_PATH) +
               " --set display.window=off --set display.png=last.png --set com1=none"
               " --set joystick.a=script:stick.txt >out.txt 2>err.txt");
    pane.tmux("resize-window -t pane -x 60 -y 20");
    // The pane's shell becomes padixview (exec).
    const std::string pid = pane.format("#{pane_pid}");
    ASSERT_FALSE(pid.empty());
    ASSERT_TRUE(waitUntil(
        [&] { return pc::test::shellOutput("ps -o comm= -p " + pid).find("padixview") == 0; },
        10s));
    std::this_thread::sleep_for(2s);  // it draws, the stick moves
    ASSERT_TRUE(fs::exists(dir.file("err.txt")));
    EXPECT_EQ(pc::test::slurp(dir.file("err.txt")), "") << "it started and runs";
    EXPECT_FALSE(fs::exists(dir.file("last.png")));
    ::kill(std::stoi(pid), SIGTERM);
    EXPECT_TRUE(
        waitUntil([&] { return pc::test::shellOutput("ps -o stat= -p " + pid).empty(); }, 10s));
    pc::host::RgbImage picture;
    ASSERT_EQ(pc::host::readPng(dir.file("last.png"), picture), "");
    EXPECT_EQ(picture.width, 640);
    EXPECT_EQ(picture.height, 480);
    bool varied = false;
    for (std::size_t i = 3; i < picture.rgb.size() && !varied; ++i) {
        varied = picture.rgb[i] != picture.rgb[i % 3];
    }
    EXPECT_TRUE(varied) << "the screen, not a blank picture";
    pane.tmux("kill-server");
}

}  // namespace
