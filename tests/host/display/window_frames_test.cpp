// The window's frames on the wall clock: a real-time machine whose picture changes every 5 ms
// of its time (a marker moving, as a stick moves the cross), shown in a window on an X server
// of the test's own (Xvfb). Each frame the window draws is heard through its onPresented hook
// with the virtual time it shows: the window shows about as many different pictures a second
// as the screen's rate, each drawn when the wall clock reaches the moment it shows, and a mark
// that stands for 40 ms of virtual time is in at least two of them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/graphics.h"
#include "platform/graphics/display_card.h"
#include "platform/host/display/window.h"
#include "platform/host/sdl/owner_thread.h"
#include "platform/machine/machine.h"
#include "tests/support/xvfb.h"

namespace pc::host {
namespace {

using namespace std::chrono_literals;

constexpr Nanos STEP = 5 * MSEC;          // the marker moves this often
constexpr Nanos MARK_LENGTH = 40 * MSEC;  // a press, as long as it stands
constexpr Nanos MARK_PERIOD = 150 * MSEC;
constexpr int MARKS = 10;
constexpr int MARK_X = 600, MARK_Y = 400;  // where the press shows (inside its block)

// One frame as the window drew it.
struct Drawn {
    Pacer::WallTime at;  // when it was drawn
    Nanos shows = 0;     // the virtual time it shows
    std::size_t hash = 0;
    bool marked = false;
};

class WindowFrames : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(xvfb_.display().empty()) << "Xvfb did not start (scripts/deps installs it)";
        setenv("DISPLAY", xvfb_.display().c_str(), 1);
    }
    void TearDown() override { sdl::stop(); }

    static MachineOptions RealTime() {
        MachineOptions options;
        options.realtime = true;
        return options;
    }

    // Opens the window on `card`, every frame it draws noted in drawn_.
    std::unique_ptr<DisplayWindow> Open(Machine& machine, gfx::DisplayCard& card) {
        WindowOptions options;
        options.scale = 1;
        options.title = "window-frames-test";
        options.onPresented = [this](const gfx::Picture& picture, Nanos shows) {
            Drawn d;
            d.at = Pacer::WallClock::now();
            d.shows = shows;
            d.hash = std::hash<std::string_view>{}(std::string_view(
                reinterpret_cast<const char*>(picture.pixels.data()), picture.pixels.size()));
            d.marked = picture.pixels[static_cast<std::size_t>(MARK_Y) * picture.width + MARK_X] ==
                       gfx::LIGHTRED;
            std::lock_guard lock(mutex_);
            drawn_.push_back(d);
        };
        std::string error;
        auto window = DisplayWindow::open(machine, card, options, error);
        EXPECT_NE(window, nullptr) << error;
        return window;
    }

    struct MovingRun RunMovingPicture();

    std::vector<Drawn> DrawnSoFar() {
        std::lock_guard lock(mutex_);
        return drawn_;
    }

    test::Xvfb xvfb_;
    std::mutex mutex_;
    std::vector<Drawn> drawn_;
};

void StartGraphics() {
    int driver = gfx::DETECT, mode = 0;
    gfx::registerbgidriver(&gfx::EGAVGA_driver);
    gfx::initgraph(&driver, &mode, "");
    ASSERT_EQ(gfx::graphresult(), gfx::grOk);
}

// A bar at column `x` (moved every STEP) and, while `marked`, the press block.
void DrawStep(int step, bool marked) {
    const int x = 10 + (step % 500);
    gfx::setfillstyle(gfx::SOLID_FILL, gfx::BLACK);
    gfx::bar(0, 100, 520, 140);
    gfx::setfillstyle(gfx::SOLID_FILL, gfx::WHITE);
    gfx::bar(x, 100, x + 8, 140);
    gfx::setfillstyle(gfx::SOLID_FILL, marked ? gfx::LIGHTRED : gfx::BLACK);
    gfx::bar(MARK_X - 20, MARK_Y - 20, MARK_X + 20, MARK_Y + 20);
}

// What one run of the moving picture showed.
struct MovingRun {
    double differentPerSecond = 0;
    std::size_t frames = 0;
    int onTime = 0;               // frames drawn within a frame of the moment they show
    std::vector<int> markFrames;  // for each mark, the frames it is in

    bool onTheWallClock() const {
        return differentPerSecond >= 50.0 && onTime >= static_cast<int>(frames * 9 / 10) &&
               std::all_of(markFrames.begin(), markFrames.end(), [](int n) { return n >= 2; });
    }
};

