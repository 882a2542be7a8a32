// A padixview session recorded in real time in this process, in a window on an X server of
// the test's own (Xvfb), stick A a host joystick (SDL's virtual joystick, moved and pressed
// from another thread), its picture into a PNG at the end; then the real program replays the
// recording headless, twice: each ends as the session did, with a PNG identical to the
// session's, byte for byte.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "apps/padixview/padixview.h"
#include "platform/host/graphics_entry.h"
#include "platform/host/machine_config.h"
#include "platform/host/machine_setup.h"
#include "platform/host/sdl/owner_thread.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_window.h"
#include "tests/support/xvfb.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace sdl = pc::host::sdl;
using X = pc::test::XWindowTools;
using pc::test::slurp;

TEST(PadixviewReplayTest, ASessionWithAHostStickReplaysToTheSamePicture) {
    pc::test::Xvfb xvfb;
    ASSERT_FALSE(xvfb.display().empty()) << "Xvfb did not start (scripts/deps installs it)";
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    pc::test::TempDir dir("padixview-replay");
    const std::string recording = dir.file("session.rec");

    std::string error;
    ASSERT_TRUE(sdl::start(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER, error)) << error;
    SDL_Joystick* joystick = nullptr;
    sdl::runSync([&] {
        const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 2, 2, 0);
        if (device >= 0) joystick = SDL_JoystickOpen(device);
    });
    ASSERT_TRUE(joystick) << SDL_GetError();

    pc::host::MachineConfig config = pc::host::defaultConfig();
    for (const char* set : {"display.window=on", "display.scale=1", "joystick.a=host",
                            "joystick.b=none", "com1=none", "speaker=none"}) {
        const std::string s = set;
        const auto eq = s.find('=');
        ASSERT_EQ(pc::host::applySetting(config, s.substr(0, eq), s.substr(eq + 1)), "");
    }
    ASSERT_EQ(pc::host::applySetting(config, "display.png", dir.file("live.png")), "");
    config.recordPath = recording;
    config.programName = "padixview";
    int status = -1;
    {
        pc::host::ProgramInfo program;
        program.screen = pc::host::ProgramInfo::Screen::Graphics;
        program.sticks = true;
        pc::host::MachineSetup setup(config, nullptr, program);
        // The stick moves and presses while the program runs; Esc in its window ends it.
        std::atomic<bool> ended{false};
        std::thread host([&] {
            const std::string window =
                X::findWindow("^padixview_replay_tests$", dir.path().string());
            std::this_thread::sleep_for(1500ms);  // the program has taken its centres
            const auto set = [&](int16_t x, int16_t y, bool pressed) {
                sdl::runSync([&] {
                    SDL_JoystickSetVirtualAxis(joystick, 0, x);
                    SDL_JoystickSetVirtualAxis(joystick, 1, y);
                    SDL_JoystickSetVirtualButton(joystick, 0, pressed);
                });
            };
            set(20000, -15000, false);
            std::this_thread::sleep_for(300ms);
            set(-25000, 30000, true);
            std::this_thread::sleep_for(40ms);
            set(-25000, 30000, false);
            std::this_thread::sleep_for(300ms);
            set(8000, 12000, true);
            std::this_thread::sleep_for(500ms);
            if (!window.empty()) X::key(window, "Escape", dir.path().string());
            for (int i = 0; i < 100 && !ended; ++i) std::this_thread::sleep_for(50ms);
        });
        // A session that does not end by itself fails instead of hanging.
        setup.machine().stopAt(60 * pc::SEC);
        pc::host::GraphicsEntry entry;
        try {
            if (entry.attach(setup, "padixview")) status = PadixviewRun();
        } catch (const pc::MachineStopped&) {
            ADD_FAILURE() << "the program never ended";
        }
        ended = true;
        host.join();
        status = setup.endSession(status, stderr);
        setup.closeHost(nullptr);
    }
    sdl::runSync([&] { SDL_JoystickClose(joystick); });
    sdl::stop();
    ASSERT_EQ(status, 0);
    const std::string recorded = slurp(recording);
    ASSERT_NE(recorded.find(" stick.a state "), std::string::npos) << recorded;
    ASSERT_NE(recorded.find(" end 0\n"), std::string::npos) << recorded;
    const std::string picture = slurp(dir.file("live.png"));
    ASSERT_FALSE(picture.empty());

    unsetenv("DISPLAY");  // a replay opens no window, whatever the host has
    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        const fs::path runDir = dir.path() / run;
        fs::create_directory(runDir);
        pc::test::Process replay(
            {{PADIXVIEW_PATH, "--replay", recording, "--set", "display.png=replay.png"},
             (runDir / "stderr.txt").string(),
             "",
             runDir.string()});
        ASSERT_EQ(replay.wait(60s), 0) << slurp((runDir / "stderr.txt").string());
        EXPECT_TRUE(slurp((runDir / "replay.png").string()) == picture) << "the PNGs differ";
    }
}

}  // namespace
