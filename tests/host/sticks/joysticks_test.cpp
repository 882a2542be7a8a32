// A stick of the host, through SDL's virtual joystick (inside this process), read by Padix:
// the whole host path from the SDL device to JoyRead and JoyButtons, and hot-plug.
#include "platform/host/sticks/joysticks.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "gameport/padix.h"
#include "platform/host/sdl/owner_thread.h"
#include "tests/gameport/padix_fixture.h"

namespace pc {
namespace {

using host::HostStickOptions;
using host::HostSticks;
namespace sdl = host::sdl;

constexpr int VIRTUAL_AXES = 6;
constexpr int VIRTUAL_BUTTONS = 15;

// Runs the machine (the condition makes platform calls, where the host's posted work comes
// in) until `done` holds, for at most a few wall seconds.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

class HostStickTest : public test::PadixTest,
                      public ::testing::WithParamInterface<SDL_JoystickType> {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sdl::start(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER, error)) << error;
        plugIn();
        ASSERT_GE(device_, 0) << SDL_GetError();
    }
    void TearDown() override {
        sticks_.reset();
        unplug();
        sdl::stop();
    }

    void plugIn() {
        sdl::runSync([this] {
            device_ = SDL_JoystickAttachVirtual(GetParam(), VIRTUAL_AXES, VIRTUAL_BUTTONS, 0);
            if (device_ >= 0) joystick_ = SDL_JoystickOpen(device_);
        });
    }
    void unplug() {
        sdl::runSync([this] {
            if (!joystick_) return;
            const SDL_JoystickID id = SDL_JoystickInstanceID(joystick_);
            SDL_JoystickClose(joystick_);
            joystick_ = nullptr;
            for (int i = 0; i < SDL_NumJoysticks(); ++i) {
                if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
            }
        });
    }
    void setAxes(int16_t x, int16_t y) {
        sdl::runSync([&] {
            SDL_JoystickSetVirtualAxis(joystick_, 0, x);
            SDL_JoystickSetVirtualAxis(joystick_, 1, y);
        });
    }
    void setButton(int button, bool pressed) {
        sdl::runSync([&] { SDL_JoystickSetVirtualButton(joystick_, button, pressed); });
    }
    void startSticks(HostStickOptions options = {}) {
        options.device = device_;
        sticks_ = std::make_unique<HostSticks>(
            machine(), port, std::array{std::optional(options), std::optional<HostStickOptions>()},
            nullptr);
    }
    // An axis's resistance, after a platform call (where the host's posted work comes in).
    uint32_t ohms(int axis) {
        ioDelay();
        return port.axisOhms(axis);
    }
    // Whether an axis is plugged in, after a platform call.
    bool plugged(int axis) {
        ioDelay();
        return port.axisPlugged(axis);
    }
    static std::pair<int16_t, int16_t> stickA() {
        int16_t x, y;
        JoyRead(0, &x, &y);
        return {x, y};
    }

    int device_ = -1;
    SDL_Joystick* joystick_ = nullptr;
    std::unique_ptr<HostSticks> sticks_;
};

TEST_P(HostStickTest, AxesAndButtonsReachPadix) {
    startSticks();
    EXPECT_TRUE(sticks_->attached(0));
    // At rest (0 on SDL's axes: the middle of the range) the stick is detected.
    ASSERT_TRUE(eventually([] { return JoyInit() == 0x0F; }));
    EXPECT_NEAR(padixState.restCenter[0], 575, 1);
    setAxes(32767, -32768);  // right and forward
    EXPECT_TRUE(eventually([] { return stickA() == std::pair<int16_t, int16_t>(962, 962); }))
        << stickA().first << " " << stickA().second;
    setAxes(-32768, 32767);  // left and back
    EXPECT_TRUE(eventually([] { return stickA() == std::pair<int16_t, int16_t>(-963, -963); }));
    setButton(0, true);
    EXPECT_TRUE(eventually([] { return (JoyButtons() & 0x0F) == 0x01; }));
    setButton(0, false);
    setButton(1, true);
    EXPECT_TRUE(eventually([] { return (JoyButtons() & 0x0F) == 0x02; }));
}

