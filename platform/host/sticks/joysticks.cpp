/*
 * Feeds up to two emulated sticks from host joysticks and gamepads through SDL. The constructor
 * marks the configured sticks as wanted, starts SDL and, on SDL's thread, lets claim() look for a
 * device for each; a listener then passes SDL events to State::onEvent(). Input events make
 * update() read the whole device, turn its axes into resistances with hostAxisOhms() and give the
 * result to send(), which posts changed states to the machine. Arrivals and departures run claim()
 * and release(). Once the listener is in place the sticks belong to SDL's thread, so close() and
 * attached() reach them through runSync().
 */
#include "platform/host/sticks/joysticks.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/host/sdl/owner_thread.h"
#include "platform/host/sticks/stick_script.h"

namespace pc::host {

namespace {

constexpr double AXIS_FULL = 32767.0;
constexpr int STICKS = 2;
constexpr int X_AXIS = 0;  // of a plain joystick
constexpr int Y_AXIS = 1;
constexpr int BUTTON_1 = 0;
constexpr int BUTTON_2 = 1;

const char* stickName(int stick) {
    return stick == 0 ? "A" : "B";
}

}  // namespace

// Maps an axis linearly from lowOhms to highOhms, with the dead zone around the middle taken out
// and the rest stretched to keep the full range. With 0 to 100000 ohms and a dead zone of 0.2, 0
// gives 50000, 19660 (about 0.6) gives (0.6 - 0.2) / 0.8 = 0.5 and so 75000, and 32767 gives
// 100000.
uint32_t hostAxisOhms(int16_t value, bool invert, const HostStickOptions& options) {
    // -32768 / 32767 falls just below -1, hence the clamp.
    double f = std::clamp(value / AXIS_FULL, -1.0, 1.0);
    if (invert) f = -f;
    // The cap of 0.9 keeps the divisor below from reaching zero.
    const double dead = std::clamp(options.deadZone, 0.0, 0.9);
    const double magnitude = std::abs(f) <= dead ? 0.0 : (std::abs(f) - dead) / (1.0 - dead);
    f = std::copysign(magnitude, f);
    const double low = options.lowOhms;
    const double high = std::max(options.highOhms, options.lowOhms);
    return static_cast<uint32_t>(std::lround(low + (f + 1.0) / 2.0 * (high - low)));
}

// Lives on SDL's thread (the listener and the work run there); shared so that work posted to
// the machine never outlives what it reads.
struct HostSticks::State {
    struct Stick {
        bool wanted = false;
        HostStickOptions options;
        SDL_Joystick* joystick = nullptr;
        SDL_GameController* controller = nullptr;
        // Identifies the open device in events and in taken(): device indices shift as devices
        // come and go, instance ids do not.
        SDL_JoystickID instance = -1;
        std::optional<StickScriptLine> posted;
        // Closes the SDL device (a controller owns its joystick); on SDL's thread.
        void closeDevice() {
            if (controller) {
                sdl::library().SDL_GameControllerClose(controller);
            } else if (joystick) {
                sdl::library().SDL_JoystickClose(joystick);
            }
            controller = nullptr;
            joystick = nullptr;
        }
    };
    Machine& machine;
    GamePort& port;
    std::array<Stick, STICKS> sticks;

    State(Machine& m, GamePort& p) : machine(m), port(p) {}

    bool taken(int deviceIndex) const {
        const SDL_JoystickID id = sdl::library().SDL_JoystickGetDeviceInstanceID(deviceIndex);
        for (const Stick& s : sticks) {
            // The joystick test matters: a stick without a device holds -1, which SDL also returns
            // for an index that is not valid.
            if (s.joystick && s.instance == id) return true;
        }
        return false;
    }

