/*
 * Turns a stick script into checked lines and plays them on the game port. loadStickScript reads
 * the file whole and hands its text to parseStickScript, which stops at the first bad line; the
 * parsing helpers return the reason in words, or an empty string on success. StickScriptPlayer
 * centres its stick, then keeps one clock event outstanding while lines remain, each event
 * applying a line through setStick and scheduling the following one. stickStateText and
 * parseStickState carry the same state as text in whole ohms, not the script's kOhm.
 */
#include "platform/host/sticks/stick_script.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pc::host {

namespace {

constexpr double MAX_KOHM = 100.0;
constexpr double OHMS_PER_KOHM = 1000.0;
// Virtual milliseconds a script may reach: far beyond any run, and its nanoseconds still
// fit the clock.
constexpr uint64_t MAX_MS = 1000000000000ULL;
constexpr int FIELDS = 5;
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// A CR counts as blank, so a script with CR LF line ends parses like one with LF alone.
std::string_view trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::string parseOhms(std::string_view field, const char* axis, std::optional<uint32_t>& out) {
    if (field == "-") {
        out.reset();
        return {};
    }
    double kohm = 0;
    const auto [end, ec] =
        std::from_chars(field.data(), field.data() + field.size(), kohm, std::chars_format::fixed);
    // from_chars stops at the first character it cannot use, so the end check is what rejects
    // "50k". The negated comparison also turns away "nan", which from_chars accepts and which a
    // plain `kohm < 0.0` would let through.
    if (ec != std::errc{} || end != field.data() + field.size() || !(kohm >= 0.0) ||
        kohm > MAX_KOHM) {
        return std::string(axis) + " must be 0 to 100 (kOhm) or - (nothing plugged), not \"" +
               std::string(field) + "\"";
    }
    // The cast truncates, so adding 0.5 rounds to the nearest ohm: 33.3336 kOhm gives 33334.1,
    // stored as 33334.
    out = static_cast<uint32_t>(kohm * OHMS_PER_KOHM + 0.5);
    return {};
}

std::string parseButton(std::string_view field, const char* name, bool& out) {
    if (field == "0" || field == "1") {
        out = field == "1";
        return {};
    }
    return std::string(name) + " must be 0 (up) or 1 (pressed), not \"" + std::string(field) + "\"";
}

// Fields go into `out` as they pass their checks, so after a failure it may be half filled and the
// caller must drop it.
std::string parseLine(std::string_view line, Nanos previous, bool first, StickScriptLine& out) {
    std::vector<std::string_view> fields;
    size_t at = 0;
    while (at < line.size()) {
        const auto start = line.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        // The last field has no blank after it: find_first_of then gives npos, which min cuts down
        // to the line's length.
        const auto end = std::min(line.find_first_of(" \t", start), line.size());
        fields.push_back(line.substr(start, end - start));
        at = end;
    }
    if (fields.size() != FIELDS) {
        return "expected 5 fields \"MS X Y B1 B2\", found " + std::to_string(fields.size());
    }
    uint64_t ms = 0;
    const auto [end, ec] =
        std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), ms);
    if (ec != std::errc{} || end != fields[0].data() + fields[0].size() || ms > MAX_MS) {
        return "MS must be a whole number of milliseconds, not \"" + std::string(fields[0]) + "\"";
    }
    // The multiplication comes after the MAX_MS check, which keeps it from overflowing.
    out.at = static_cast<Nanos>(ms) * MSEC;
    if (!first && out.at <= previous) return "MS must rise from line to line";
    if (auto e = parseOhms(fields[1], "X", out.xOhms); !e.empty()) return e;
    if (auto e = parseOhms(fields[2], "Y", out.yOhms); !e.empty()) return e;
    if (auto e = parseButton(fields[3], "B1", out.button1); !e.empty()) return e;
    if (auto e = parseButton(fields[4], "B2", out.button2); !e.empty()) return e;
    return {};
}

}  // namespace

// Lines collect in a local vector that replaces `lines` only once the whole text has passed, so a
// failure leaves the caller's vector as it was.
std::string parseStickScript(std::string_view text, std::string_view origin,
                             std::vector<StickScriptLine>& lines) {
    std::vector<StickScriptLine> result;
    int number = 0;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        // Counted before blank and comment lines are skipped, so a message gives the line's real
        // place in the text.
        ++number;
        if (const auto hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        line = trimmed(line);
        if (line.empty()) continue;
        StickScriptLine parsed;
        // The first line with fields has nothing to rise from, so it may stand at 0 ms; a second
        // one at 0 is refused.
        const std::string why =
            parseLine(line, result.empty() ? 0 : result.back().at, result.empty(), parsed);
        if (!why.empty()) {
            return std::string(origin) + ":" + std::to_string(number) + ": " + why;
        }
        result.push_back(parsed);
    }
    lines = std::move(result);
    return {};
}

