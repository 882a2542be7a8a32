// The game port card as the host side builds it: its configuration keys, its settings, and
// its set-up (the card at 0x201 and what moves its sticks: host joysticks, scripts, nothing).
//
//   gameport = present | absent          the card (absent: port 0x201 reads a floating bus)
//   joystick.a, joystick.b = host[:N] | script:FILE | none
//       host: a joystick or gamepad of the host through SDL2 (N: SDL's device index; the
//       first free one by default); script: a stick played from FILE (stick_script.h)
//   joystick.a.invert = none | x | y | xy        host sticks: reverse an axis
//   joystick.a.deadzone = 0 ... 90               host sticks: percent of each half of the
//                                                travel that reads as the centre
//   joystick.a.range = LOW-HIGH                  host sticks: the potentiometer's range in
//                                                kOhm (0 <= LOW < HIGH <= 1000), 0-100 as a
//                                                PC stick
//
// Stick A is `host` by default, stick B `none`. A program that does not read the game port
// (ProgramInfo::sticks false) opens no host joystick unless joystick.a or joystick.b is set
// explicitly.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices/game_port.h"
#include "platform/host/card.h"
#include "platform/host/sticks/joysticks.h"
#include "platform/host/sticks/stick_script.h"

namespace pc::host {

struct StickSettings {
    enum class Source { None, Host, Script };
    Source source = Source::None;
    std::string script;     // Script: the file
    HostStickOptions host;  // Host: device, inversion, dead zone, range
    std::string text;       // the value as written, for messages
};

struct GamePortSettings {
    bool present = true;
    std::array<StickSettings, 2> sticks;
    // Replay: the sticks a host joystick or a script moved in the recording; the recording
    // moves them now.
    std::array<bool, 2> replayed{};
};

// The checks and stores of the keys' values, one per key kind.
std::string applyStickSource(StickSettings& stick, std::string_view value);
std::string applyStickInvert(StickSettings& stick, std::string_view value);
std::string applyStickDeadZone(StickSettings& stick, std::string_view value);
std::string applyStickRange(StickSettings& stick, std::string_view value);

// The host side of the card while the machine runs.
class GamePortHost : public CardHost {
  public:
    GamePortHost(Machine& machine, GamePort& port) : machine_(machine), port_(port) {}
    ~GamePortHost() override { close(nullptr); }
    void close(std::FILE* report) override;

    GamePort& port() { return port_; }
    HostSticks* hostSticks() { return hostSticks_.get(); }

  private:
    friend std::unique_ptr<CardHost> setupGamePort(const CardSetup& setup);
    Machine& machine_;
    GamePort& port_;
    std::vector<std::unique_ptr<StickScriptPlayer>> players_;
    std::unique_ptr<HostSticks> hostSticks_;
};

std::unique_ptr<CardHost> setupGamePort(const CardSetup& setup);

extern const CardKind gamePortCardKind;

}  // namespace pc::host
