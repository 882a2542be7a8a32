/*
 * Turns a recording's settings, configuration files and command-line arguments into one
 * MachineConfig, and writes the help text from the same table of keys. The table is built once,
 * from the clock's row and the rows the cards add. A setting from a recording, a file or --set
 * goes through applySetting(), which finds its row, lets the row check and store the value, then
 * logs it. parseCommandLine() gathers the arguments first and applies them afterwards, so
 * precedence follows the kind of source; finishConfig() comes last. Errors travel as message
 * strings, empty meaning success, and the first one ends the work.
 */
#include "platform/host/machine_config.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "platform/host/card.h"
#include "platform/host/session.h"

namespace pc::host {

namespace {

// The result is a view into the caller's text, valid only as long as that text. The carriage
// return counts as blank, so files with CR LF line ends read the same.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// `out` is written only on success. A leading minus is accepted, a plus sign or a blank is not.
bool configNumber(std::string_view s, long low, long high, long& out) {
    if (s.empty() || s.size() > 10) return false;
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops quietly at the first character it cannot use: "12a" yields 12 with `end` at
    // the "a", so the number counts only if `end` reached the end of the text.
    if (ec != std::errc() || end != s.data() + s.size() || v < low || v > high) return false;
    out = v;
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    // substr() cuts the length down to what is there, so an `s` shorter than the prefix compares
    // unequal instead of reading past its end.
    return s.substr(0, prefix.size()) == prefix;
}

namespace {

std::vector<ConfigKey> buildKeys() {
    std::vector<ConfigKey> keys;
    keys.push_back(ConfigKey{
        "clock",
        "realtime | headless",
        "realtime",
        "realtime: paced to the wall clock; headless: as fast as the host computes",
        [](MachineConfig& c, std::string_view v) -> std::string {
            if (v == "realtime") {
                c.realtime = true;
            } else if (v == "headless") {
                c.realtime = false;
            } else {
                return "not a clock mode";
            }
            return {};
        },
    });
    for (const CardKind* card : cardKinds()) card->addKeys(keys);
    return keys;
}

}  // namespace

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; as unsigned they are copied unchanged, which keeps UTF-8 readable. A tab
        // becomes \x09.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

const std::vector<ConfigKey>& configKeys() {
    // Built at the first call, not during static initialization. A card's addKeys() must not call
    // configKeys(), as that would re-enter this initialization.
    static const std::vector<ConfigKey> keys = buildKeys();
    return keys;
}

MachineConfig defaultConfig() {
    MachineConfig config;
    // Calls the rows directly rather than applySetting(), so defaults leave `explicitKeys` and
    // `settings` empty.
    for (const auto& key : configKeys()) key.apply(config, key.defaultValue);
    return config;
}

std::string applySetting(MachineConfig& config, std::string_view key, std::string_view value) {
    key = trim(key);
    value = trim(value);
    for (const auto& k : configKeys()) {
        if (k.name != key) continue;
        const std::string why = k.apply(config, value);
        if (!why.empty()) {
            return k.name + ": bad value " + quoted(value) + ": " + why + " (one of: " + k.values +
                   ")";
        }
        // Reached only once the row has accepted the value, so a refused setting is not logged. A
        // key set twice has one entry in `explicitKeys` but two in `settings`, in order.
        config.explicitKeys.insert(k.name);
        config.settings.emplace_back(k.name, std::string(value));
        return {};
    }
    return "unknown key " + quoted(key) + " (value " + quoted(value) + "); --help lists the keys";
}

// Settings from the lines before a bad one stay in `config`; the caller must drop it on an error.
std::string applyConfigText(MachineConfig& config, std::string_view text, std::string_view origin) {
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still read, and a newline at the very end starts no
        // further line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        // A comment starts at "#" at the line's start or after a blank, so that a path
        // holding "#" inside a word still reads as written.
        for (std::size_t i = 0; i < line.size(); ++i) {
            // "a = b #c" is cut to "a = b ", while "a = b#c" stays whole.
            if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
                line = line.substr(0, i);
                break;
            }
        }
        line = trim(line);
        if (line.empty()) continue;
        const std::string where =
            std::string(origin) + " line " + std::to_string(lineNumber) + ": ";
        // The first "=" splits the line, so a value may itself hold "=".
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            return where + "expected key = value, found " + quoted(line);
        }
        if (auto e = applySetting(config, line.substr(0, eq), line.substr(eq + 1)); !e.empty()) {
            return where + e;
        }
    }
    return {};
}

std::string applyConfigFile(MachineConfig& config, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the configuration file " + quoted(path);
    std::ostringstream text;
    // An empty file sets the fail bit of `text`, not of `in`, and so counts as a file without
    // settings.
    text << in.rdbuf();
    if (in.bad()) return "cannot read the configuration file " + quoted(path);
    return applyConfigText(config, text.str(), path);
}