std::string loadStickScript(const std::string& path, std::vector<StickScriptLine>& lines) {
    // A directory opens as a stream that reads nothing (no error), which would be an empty
    // script: the stick centred for ever. It cannot be read as a script, like a missing file.
    std::error_code err;
    // With an error code passed, a missing path gives false rather than an exception, and the open
    // below reports it.
    if (std::filesystem::is_directory(path, err)) return path + ": cannot be read (a directory)";
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": cannot be read";
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return path + ": cannot be read";
    std::string_view body = text.view();
    // Editors that save "UTF-8 with BOM" put its three bytes at the start; they are no field.
    if (body.starts_with(UTF8_BOM)) body.remove_prefix(UTF8_BOM.size());
    return parseStickScript(body, path, lines);
}

std::string stickStateText(const StickScriptLine& state) {
    const auto axis = [](const std::optional<uint32_t>& ohms) {
        return ohms ? std::to_string(*ohms) : std::string("-");
    };
    return axis(state.xOhms) + " " + axis(state.yOhms) + " " + (state.button1 ? "1" : "0") + " " +
           (state.button2 ? "1" : "0");
}

// `out` is cleared first, so its time is 0 and an axis written "-" stays empty. On false it may
// hold part of a state.
bool parseStickState(std::string_view text, StickScriptLine& out) {
    out = StickScriptLine{};
    std::string_view words[4];
    for (auto& w : words) {
        const auto end = text.find(' ');
        w = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    }
    // A fifth word is still in `text` here; too few words leave empty ones, which the checks below
    // refuse.
    if (!text.empty()) return false;
    const auto axis = [](std::string_view w, std::optional<uint32_t>& ohms) {
        if (w == "-") return true;
        // Nine digits at most keep the value within 32 bits (999999999), so stoul cannot throw and
        // the cast loses nothing.
        if (w.empty() || w.size() > 9 ||
            w.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        ohms = static_cast<uint32_t>(std::stoul(std::string(w)));
        return true;
    };
    const auto button = [](std::string_view w, bool& on) {
        if (w != "0" && w != "1") return false;
        on = w == "1";
        return true;
    };
    return axis(words[0], out.xOhms) && axis(words[1], out.yOhms) &&
           button(words[2], out.button1) && button(words[3], out.button2);
}

void setStick(GamePort& port, int stick, const StickScriptLine& state) {
    // Whatever moves a stick (a host joystick, a script, a replay) moves it here: the
    // machine's input door hears it, for a recording.
    InputDoor& door = Machine::current().inputDoor();
    if (door.recording())
        door.record(stick == 0 ? "stick.a" : "stick.b", "state", stickStateText(state));
    // Each stick owns two neighbouring axes and two buttons: stick 1 has X on axis 2, Y on axis 3,
    // and buttons 2 and 3.
    const int x = 2 * stick;
    const int y = 2 * stick + 1;
    if (state.xOhms) {
        port.setAxis(x, *state.xOhms);
    } else {
        port.unplugAxis(x);
    }
    if (state.yOhms) {
        port.setAxis(y, *state.yOhms);
    } else {
        port.unplugAxis(y);
    }
    port.setButton(2 * stick, state.button1);
    port.setButton(2 * stick + 1, state.button2);
}

StickScriptPlayer::StickScriptPlayer(Machine& machine, GamePort& port, int stick,
                                     std::vector<StickScriptLine> lines)
    : machine_(machine), port_(port), stick_(stick), lines_(std::move(lines)) {
    StickScriptLine rest;
    rest.xOhms = rest.yOhms = GamePort::CENTER_OHMS;
    setStick(port_, stick_, rest);
    scheduleNext();
}

// The pending event's callback holds `this`, so it must not outlive the player.
StickScriptPlayer::~StickScriptPlayer() {
    machine_.clock().cancel(event_);
}

void StickScriptPlayer::scheduleNext() {
    if (next_ >= lines_.size()) return;
    // A line whose time has already passed runs at the current moment: with the clock at 500 ms,
    // lines for 200 and 300 both run at 500, in order, and the later one holds.
    const Nanos at = std::max(lines_[next_].at, machine_.now());
    event_ = machine_.clock().schedule(at, [this] {
        // next_ moves on before scheduleNext reads it; otherwise the same line would be scheduled
        // again without end.
        setStick(port_, stick_, lines_[next_++]);
        scheduleNext();
    });
}

}  // namespace pc::host