TEST_P(HostStickTest, UnpluggedItTimesOutAndPluggedBackItCountsAgain) {
    startSticks();
    ASSERT_TRUE(eventually([] { return JoyInit() == 0x0F; }));
    setButton(0, true);
    ASSERT_TRUE(eventually([] { return (JoyButtons() & 0x01) != 0; }));
    unplug();
    // Its axes time out: JoyRead reports the far limits; its buttons are up.
    EXPECT_TRUE(eventually([] { return JoyReadRaw(0) == 0 && JoyReadRaw(1) == 0; }));
    EXPECT_EQ(stickA(), (std::pair<int16_t, int16_t>(1006, -1007)));
    EXPECT_EQ(JoyButtons() & 0x01, 0);
    EXPECT_FALSE(sticks_->attached(0));
    EXPECT_EQ(JoyInit(), 0x0C);  // stick B (the fixture's) stays
    plugIn();
    ASSERT_GE(device_, 0);
    // Detection waits until the device's axes are on the port: a stick that arrives while
    // JoyInit counts its absent axis ends that count wherever it stands, and the axis would
    // be calibrated on that count (as a stick plugged in during detection would on a PC).
    ASSERT_TRUE(eventually([this] { return plugged(0) && plugged(1); }));
    EXPECT_TRUE(sticks_->attached(0));
    EXPECT_EQ(JoyInit(), 0x0F);
    EXPECT_NEAR(padixState.restCenter[0], 575, 1);
    setAxes(32767, 0);
    EXPECT_TRUE(eventually([] { return stickA().first == 962; }));
}

// A stick on "host" (no number) whose device leaves takes another free device that is
// plugged in at once, without waiting for a device to be added.
TEST_P(HostStickTest, AStickWhoseDeviceLeavesTakesAnotherFreeOne) {
    HostStickOptions options;
    options.device = -1;
    sticks_ = std::make_unique<HostSticks>(
        machine(), port, std::array{std::optional(options), std::optional<HostStickOptions>()},
        nullptr);
    ASSERT_TRUE(eventually([] { return JoyInit() == 0x0F; }));
    SDL_Joystick* second = nullptr;
    sdl::runSync([&] {
        const int index = SDL_JoystickAttachVirtual(GetParam(), VIRTUAL_AXES, VIRTUAL_BUTTONS, 0);
        if (index >= 0) second = SDL_JoystickOpen(index);
    });
    ASSERT_NE(second, nullptr) << SDL_GetError();
    machine().idleFor(100 * MSEC);
    unplug();  // the first device, which stick A had
    EXPECT_TRUE(eventually([this] { return sticks_->attached(0); }));
    sdl::runSync([&] { SDL_JoystickSetVirtualAxis(second, 0, 32767); });
    EXPECT_TRUE(eventually([] { return stickA().first == 962; })) << stickA().first;
    sticks_.reset();
    sdl::runSync([&] {
        const SDL_JoystickID id = SDL_JoystickInstanceID(second);
        SDL_JoystickClose(second);
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
        }
    });
}

TEST_P(HostStickTest, InversionDeadZoneAndRangeApply) {
    HostStickOptions options;
    options.invertX = true;
    options.deadZone = 0.5;
    options.lowOhms = 20000;
    options.highOhms = 80000;
    startSticks(options);
    ASSERT_TRUE(eventually([] { return JoyInit() == 0x0F; }));
    setAxes(32767, 16000);  // right (reversed: left); Y within the dead zone
    EXPECT_TRUE(eventually([this] { return ohms(0) == 20000; }));
    EXPECT_EQ(ohms(1), 50000u);
    setAxes(-32768, 32767);
    EXPECT_TRUE(eventually([this] { return ohms(0) == 80000; }));
    EXPECT_EQ(ohms(1), 80000u);
}

// A game controller goes through its mapping, any other joystick through its raw axes.
INSTANTIATE_TEST_SUITE_P(Kinds, HostStickTest,
                         ::testing::Values(SDL_JOYSTICK_TYPE_GAMECONTROLLER,
                                           SDL_JOYSTICK_TYPE_FLIGHT_STICK));

TEST(HostAxisOhmsTest, MapsTheHostRangeOntoThePotentiometer) {
    HostStickOptions o;
    EXPECT_EQ(host::hostAxisOhms(-32768, false, o), 0u);
    EXPECT_EQ(host::hostAxisOhms(0, false, o), 50000u);
    EXPECT_EQ(host::hostAxisOhms(32767, false, o), 100000u);
    EXPECT_EQ(host::hostAxisOhms(32767, true, o), 0u);
    o.deadZone = 0.1;
    EXPECT_EQ(host::hostAxisOhms(3000, false, o), 50000u);
    EXPECT_EQ(host::hostAxisOhms(32767, false, o), 100000u);
    o.lowOhms = 10000;
    o.highOhms = 30000;
    EXPECT_EQ(host::hostAxisOhms(-32768, false, o), 10000u);
    EXPECT_EQ(host::hostAxisOhms(0, false, o), 20000u);
}

}  // namespace
}  // namespace pc