    // Takes a device for every stick that waits for one.
    void claim() {
        const int count = sdl::library().SDL_NumJoysticks();
        for (int s = 0; s < STICKS; ++s) {
            Stick& stick = sticks[s];
            if (!stick.wanted || stick.joystick) continue;
            int pick = -1;
            if (stick.options.device >= 0) {
                if (stick.options.device < count && !taken(stick.options.device)) {
                    pick = stick.options.device;
                }
            } else {
                // Takes the first free device. With A on automatic, B set to device 0 and devices
                // 0 and 1 present, A passes over 0 and takes 1, then B gets 0; with device 0
                // alone, A stays without.
                for (int i = 0; i < count && pick < 0; ++i) {
                    if (taken(i)) continue;
                    // A device another stick names by number is left to that stick.
                    const bool named =
                        std::any_of(sticks.begin(), sticks.end(), [&](const Stick& o) {
                            return o.wanted && !o.joystick && o.options.device == i;
                        });
                    if (!named) pick = i;
                }
            }
            if (pick >= 0) open(s, pick);
        }
    }

    void open(int s, int deviceIndex) {
        Stick& stick = sticks[s];
        // A device with a gamepad mapping is opened as a controller, so that update() can use its
        // named left stick and A and B buttons; others are read by raw axis and button number.
        if (sdl::library().SDL_IsGameController(deviceIndex)) {
            stick.controller = sdl::library().SDL_GameControllerOpen(deviceIndex);
            if (stick.controller)
                stick.joystick = sdl::library().SDL_GameControllerGetJoystick(stick.controller);
        } else {
            stick.joystick = sdl::library().SDL_JoystickOpen(deviceIndex);
        }
        if (!stick.joystick) return;
        stick.instance = sdl::library().SDL_JoystickInstanceID(stick.joystick);
        // Sends the position the device has now; otherwise the port would show no stick until the
        // first movement.
        update(s);
    }

    void release(int s) {
        Stick& stick = sticks[s];
        stick.closeDevice();
        stick.instance = -1;
        StickScriptLine absent;  // no axes, buttons up
        send(s, absent);
    }

    void update(int s) {
        Stick& stick = sticks[s];
        int16_t x, y;
        bool b1, b2;
        if (stick.controller) {
            x = sdl::library().SDL_GameControllerGetAxis(stick.controller,
                                                         SDL_CONTROLLER_AXIS_LEFTX);
            y = sdl::library().SDL_GameControllerGetAxis(stick.controller,
                                                         SDL_CONTROLLER_AXIS_LEFTY);
            b1 = sdl::library().SDL_GameControllerGetButton(stick.controller,
                                                            SDL_CONTROLLER_BUTTON_A);
            b2 = sdl::library().SDL_GameControllerGetButton(stick.controller,
                                                            SDL_CONTROLLER_BUTTON_B);
        } else {
            x = sdl::library().SDL_JoystickGetAxis(stick.joystick, X_AXIS);
            y = sdl::library().SDL_JoystickGetAxis(stick.joystick, Y_AXIS);
            b1 = sdl::library().SDL_JoystickGetButton(stick.joystick, BUTTON_1);
            b2 = sdl::library().SDL_JoystickGetButton(stick.joystick, BUTTON_2);
        }
        StickScriptLine now;
        now.xOhms = hostAxisOhms(x, stick.options.invertX, stick.options);
        now.yOhms = hostAxisOhms(y, stick.options.invertY, stick.options);
        now.button1 = b1;
        now.button2 = b2;
        send(s, now);
    }

    void send(int s, const StickScriptLine& now) {
        Stick& stick = sticks[s];
        // Movement inside the dead zone, or the joystick and controller events a gamepad sends for
        // one change, can end in equal states; only a difference is posted.
        if (stick.posted && *stick.posted == now) return;
        stick.posted = now;
        GamePort& p = port;
        // The work carries copies of the slot number and state and a reference to the port, which
        // must still exist when it runs.
        machine.host().post([&p, s, now] { setStick(p, s, now); });
    }

    int stickOf(SDL_JoystickID instance) const {
        for (int s = 0; s < STICKS; ++s) {
            if (sticks[s].joystick && sticks[s].instance == instance) return s;
        }
        return -1;
    }