std::string finishConfig(MachineConfig& config) {
    for (const CardKind* card : cardKinds()) {
        if (!card->finish) continue;
        if (auto e = card->finish(config); !e.empty()) return e;
    }
    return {};
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    result.config = defaultConfig();
    std::vector<std::string> files;
    std::vector<std::string> sets;
    // Returns a copy of `result`, with whatever configuration had been gathered by then.
    const auto fail = [&result](std::string message) {
        result.outcome = CommandLine::Outcome::Error;
        result.message = std::move(message);
        return result;
    };
    std::string replayPath;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        // Arguments are judged from left to right: an error before --help wins, while anything
        // after it is not looked at.
        if (arg == "--help" || arg == "-h") {
            result.outcome = CommandLine::Outcome::Help;
            return result;
        }
        if (arg == "--config" || arg == "--set" || arg == "--record" || arg == "--replay") {
            if (i + 1 >= argc || !argv[i + 1]) return fail(std::string(arg) + " needs a value");
            // The next argument is taken whatever it looks like: "--set --help" makes "--help" the
            // setting, which later fails for want of an "=".
            const std::string value = argv[++i];
            if (arg == "--config") {
                files.push_back(value);
            } else if (arg == "--set") {
                sets.push_back(value);
            } else if (value.empty()) {
                return fail(std::string(arg) + " needs a file name");
            } else {
                (arg == "--record" ? result.config.recordPath : replayPath) = value;
            }
        } else if (startsWith(arg, "--config=")) {
            files.emplace_back(arg.substr(9));
        } else if (startsWith(arg, "--set=")) {
            sets.emplace_back(arg.substr(6));
        } else {
            return fail("unknown argument " + quoted(arg) +
                        " (the program takes only --config FILE, --set key=value, --record "
                        "FILE, --replay FILE and --help)");
        }
    }
    if (!replayPath.empty()) {
        auto recording = std::make_shared<Recording>();
        if (auto e = readRecording(replayPath, *recording); !e.empty()) return fail(e);
        for (const auto& [key, value] : recording->settings) {
            if (auto e = applySetting(result.config, key, value); !e.empty()) {
                return fail(replayPath + ": " + e);
            }
        }
        // Must follow the recorded settings, since a recorded "clock = realtime" would switch it
        // back. Files and --set come later and can still change it.
        result.config.realtime = false;
        for (const CardKind* card : cardKinds()) {
            if (card->forReplay) card->forReplay(result.config);
        }
        result.config.replay = std::move(recording);
    }
    for (const auto& file : files) {
        if (auto e = applyConfigFile(result.config, file); !e.empty()) return fail(e);
    }
    for (const auto& set : sets) {
        const auto eq = set.find('=');
        if (eq == std::string::npos) {
            return fail("--set " + quoted(set) + ": expected key=value");
        }
        if (auto e = applySetting(result.config, std::string_view(set).substr(0, eq),
                                  std::string_view(set).substr(eq + 1));
            !e.empty()) {
            return fail(e);
        }
    }
    // Runs once every source is applied, so the cards check the final combination and not a
    // passing state.
    if (auto e = finishConfig(result.config); !e.empty()) return fail(e);
    return result;
}

std::string wrapText(std::string_view text, std::size_t width, std::string_view indent,
                     std::string_view nextIndent) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const auto blank = text.find_first_of(" \n", at);
        const auto end = blank == std::string_view::npos ? text.size() : blank;
        // Blanks in a row give empty stretches, skipped here; newlines count as blanks, so
        // paragraphs run together.
        if (end > at) {
            const std::string_view word = text.substr(at, end - at);
            // A list of values keeps its bar at the end of a line ("none |"), never at the
            // start of the next.
            if (word == "|" && !words.empty()) {
                words.back() += " |";
            } else {
                words.emplace_back(word);
            }
        }
        at = end + 1;
    }
    std::string out;
    std::string line(indent);
    bool lineEmpty = true;
    for (const auto& word : words) {
        // With width 10, "  abc" (5) plus a blank and "defgh" makes 11, so the line breaks.
        // `lineEmpty` keeps a word that is too long by itself from first sending out a line of
        // bare indent.
        if (!lineEmpty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(nextIndent);
            lineEmpty = true;
        }
        if (!lineEmpty) line += ' ';
        line += word;
        lineEmpty = false;
    }
    if (!lineEmpty) out += line + "\n";
    return out;
}

std::string helpText(std::string_view program, std::string_view about) {
    constexpr std::size_t WIDTH = 80;
    std::string out;
    if (!about.empty()) {
        out += about;
        if (about.back() != '\n') out += '\n';
        out += '\n';
    }
    // The seven blanks are the width of "usage: ", so further lines align under the program name.
    out += wrapText("usage: " + std::string(program) +
                        " [--config FILE]... [--set key=value]... [--record FILE | --replay "
                        "FILE] [--help]",
                    WIDTH, "", "       ");
    out += "\n";
    out += wrapText(
        "The program itself takes no options; these configure the simulated PC it "
        "runs on, its machine:",
        WIDTH, "", "");
    // These lines skip wrapText(), which would squeeze their column spacing to single blanks.
    out += "  --config FILE     read settings from FILE: lines \"key = value\", # comments\n";
    out += "  --set key=value   one setting; wins over every file\n";
    out += "  --record FILE     record the session (its configuration, every host input)\n";
    out += "  --replay FILE     replay a recorded session headless, checking its serial\n";
    out += "                    output; --config and --set apply over the recorded machine\n";
    out += "  --help            this text\n\n";
    out += "Machine keys:\n";
    // Further value lines are indented by the name's length plus 5, two for the indent and three
    // for " = ": 10 for "clock", right under the first value.
    for (const auto& k : configKeys()) {
        out +=
            wrapText(k.name + " = " + k.values, WIDTH, "  ", std::string(k.name.size() + 5, ' '));
        const std::string byDefault =
            k.defaultValue.empty() ? "empty by default" : "default " + k.defaultValue;
        out += wrapText(k.help + "; " + byDefault, WIDTH, "      ", "      ");
    }
    for (const CardKind* card : cardKinds()) {
        if (card->helpNotes.empty()) continue;
        out += "\n";
        out += wrapText(card->helpNotes, WIDTH, "", "");
    }
    return out;
}

}  // namespace pc::host
