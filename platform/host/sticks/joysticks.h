// Sticks from the host: real joysticks and gamepads, through SDL2's joystick and game
// controller API, moving the game port's potentiometers and buttons.
//
// A device that SDL knows as a game controller is read by its mapping (the left stick, the A
// and B buttons); any other joystick by its axes 0 and 1 and its buttons 0 and 1. Host axis
// values map linearly onto the potentiometer's range: left and up (SDL's negative values) to
// its low end, as on a PC stick, after the inversion and the dead zone of the stick's options.
//
// Hot-plug: a stick whose device is unplugged becomes absent (both axes unplugged, so their
// one-shots never end; its buttons up); a device plugged in later is taken up by a stick
// that is waiting for one: the stick with a device number takes exactly that device (SDL's
// index at the time it is plugged in), one without takes the first device no other stick
// has.
//
// SDL runs on its own thread (sdl/owner_thread.h); the state of the sticks goes to the machine as
// posted work, so the game port changes only on the machine thread.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

#include "platform/devices/game_port.h"
#include "platform/machine/machine.h"

namespace pc::host {

struct HostStickOptions {
    int device = -1;  // SDL's device index; -1: the first one no other stick has
    bool invertX = false;
    bool invertY = false;
    double deadZone = 0.0;  // fraction of each half of the travel read as the centre, 0-0.9
    uint32_t lowOhms = 0;   // the potentiometer's range, low end (left, forward)
    uint32_t highOhms = GamePort::MAX_OHMS;
};

// The resistance for a host axis value (-32768 ... 32767).
uint32_t hostAxisOhms(int16_t value, bool invert, const HostStickOptions& options);

class HostSticks {
  public:
    // Starts SDL's joystick subsystem and takes devices for the sticks given (index 0 = A,
    // 1 = B; none: not a host stick). What the user should know (no device, no SDL) goes to
    // `announce` as one line each (null: nowhere). A host stick without a device starts
    // absent.
    HostSticks(Machine& machine, GamePort& port,
               const std::array<std::optional<HostStickOptions>, 2>& sticks, std::FILE* announce);
    ~HostSticks();
    HostSticks(const HostSticks&) = delete;
    HostSticks& operator=(const HostSticks&) = delete;

    // Stops listening and closes the devices. Once; the destructor calls it too.
    void close();
    // Whether stick `stick` has a host device now (asked on SDL's thread).
    bool attached(int stick);

  private:
    struct State;
    std::shared_ptr<State> state_;
    int listener_ = 0;
    bool closed_ = false;
};

}  // namespace pc::host