// The marker moving every STEP for MARKS mark periods, a 40 ms mark in each, in a window of its
// own.
MovingRun WindowFrames::RunMovingPicture() {
    {
        std::lock_guard lock(mutex_);
        drawn_.clear();
    }
    Machine machine(RealTime());
    gfx::DisplayCard card(machine, gfx::Adapter::Vga);
    auto window = Open(machine, card);
    if (!window) return {};
    StartGraphics();

    // Half a second to settle (the window maps, the first frames), then the marks.
    const Nanos start = machine.now() + 500 * MSEC;
    const Nanos end = start + MARKS * MARK_PERIOD;
    std::vector<Nanos> markStarts;
    for (int m = 0; m < MARKS; ++m) markStarts.push_back(start + m * MARK_PERIOD + 50 * MSEC);
    const auto markedAt = [&](Nanos t) {
        return std::any_of(markStarts.begin(), markStarts.end(),
                           [t](Nanos s) { return t >= s && t < s + MARK_LENGTH; });
    };
    for (int step = 0; machine.now() < end + 100 * MSEC; ++step) {
        DrawStep(step, markedAt(machine.now()));
        machine.idleUntil(machine.now() - machine.now() % STEP + STEP);
    }
    // The last frames reach their time.
    std::this_thread::sleep_for(100ms);
    const std::vector<Drawn> drawn = DrawnSoFar();
    window.reset();
    gfx::closegraph();

    std::vector<Drawn> run;
    std::copy_if(drawn.begin(), drawn.end(), std::back_inserter(run),
                 [&](const Drawn& d) { return d.shows >= start && d.shows < end; });
    MovingRun result;
    result.frames = run.size();
    std::size_t different = 0;
    for (std::size_t i = 0; i < run.size(); ++i)
        different += i == 0 || run[i].hash != run[i - 1].hash;
    result.differentPerSecond = different / (static_cast<double>(end - start) / SEC);
    const auto frame = std::chrono::nanoseconds(SEC / 60);
    for (const Drawn& d : run) {
        const auto late = d.at - machine.pacer().wallAt(d.shows);
        result.onTime += late >= -frame && late <= frame;
    }
    for (Nanos s : markStarts) {
        int frames = 0;
        for (const Drawn& d : run) frames += d.marked && d.shows >= s && d.shows < s + MARK_LENGTH;
        result.markFrames.push_back(frames);
    }
    return result;
}

TEST_F(WindowFrames, AMovingPictureIsDrawnOnTheWallClockAndA40msMarkInTwoFrames) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers make copying and scaling a picture cost more than a frame's time: the
    // window cannot keep the screen's rate, which is what this measures.
    GTEST_SKIP() << "needs a host that draws 60 pictures a second";
#endif
    // What is measured is the wall clock: a host that another process starves for a moment
    // misses frames however right the window is. Up to three runs, the last one judged; a
    // window that batches its frames or draws them late fails every run.
    MovingRun r;
    for (int attempt = 0; attempt < 3; ++attempt) {
        r = RunMovingPicture();
        if (r.onTheWallClock()) break;
        sdl::stop();
    }
    // Different pictures a second: at the screen's rate of 60, at least 50.
    EXPECT_GE(r.differentPerSecond, 50.0) << r.frames << " frames drawn";
    // Each frame is drawn within one frame of the moment it shows (the machine's mapping).
    EXPECT_GE(r.onTime, static_cast<int>(r.frames * 9 / 10))
        << "of " << r.frames << " frames, only " << r.onTime << " within a frame of their time";
    // Every 40 ms mark is in at least two frames.
    ASSERT_EQ(r.markFrames.size(), static_cast<std::size_t>(MARKS));
    for (int m = 0; m < MARKS; ++m) EXPECT_GE(r.markFrames[m], 2) << "mark " << m;
    std::printf(
        "%.1f different pictures a second; %d of %zu frames within a frame of their "
        "time; each mark in at least %d frames\n",
        r.differentPerSecond, r.onTime, r.frames,
        *std::min_element(r.markFrames.begin(), r.markFrames.end()));
}

// A picture that stays still draws nothing more.
TEST_F(WindowFrames, AStillPictureIsNotDrawnAgain) {
    Machine machine(RealTime());
    gfx::DisplayCard card(machine, gfx::Adapter::Vga);
    auto window = Open(machine, card);
    ASSERT_NE(window, nullptr);
    StartGraphics();
    DrawStep(0, true);
    machine.idleFor(300 * MSEC);
    std::this_thread::sleep_for(50ms);
    const std::size_t before = DrawnSoFar().size();
    EXPECT_GE(before, 1u);
    EXPECT_TRUE(DrawnSoFar().back().marked);
    machine.idleFor(500 * MSEC);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(DrawnSoFar().size(), before);
    gfx::closegraph();
}

}  // namespace
}  // namespace pc::host