    void onEvent(const SDL_Event& e) {
        switch (e.type) {
            case SDL_JOYDEVICEADDED:
                // This event carries a device index, not an instance id; claim() scans the devices
                // itself and passes over sticks already served.
                claim();
                break;
            case SDL_JOYDEVICEREMOVED:
                // The stick whose device left takes another free one, if one is plugged in,
                // rather than waiting for the next device to arrive.
                if (const int s = stickOf(e.jdevice.which); s >= 0) {
                    release(s);
                    claim();
                }
                break;
            // The joystick events listed here have `which` at the same place in SDL's event
            // structures, so jaxis.which serves for each.
            case SDL_JOYAXISMOTION:
            case SDL_JOYBUTTONDOWN:
            case SDL_JOYBUTTONUP:
            case SDL_JOYHATMOTION:
            case SDL_JOYBALLMOTION:
                // Every change re-reads the whole stick: a controller's mapped state and a
                // plain joystick's alike.
                if (const int s = stickOf(e.jaxis.which); s >= 0) update(s);
                break;
            case SDL_CONTROLLERAXISMOTION:
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP:
                if (const int s = stickOf(e.caxis.which); s >= 0) update(s);
                break;
            default:
                break;
        }
    }
};

HostSticks::HostSticks(Machine& machine, GamePort& port,
                       const std::array<std::optional<HostStickOptions>, 2>& sticks,
                       std::FILE* announce)
    : state_(std::make_shared<State>(machine, port)) {
    const auto say = [announce](const std::string& line) {
        if (announce) std::fprintf(announce, "%s\n", line.c_str());
    };
    int count = 0;
    std::string names;
    for (int s = 0; s < STICKS; ++s) {
        if (!sticks[s]) continue;
        state_->sticks[s].wanted = true;
        state_->sticks[s].options = *sticks[s];
        setStick(port, s, StickScriptLine{});  // absent until a device is taken
        names += names.empty() ? stickName(s) : std::string(" and ") + stickName(s);
        ++count;
    }
    const std::string wanted =
        (count > 1 ? "sticks " : "stick ") + names + (count > 1 ? " stay" : " stays");
    if (count == 0) return;
    std::string error;
    if (!sdl::start(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER, error)) {
        say("joystick: host joysticks unavailable (" + error + "); " + wanted + " unplugged");
        // SDL did not start, so close() and attached() must return without calling on its thread.
        closed_ = true;
        return;
    }
    // The listener holds its own reference, so State lasts at least as long as the listener does.
    auto state = state_;
    int devices = 0;
    sdl::runSync([&] {
        devices = sdl::library().SDL_NumJoysticks();
        state->claim();
    });
    listener_ = sdl::addListener([state](const SDL_Event& e) { state->onEvent(e); });
    if (devices <= 0) {
        say("joystick: no host joystick or gamepad found; " + wanted +
            " unplugged until one is plugged in");
        return;
    }
    for (int s = 0; s < STICKS; ++s) {
        // Reports sticks left over when devices are present: with one gamepad for two automatic
        // sticks, A has it and only B is announced.
        if (!sticks[s] || attached(s)) continue;
        say(std::string("joystick.") + (s == 0 ? "a" : "b") +
            ": no free host joystick for it; stick " + stickName(s) +
            " stays unplugged until one is plugged in");
    }
}

HostSticks::~HostSticks() {
    close();
}

void HostSticks::close() {
    if (closed_) return;
    closed_ = true;
    // Removed before the devices are closed, so that no later event makes claim() open one again.
    sdl::removeListener(listener_);
    auto state = state_;
    sdl::runSync([state] {
        for (auto& stick : state->sticks) {
            stick.closeDevice();
        }
    });
}

bool HostSticks::attached(int stick) {
    if (stick < 0 || stick >= STICKS || closed_) return false;
    bool result = false;
    auto state = state_;
    sdl::runSync([&] { result = state->sticks[stick].joystick != nullptr; });
    return result;
}

}  // namespace pc::host
