/*
 * Configures the game port card and connects what moves its two sticks. The key functions check
 * values and store them in GamePortSettings, finish() checks the sticks against each other, and
 * setupGamePort() plugs the card and starts script players, host joysticks or replay connections
 * from those settings. For a replay, gamePortForReplay() must change the settings before the
 * set-up reads them. The resulting GamePortHost owns the players and host joysticks until it is
 * closed.
 */
#include "platform/host/joystick_card.h"

#include <charconv>

#include "platform/host/session.h"
#include "platform/machine/bios.h"
#include "platform/machine/game_port_card.h"

namespace pc::host {

namespace {

constexpr long MAX_DEAD_ZONE_PERCENT = 90;
// The BIOS joystick service times every resistance up to its longest one.
constexpr long MAX_RANGE_KOHM = bios::JOY_LONGEST_OHMS / 1000;
constexpr uint32_t OHMS_PER_KOHM = 1000;
constexpr int STICKS = 2;

const char* const STICK_KEYS[STICKS] = {"joystick.a", "joystick.b"};
const char* const STICK_NAMES[STICKS] = {"A", "B"};

// The one place these settings live in the configuration; the key setters, finish() and the set-up
// all work on the same part.
GamePortSettings& settings(MachineConfig& c) {
    return c.part<GamePortSettings>();
}

void addKeys(std::vector<ConfigKey>& keys) {
    keys.push_back(ConfigKey{
        "gameport",
        "present | absent",
        "present",
        "the game port card at 0x201 (absent: the port reads 0xFF)",
        [](MachineConfig& c, std::string_view v) -> std::string {
            if (v == "present") {
                settings(c).present = true;
            } else if (v == "absent") {
                settings(c).present = false;
            } else {
                return "the card is present or absent";
            }
            return {};
        },
    });
    for (int s = 0; s < STICKS; ++s) {
        const std::string key = STICK_KEYS[s];
        const std::string stick = std::string("stick ") + STICK_NAMES[s];
        using Apply = std::string (*)(StickSettings&, std::string_view);
        // Captures by reference because it is called only within this pass of the loop.
        const auto add = [&](std::string name, std::string values, std::string byDefault,
                             std::string help, Apply apply) {
            // The stored function outlives the loop, so it copies the stick number and the plain
            // function pointer.
            keys.push_back(ConfigKey{
                std::move(name),
                std::move(values),
                std::move(byDefault),
                std::move(help),
                [s, apply](MachineConfig& c, std::string_view v) {
                    return apply(settings(c).sticks[s], v);
                },
            });
        };
        add(key, "host | host:N | script:FILE | none", s == 0 ? "host" : "none",
            "what moves " + stick +
                ": a host joystick or gamepad (N: its number, 0 first), "
                "a script of lines \"MS X Y B1 B2\", or nothing",
            applyStickSource);
        add(key + ".invert", "none | x | y | xy", "none", "host " + stick + ": axes to reverse",
            applyStickInvert);
        add(key + ".deadzone", "0 ... 90", "0",
            "host " + stick + ": percent of each half of the travel that reads as the centre",
            applyStickDeadZone);
        add(key + ".range", "LOW-HIGH (kOhm, 0 ... 1000)", "0-100",
            "host " + stick +
                ": the potentiometer's resistance from left/forward to "
                "right/back",
            applyStickRange);
    }
}

// Compares both sticks, which no single key's setter can do, since the other key may not have been
// applied yet.
std::string finish(MachineConfig& config) {
    const auto& sticks = settings(config).sticks;
    using Source = StickSettings::Source;
    // Only explicit device numbers can clash: host:1 for both sticks is refused, while plain
    // "host" stores -1 and passes, even for both.
    if (sticks[0].source == Source::Host && sticks[1].source == Source::Host &&
        sticks[0].host.device >= 0 && sticks[0].host.device == sticks[1].host.device) {
        return "joystick.b: bad value \"" + sticks[1].text + "\": host joystick " +
               std::to_string(sticks[1].host.device) + " is stick A's already";
    }
    return {};
}

}  // namespace

std::string applyStickSource(StickSettings& stick, std::string_view value) {
    using Source = StickSettings::Source;
    // Kept as written, before any check, because finish() quotes it in its message.
    stick.text = std::string(value);
    if (value == "none") {
        stick.source = Source::None;
    } else if (value == "host") {
        stick.source = Source::Host;
        // No particular device is asked for; the negative number also keeps this stick out of the
        // clash test in finish().
        stick.host.device = -1;
    } else if (startsWith(value, "host:")) {
        long n = 0;
        // The prefix "host:" has five characters, so "host:2" leaves "2" to be read.
        if (!configNumber(value.substr(5), 0, 255, n)) return "host:N takes a number 0 ... 255";
        stick.source = Source::Host;
        stick.host.device = static_cast<int>(n);
    } else if (startsWith(value, "script:")) {
        // Seven characters are the prefix alone, with no file name after it. Whether the file can
        // be read is found out only at set-up.
        if (value.size() == 7) return "script:FILE needs a file";
        stick.source = Source::Script;
        stick.script = std::string(value.substr(7));
    } else {
        return "not a stick source";
    }
    return {};
}

// Once the value is known to be one of the four words, looking for the letters is enough: "xy"
// sets both flags and "none" contains neither. Both flags are written each time, so a later value
// fully replaces an earlier one.
std::string applyStickInvert(StickSettings& stick, std::string_view value) {
    if (value != "none" && value != "x" && value != "y" && value != "xy") {
        return "the axes to reverse are none, x, y or xy";
    }
    stick.host.invertX = value.find('x') != std::string_view::npos;
    stick.host.invertY = value.find('y') != std::string_view::npos;
    return {};
}

std::string applyStickDeadZone(StickSettings& stick, std::string_view value) {
    long percent = 0;
    if (!configNumber(value, 0, MAX_DEAD_ZONE_PERCENT, percent)) {
        return "a dead zone is 0 to 90 percent";
    }
    // Stored as a fraction: 25 becomes 0.25. Dividing by 100.0 keeps it from being cut to 0 as an
    // integer division would.
    stick.host.deadZone = percent / 100.0;
    return {};
}

// Splits at the first dash and stores nothing until both numbers and their order have passed.
// "10-90" becomes 10000 and 90000 ohms; "50-50" is refused because the range must have a width.
std::string applyStickRange(StickSettings& stick, std::string_view value) {
    const auto dash = value.find('-');
    long low = 0;
    long high = 0;
    if (dash == std::string_view::npos ||
        !configNumber(value.substr(0, dash), 0, MAX_RANGE_KOHM, low) ||
        !configNumber(value.substr(dash + 1), 0, MAX_RANGE_KOHM, high) || low >= high) {
        return "a range is LOW-HIGH in kOhm, 0 <= LOW < HIGH <= 1000";
    }
    stick.host.lowOhms = static_cast<uint32_t>(low) * OHMS_PER_KOHM;
    stick.host.highOhms = static_cast<uint32_t>(high) * OHMS_PER_KOHM;
    return {};
}

void GamePortHost::close(std::FILE*) {
    // The players' events live on the machine's clock: they go while it is still there.
    players_.clear();
    // The object is closed but kept, so a pointer from hostSticks() stays valid until the
    // GamePortHost is destroyed. The destructor calls close() again after an explicit one.
    if (hostSticks_) hostSticks_->close();
}

// Returns null when the card is configured absent, and then nothing is plugged into the machine. A
// stick script that cannot be loaded throws SetupError instead.
std::unique_ptr<CardHost> setupGamePort(const CardSetup& setup) {
    const GamePortSettings& config = setup.config.part<GamePortSettings>();
    if (!config.present) return nullptr;
    // The card is plugged before any stick is set up, because the players, the host joysticks and
    // the replay functions all hold a reference to this port.
    GamePort& port = plugGamePort(setup.machine);
    auto host = std::make_unique<GamePortHost>(setup.machine, port);
    using Source = StickSettings::Source;
    // Gathered over the loop so that one HostSticks serves both sticks; an empty entry means no
    // host device moves that stick.
    std::array<std::optional<HostStickOptions>, STICKS> hostSticks;
    for (int s = 0; s < STICKS; ++s) {
        const StickSettings& stick = config.sticks[s];
        // Needs both a running replay and the mark from gamePortForReplay(). A stick that was
        // `none` has no mark and stays unconnected.
        if (setup.replay && config.replayed[s]) {
            // The function keeps the port by reference and the stick number by value, as it is
            // called for recorded inputs after this loop has ended.
            setup.replay->connect(s == 0 ? "stick.a" : "stick.b",
                                  [&port, s](const RecordedInput& r) {
                                      StickScriptLine state;
                                      parseStickState(r.data, state);
                                      setStick(port, s, state);
                                  });
            continue;
        }
        switch (stick.source) {
            case Source::None:
                break;
            case Source::Script: {
                std::vector<StickScriptLine> lines;
                if (auto e = loadStickScript(stick.script, lines); !e.empty()) {
                    // The key name is put in front so that the message tells which of the two
                    // sticks has the bad script.
                    throw SetupError(std::string(STICK_KEYS[s]) + ": " + e);
                }
                host->players_.push_back(
                    std::make_unique<StickScriptPlayer>(setup.machine, port, s, std::move(lines)));
                break;
            }
            case Source::Host: {
                // A program that never reads the sticks opens no host device, unless told to.
                const bool asked = setup.config.explicitKeys.count(STICK_KEYS[s]) > 0;
                if (setup.program.sticks || asked) hostSticks[s] = stick.host;
                break;
            }
        }
    }
    // With no entry filled, no HostSticks is made and hostSticks() returns null.
    if (hostSticks[0] || hostSticks[1]) {
        host->hostSticks_ =
            std::make_unique<HostSticks>(setup.machine, port, hostSticks, setup.announce);
    }
    return host;
}

// A replay opens no host joystick and reads no script: what moved a stick in the recording,
// the recording moves now.
void gamePortForReplay(MachineConfig& config) {
    // The mark has to be set as the source is erased, since setupGamePort() could not otherwise
    // tell a recorded stick from an unused one. With A on `host` and B on `none`, replayed becomes
    // {true, false} and only "stick.a" is connected.
    GamePortSettings& g = config.part<GamePortSettings>();
    for (int s = 0; s < STICKS; ++s) {
        if (g.sticks[s].source == StickSettings::Source::None) continue;
        g.replayed[s] = true;
        g.sticks[s].source = StickSettings::Source::None;
    }
}

// A const object at namespace scope is local to its source file by default; the extern declaration
// in the header is what makes this one visible to others.
const CardKind gamePortCardKind{
    .addKeys = addKeys,
    .finish = finish,
    .helpNotes =
        "A stick script has lines \"MS X Y B1 B2\": virtual ms from the start (rising), X and Y\n"
        "in kOhm (0-100, 50 the centre, low = left / forward; - = unplugged), buttons 1 while\n"
        "pressed; # starts a comment.\n",
    .setup = setupGamePort,
    .forReplay = gamePortForReplay,
};

}  // namespace pc::host
