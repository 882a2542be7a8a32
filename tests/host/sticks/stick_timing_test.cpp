// A host stick's presses on a real-time machine, through SDL's virtual joystick: each press
// reads, in the machine's virtual time, as long as it lasted on the wall clock, within 5 ms,
// whether the machine sleeps a short or a long quantum meanwhile.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "platform/devices/game_port.h"
#include "platform/host/sdl/owner_thread.h"
#include "platform/host/sticks/joysticks.h"
#include "platform/machine/game_port_card.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

using host::HostStickOptions;
using host::HostSticks;
using WallClock = Pacer::WallClock;
namespace sdl = host::sdl;

constexpr uint16_t GAME_PORT = 0x201;
constexpr uint8_t BUTTON_A1 = 0x10;  // stick A's first button, 0 while pressed
constexpr Nanos TOLERANCE = 5 * MSEC;

MachineOptions realtime() {
    MachineOptions o;
    o.realtime = true;
    return o;
}

// When the host's stick changed: after `asked` (the button set) and before `seen` (SDL's
// thread has pumped the change and handed it to the machine). On a quiet host the two are
// microseconds apart; a loaded host may stall a thread between them, and the press is then
// only known to lie within.
struct Change {
    WallClock::time_point asked, seen;
};
struct Press {
    int lengthMs;
    Change down, up;
};

// The program polls the button as a game does; `prompt` keeps the machine's quantum short
// (as live audio does), else it sleeps the long one between bursts.
class StickTimingTest : public test::MachineTest, public ::testing::WithParamInterface<bool> {
  protected:
    StickTimingTest() : MachineTest(realtime()), port_(plugGamePort(machine())) {}
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sdl::start(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER, error)) << error;
        sdl::runSync([this] {
            device_ = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_FLIGHT_STICK, 2, 2, 0);
            if (device_ >= 0) joystick_ = SDL_JoystickOpen(device_);
        });
        ASSERT_TRUE(joystick_) << SDL_GetError();
        HostStickOptions options;
        options.device = device_;
        sticks_ = std::make_unique<HostSticks>(
            machine(), port_, std::array{std::optional(options), std::optional<HostStickOptions>()},
            nullptr);
        if (GetParam()) machine().pacer().keepPrompt(true);
    }
    void TearDown() override {
        if (GetParam()) machine().pacer().keepPrompt(false);
        sticks_.reset();
        sdl::runSync([this] {
            if (!joystick_) return;
            const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
            SDL_JoystickClose(joystick_);
            for (int i = 0; i < SDL_NumJoysticks(); ++i) {
                if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
            }
        });
        sdl::stop();
    }
    // Sets the button; returns when the host's stick has it. SDL's thread pumps its events
    // after the work it runs, so once a second piece of work has run the change has been
    // pumped and handed on.
    Change setButton(bool pressed) {
        Change c;
        c.asked = WallClock::now();
        sdl::runSync([&] { SDL_JoystickSetVirtualButton(joystick_, 0, pressed); });
        sdl::runSync([] {});
        c.seen = WallClock::now();
        return c;
    }
    static bool pressed() { return (inb(GAME_PORT) & BUTTON_A1) == 0; }

    GamePort& port_;
    int device_ = -1;
    SDL_Joystick* joystick_ = nullptr;
    std::unique_ptr<HostSticks> sticks_;
};

TEST_P(StickTimingTest, EachPressReadsAsLongAsItLasted) {
    std::vector<Press> presses;
    for (int length : {15, 40, 100}) {
        for (int i = 0; i < 30; ++i) presses.push_back(Press{length, {}, {}});
    }
    std::mt19937 random(11);
    std::shuffle(presses.begin(), presses.end(), random);
    std::uniform_int_distribution<int> gapMs(20, 90);
    std::vector<int> gaps;
    for (std::size_t i = 0; i < presses.size(); ++i) gaps.push_back(gapMs(random));

    Nanos lost = 0;
    machine().pacer().addRebaseListener([&](const Pacer::Rebase& r) { lost += r.lost; });
    // The stick is taken (its state reaches the port) before the presses start.
    while (machine().now() < 200 * MSEC) pressed();
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (std::size_t i = 0; i < presses.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gaps[i]));
            presses[i].down = setButton(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(presses[i].lengthMs));
            presses[i].up = setButton(false);
        }
        done = true;
    });
    std::vector<Nanos> edges;
    bool was = false;
    const Nanos limit = machine().now() + 60 * SEC;
    while ((!done || was || edges.size() < 2 * presses.size()) && machine().now() < limit) {
        const bool is = pressed();
        if (is != was) edges.push_back(machine().now());
        was = is;
    }
    host.join();
    ASSERT_EQ(edges.size(), 2 * presses.size());
    if (lost > 0) GTEST_SKIP() << "the host stalled the machine by " << lost / MSEC << " ms";
    const auto nanos = [](WallClock::duration d) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    };
    Nanos worst = 0;
    for (std::size_t i = 0; i < presses.size(); ++i) {
        const Press& p = presses[i];
        const Nanos shortest = nanos(p.up.asked - p.down.seen);
        const Nanos longest = nanos(p.up.seen - p.down.asked);
        const Nanos read = edges[2 * i + 1] - edges[2 * i];
        EXPECT_GE(read, shortest - TOLERANCE) << "press " << i << " of " << p.lengthMs << " ms";
        EXPECT_LE(read, longest + TOLERANCE) << "press " << i << " of " << p.lengthMs << " ms";
        worst = std::max({worst, shortest - read, read - longest});
    }
    RecordProperty("worst_error_us", static_cast<int>(worst / USEC));
}

INSTANTIATE_TEST_SUITE_P(Quantum, StickTimingTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Short" : "Long"; });

}  // namespace
}  // namespace pc
