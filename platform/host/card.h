// Cards of the simulated machine as the host side builds them: each kind of card (the serial
// cards, the speaker, the game port, the display) is one CardKind, in a file of its own, that
// brings
//  - its rows of the configuration key table (their values land in a settings struct of the
//    card's own, reached as config.part<T>()),
//  - a check across its keys once every setting is read (optional),
//  - a few lines for --help after the key list (optional),
//  - its set-up: plugging the card into the machine and starting its host side, whose
//    resources live in the CardHost it returns.
// cardKinds() lists them (cards.cpp); the configuration parser, --help and the program entry
// only walk that list, so adding a card touches nothing else.
#pragma once

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/machine_config.h"
#include "platform/machine/machine.h"

namespace pc::host {

// A configuration that the host refuses (a LINK that may not be made). The program stops
// with status 2 before it starts.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the program says of itself to the machine it runs on, so that cards choose what serves
// it: a text program shows its screen in the terminal, a graphics program in a window; only a
// program that sounds the speaker opens an audio device; only one that uses a serial port
// gets COM1's default plug (a pty).
struct ProgramInfo {
    enum class Screen { Text, Graphics };
    Screen screen = Screen::Text;
    bool sound = false;   // it drives the speaker
    bool sticks = false;  // it reads the game port
    bool serial = false;  // it uses a serial port
    // The program's own lines at the head of --help: what it is, its keys, how to leave,
    // its files ("Keys:" and "Files:" sections of "  NAME  what it does" lines).
    std::string_view about = {};
};

class SessionReplay;

// What a card's set-up gets.
struct CardSetup {
    Machine& machine;
    const MachineConfig& config;
    const ProgramInfo& program;
    std::FILE* announce;  // start-up lines (host paths, warnings); null: nowhere
    // The replay the machine runs (--replay), null when it runs a live session: a card
    // whose host side fed input plugs in a stand-in that takes the recorded input from it.
    SessionReplay* replay = nullptr;

    void say(const std::string& line) const {
        if (announce) std::fprintf(announce, "%s\n", line.c_str());
    }
};

// The host side of one card while the machine runs: bridges, devices of the host, threads.
class CardHost {
  public:
    virtual ~CardHost() = default;
    // The program has ended: stop the host side in order (let waiting output out, finish
    // files) and report what the user should know to `report` (null: nowhere). Called once,
    // before the machine goes; the destructor follows.
    virtual void close(std::FILE* report) { (void)report; }
    // After close(): whether something the user asked for could not be written (a picture,
    // a sound file). The program's exit status is then not 0.
    virtual bool closeFailed() const { return false; }
};

struct CardKind {
    // Appends the card's rows to the key table.
    void (*addKeys)(std::vector<ConfigKey>& keys);
    // Checks what single keys cannot, after every file and --set. Returns an empty string or
    // the message (naming the key and the value). Null: nothing to check.
    std::string (*finish)(MachineConfig& config) = nullptr;
    // Lines for the end of --help (each ending in a newline); may be empty.
    std::string_view helpNotes = {};
    // Checks what the host must allow before anything is made: the files the card will write
    // can be created there. Runs for every card before the first set-up, so that a refusal
    // creates and truncates nothing. An empty string or the message (naming the key, the
    // value and the reason); the program stops with status 2. Null: nothing to check.
    std::string (*checkHost)(const MachineConfig& config) = nullptr;
    // Plugs the card into the machine and starts its host side. Throws SetupError when the
    // configuration cannot be honoured at all (the program stops with status 2); any other
    // host failure is announced and leaves the card quiet. May return null (nothing to keep).
    std::unique_ptr<CardHost> (*setup)(const CardSetup& setup) = nullptr;
    // Turns a recorded configuration into its replay's (--replay, before the command line's
    // own settings): what would open something on the host is left out, and what fed the
    // machine input is marked to take it from the recording instead. Null: nothing to change.
    void (*forReplay)(MachineConfig& config) = nullptr;
};

// Every card kind, in the order the key table lists them and the machine is built.
const std::vector<const CardKind*>& cardKinds();

// Why a file cannot be created or replaced at `path` (its directory missing or not
// writable, a directory of that name, a file that may not be written), probed without
// creating or changing anything; empty when it can.
std::string whyNotWritable(const std::string& path);
// The check of a key naming a file to write: empty, or "KEY: cannot write "PATH": REASON".
std::string checkWritable(std::string_view key, const std::string& path);

}  // namespace pc::host
