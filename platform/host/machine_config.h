// The configuration of the simulated machine: which cards sit in it and what their host sides
// are connected to. Every program reads it before it starts, from
//
//   --config FILE        lines "key = value"; "#" starts a comment (at the start of a line or
//                        after a blank); blank lines are ignored; several files apply in order
//   --set key=value      repeatable; applied after every file, so it wins over them
//   --help               lists every key with its values and default, and exits with 0
//   --record FILE        records the session into FILE (platform/host/session.h)
//   --replay FILE        replays the session of FILE headless; --config and --set then
//                        apply on top of the recorded configuration
//
// An unknown key or a bad value stops the program before it starts, with a message that names
// the key and the value, and exit status 2 (see parseCommandLine()).
//
// The keys are rows of one table (configKeys()): a row has the key's name, the values it
// takes, its default, one line of help and the function that checks a value and stores it in
// MachineConfig. Each card brings its rows (platform/host/card.h); the parser, the file reader
// and --help need no change for a new one.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace pc::host {

struct Recording;

// The settings of the machine: the board's own (the clock) and those of each card, which a
// card keeps in a struct of its own reached as config.part<T>(): a copy of the configuration
// copies them all.
struct MachineConfig {
    bool realtime = true;  // key `clock`: realtime (paced to the wall clock) or headless

    // The keys set explicitly (by a file or --set), as opposed to left at their default.
    std::set<std::string> explicitKeys;
    // Every setting applied (key and value as written), in order: what a recording keeps.
    std::vector<std::pair<std::string, std::string>> settings;

    // The program's name (set by the program entry; a recording names it).
    std::string programName;
    // --record FILE (empty: none), and the recording that --replay FILE replays (null: none).
    std::string recordPath;
    std::shared_ptr<const Recording> replay;

    // A card's settings, default-constructed the first time they are asked for.
    template <class T>
    T& part() {
        std::any& slot = parts_[std::type_index(typeid(T))];
        if (!slot.has_value()) slot = T{};
        return std::any_cast<T&>(slot);
    }
    template <class T>
    const T& part() const {
        const auto it = parts_.find(std::type_index(typeid(T)));
        if (it == parts_.end()) {
            static const T none{};
            return none;
        }
        return std::any_cast<const T&>(it->second);
    }

  private:
    std::map<std::type_index, std::any> parts_;
};

// One row of the key table.
struct ConfigKey {
    std::string name;          // e.g. "com1.uart"
    std::string values;        // e.g. "16550a | 16550 | 16450 | 8250 | fifo64 | absent"
    std::string defaultValue;  // e.g. "16550a"
    std::string help;          // one line
    // Checks `value` and stores it in `config`. Returns an empty string when the value is
    // good, else a short reason (the caller adds the key and the value).
    std::function<std::string(MachineConfig& config, std::string_view value)> apply;
};

// Every key, in the order --help lists them.
const std::vector<ConfigKey>& configKeys();

// The machine with every key at its default (COM1 on `pty`, COM2-COM4 `none`, every UART a
// 16550A at its usual address and IRQ, real-time clock, and each card's defaults).
MachineConfig defaultConfig();

// One setting. Returns an empty string, or a message naming the key and the value.
std::string applySetting(MachineConfig& config, std::string_view key, std::string_view value);

// The text of a configuration file; `origin` (the file name) prefixes messages with the line
// number. Stops at the first bad line. Returns an empty string or the message.
std::string applyConfigText(MachineConfig& config, std::string_view text, std::string_view origin);
std::string applyConfigFile(MachineConfig& config, const std::string& path);

// Checks what single keys cannot (each card's own check, e.g. that a null-modem cable has two
// ends). Returns an empty string or the message.
std::string finishConfig(MachineConfig& config);

// The outcome of reading a program's command line.
struct CommandLine {
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Run;
    MachineConfig config;
    std::string message;  // Error: what is wrong (without the program name)
    // What the program should return when it does not run: 0 after --help, 2 on an error.
    int exitStatus() const { return outcome == Outcome::Error ? 2 : 0; }
};

// Reads --config, --set, --record, --replay and --help; any other argument is an error (the
// programs take no options of their own). Files apply in the order given, then the --set
// settings in order; with --replay, on top of the recorded settings, as each card adapts them
// to a replay (CardKind::forReplay).
CommandLine parseCommandLine(int argc, const char* const* argv);

// The --help text: the program's own lines (`about`), usage, then every key with its values
// and default, wrapped to 80 columns.
std::string helpText(std::string_view program, std::string_view about = {});

// `text`'s words in lines of at most `width` columns (a longer word stands alone), the first
// line after `indent`, the others after `nextIndent`. A lone "|" stays with the word before it.
std::string wrapText(std::string_view text, std::size_t width, std::string_view indent,
                     std::string_view nextIndent);

// Helpers for the cards' key rows.
// A value quoted for a message, control characters shown as \xNN.
std::string quoted(std::string_view s);
// A decimal number in [low, high], nothing else.
bool configNumber(std::string_view s, long low, long high, long& out);
bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace pc::host
