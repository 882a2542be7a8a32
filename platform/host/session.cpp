#include "platform/host/session.h"

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/pc.h"

namespace pc::host {

namespace {

constexpr std::string_view MAGIC = "pcsim-recording";
// Characters sent gathered onto one "out" line at most.
constexpr std::size_t OUT_LINE_BYTES = 64;

std::string_view firstWord(std::string_view& rest) {
    const auto end = rest.find(' ');
    const std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return word;
}

bool parseTime(std::string_view s, Nanos& out) {
    const auto dot = s.find('.');
    if (dot == std::string_view::npos || dot == 0 || s.size() - dot - 1 != 9) return false;
    // The latest time a recording can hold: its nanoseconds must fit in Nanos.
    constexpr Nanos MAX_SECONDS = (std::numeric_limits<Nanos>::max() - (SEC - 1)) / SEC;
    Nanos seconds = 0;
    for (char c : s.substr(0, dot)) {
        if (c < '0' || c > '9') return false;
        seconds = seconds * 10 + (c - '0');
        if (seconds > MAX_SECONDS) return false;
    }
    Nanos fraction = 0;
    for (char c : s.substr(dot + 1)) {
        if (c < '0' || c > '9') return false;
        fraction = fraction * 10 + (c - '0');
    }
    out = seconds * SEC + fraction;
    return true;
}

bool hexDigit(char c, int& v) {
    if (c >= '0' && c <= '9') {
        v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        v = c - 'a' + 10;
    } else {
        return false;
    }
    return true;
}

// The bytes of an "out" record (hex pairs, blank-separated).
bool parseBytes(std::string_view text, std::vector<uint8_t>& out) {
    while (!text.empty()) {
        const std::string_view word = firstWord(text);
        int hi, lo;
        if (word.size() != 2 || !hexDigit(word[0], hi) || !hexDigit(word[1], lo)) return false;
        out.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

bool knownRecord(std::string_view channel, std::string_view what) {
    if (channel == "keys") return what == "key" || what == "break";
    if (channel == "stick.a" || channel == "stick.b") return what == "state";
    if (channel == "window") return what == "close";
    if (channel.size() == 4 && channel.substr(0, 3) == "com" && channel[3] >= '1' &&
        channel[3] <= '4') {
        return what == "in" || what == "lines" || what == "out";
    }
    return false;
}

}  // namespace

std::string recordedTime(Nanos at) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRId64 ".%09" PRId64, at / SEC, at % SEC);
    return buffer;
}

std::string parseRecording(std::string_view text, Recording& out) {
    out = Recording{};
    int lineNumber = 0;
    bool begun = false;
    Nanos last = 0;
    const auto bad = [&lineNumber](const std::string& why) {
        return "line " + std::to_string(lineNumber) + ": " + why;
    };
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A line without its newline is the end of a file cut short while it was written:
        // what it holds may be incomplete, so it is left out.
        if (end == std::string_view::npos) break;
        text = text.substr(end + 1);
        ++lineNumber;
        if (lineNumber == 1) {
            std::string_view rest = line;
            if (firstWord(rest) != MAGIC) return bad("not a recording (no \"pcsim-recording\")");
            if (rest != std::to_string(Recording::VERSION)) {
                return bad("a recording of version " + std::string(rest) +
                           "; this program reads version " + std::to_string(Recording::VERSION));
            }
            continue;
        }
        if (out.endAt) return bad("a line after the end");
        std::string_view rest = line;
        if (!begun) {
            const std::string_view word = firstWord(rest);
            if (word == "program") {
                out.program = std::string(rest);
            } else if (word == "ticks") {
                unsigned long v = 0;
                if (rest.empty() || rest.size() > 10 ||
                    rest.find_first_not_of("0123456789") != std::string_view::npos ||
                    (v = std::stoul(std::string(rest))) >= Machine::TICKS_PER_DAY) {
                    return bad("bad tick count");
                }
                out.ticks = static_cast<uint32_t>(v);
            } else if (word == "set") {
                const auto eq = rest.find(" = ");
                if (eq == std::string_view::npos) return bad("expected \"set key = value\"");
                out.settings.emplace_back(std::string(rest.substr(0, eq)),
                                          std::string(rest.substr(eq + 3)));
            } else if (word == "begin" && rest.empty()) {
                begun = true;
            } else {
                return bad("unknown header line");
            }
            continue;
        }
        RecordedInput r;
        if (!parseTime(firstWord(rest), r.at)) return bad("bad time");
        if (r.at < last) return bad("time goes backwards");
        last = r.at;
        r.channel = std::string(firstWord(rest));
        if (r.channel == "end") {
            int status = 0;
            if (rest.empty() || rest.size() > 3 ||
                rest.find_first_not_of("0123456789") != std::string_view::npos ||
                (status = std::stoi(std::string(rest))) > 255) {
                return bad("bad exit status");
            }
            out.endAt = r.at;
            out.endStatus = status;
            out.endLine = lineNumber;
            continue;
        }
        r.what = std::string(firstWord(rest));
        if (!knownRecord(r.channel, r.what)) return bad("unknown record");
        r.data = std::string(rest);
        r.line = lineNumber;
        if (r.what == "out") {
            std::vector<uint8_t> bytes;
            if (!parseBytes(r.data, bytes) || bytes.empty()) return bad("bad characters");
        }
        out.records.push_back(std::move(r));
    }
    if (lineNumber == 0) return "empty file: not a recording";
    if (!begun) return "the recording has no \"begin\" line";
    return {};
}

std::string readRecording(const std::string& path, Recording& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return path + ": " + std::strerror(errno);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string e = parseRecording(text.str(), out);
    return e.empty() ? e : path + ": " + e;
}

// --- Recording.

SessionRecorder::SessionRecorder(const std::string& path, const std::string& program,
                                 const std::vector<std::pair<std::string, std::string>>& settings,
                                 uint32_t ticks, std::string& error) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        error = path + ": " + std::strerror(errno);
        return;
    }
    std::fprintf(file_, "%.*s %d\nprogram %s\nticks %" PRIu32 "\n", static_cast<int>(MAGIC.size()),
                 MAGIC.data(), Recording::VERSION, program.c_str(), ticks);
    for (const auto& [key, value] : settings) {
        std::fprintf(file_, "set %s = %s\n", key.c_str(), value.c_str());
    }
    std::fputs("begin\n", file_);
    std::fflush(file_);
}

SessionRecorder::~SessionRecorder() {
    flushOutput();
    if (file_) std::fclose(file_);
}

void SessionRecorder::flushOutput() {
    if (!file_ || outData_.empty()) return;
    std::fprintf(file_, "%s %s out %s\n", recordedTime(outAt_).c_str(), outChannel_.c_str(),
                 outData_.c_str());
    outData_.clear();
    std::fflush(file_);
}

void SessionRecorder::heard(Nanos at, std::string_view channel, std::string_view what,
                            std::string_view data) {
    if (!file_) return;
    if (what == "out") {
        if (!outData_.empty() &&
            (outChannel_ != channel || outData_.size() >= OUT_LINE_BYTES * 3)) {
            flushOutput();
        }
        if (outData_.empty()) {
            outChannel_ = std::string(channel);
            outAt_ = at;
        } else {
            outData_ += ' ';
        }
        outData_ += data;
        return;
    }
    flushOutput();
    std::fprintf(file_, "%s %.*s %.*s%s%.*s\n", recordedTime(at).c_str(),
                 static_cast<int>(channel.size()), channel.data(), static_cast<int>(what.size()),
                 what.data(), data.empty() ? "" : " ", static_cast<int>(data.size()), data.data());
    std::fflush(file_);
    // A window closed a second time ends the program at once (std::exit, no return through
    // the program's end): its end is written here, with the status the window gave.
    if (channel == "window" && what == "close") finish(at, std::atoi(std::string(data).c_str()));
}

void SessionRecorder::finish(Nanos at, int status) {
    if (!file_) return;
    flushOutput();
    std::fprintf(file_, "%s end %d\n", recordedTime(at).c_str(), status & 0xFF);
    std::fclose(file_);
    file_ = nullptr;
}

// --- Replay.

SessionReplay* SessionReplay::running_ = nullptr;

SessionReplay::SessionReplay(Machine& machine, std::shared_ptr<const Recording> recording)
    : machine_(machine), recording_(std::move(recording)) {
    const auto& records = recording_->records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (records[i].what != "out") continue;
        Expected& e = expected_[records[i].channel];
        const std::size_t before = e.bytes.size();
        parseBytes(records[i].data, e.bytes);
        e.record.resize(e.bytes.size(), i);
        (void)before;
    }
    keys_ = std::make_unique<ScriptKeys>(machine_);
    connect("keys", [this](const RecordedInput& r) {
        if (r.what == "break") {
            keys_->keyAt(r.at, KeyStroke{0, KeyStroke::Kind::CtrlBreak});
            return;
        }
        keys_->keyAt(r.at, KeyStroke{static_cast<uint16_t>(std::stoul(r.data, nullptr, 16))});
    });
    // Closing a window a second time ends the program at once, with the status it gave.
    connect("window", [](const RecordedInput& r) { exitProgram(std::atoi(r.data.c_str())); });
    machine_.inputDoor().addRecorder(this);
    running_ = this;
}

SessionReplay::~SessionReplay() {
    if (running_ == this) running_ = nullptr;
    machine_.inputDoor().removeRecorder(this);
    machine_.clock().cancel(due_);
    machine_.clock().cancel(stop_);
}

void SessionReplay::connect(const std::string& channel, Sink sink) {
    sinks_[channel] = std::move(sink);
}

std::string SessionReplay::start() {
    for (const RecordedInput& r : recording_->records) {
        if (r.what == "out") continue;
        if (!sinks_.count(r.channel)) {
            return "line " + std::to_string(r.line) + ": input on " + r.channel +
                   ", which this replay has no recorded line for";
        }
        if (r.channel == "window" &&
            (r.data.empty() || r.data.size() > 3 ||
             r.data.find_first_not_of("0123456789") != std::string::npos)) {
            return "line " + std::to_string(r.line) + ": bad exit status";
        }
        if (r.channel == "keys" && r.what == "key" &&
            (r.data.size() != 4 ||
             r.data.find_first_not_of("0123456789abcdef") != std::string::npos)) {
            return "line " + std::to_string(r.line) + ": bad key code";
        }
    }
    // Keys are a script of their own: they enter when due and the key buffer has room,
    // which at their recorded time it has.
    feedNext();
    return {};
}

void SessionReplay::feedNext() {
    const auto& records = recording_->records;
    while (next_ < records.size() && records[next_].what == "out") ++next_;
    if (next_ >= records.size()) {
        // Past the last input. A whole recording ends where the program ended: a program that
        // did so makes no call after that moment (finish() checks the rest).
        if (recording_->endAt) {
            stop_ =
                machine_.clock().schedule(std::max(*recording_->endAt + 1, machine_.now()), [this] {
                    diverge(
                        "the program goes on where the "
                        "recording ends (line " +
                        std::to_string(recording_->endLine) + ", status " +
                        std::to_string(recording_->endStatus) + ")");
                });
            return;
        }
        // One cut short stops once the machine has sent what the recording holds, or, if it
        // never does, CUT_GRACE after the last record, as a divergence.
        inputsDone_ = true;
        const Nanos last = records.empty() ? 0 : records.back().at;
        stop_ = machine_.clock().schedule(std::max(last + CUT_GRACE, machine_.now()),
                                          [this] { diverge(sentTooLittle()); });
        stopIfAllSent();
        return;
    }
    // Quiet, as the input door lets host input in: what the input changes notes activity
    // itself where a program can see it. Fed as a noted event, a character that only went on
    // the wire would end an idle wait the session went on with, and the program would poll
    // on from there, seeing its next key up to a call later than it did in the session.
    due_ = machine_.clock().scheduleQuiet(std::max(records[next_].at, machine_.now()), [this] {
        const RecordedInput& r = recording_->records[next_];
        ++next_;
        lastFed_ = next_;
        sinks_.at(r.channel)(r);
        feedNext();
    });
}

bool SessionReplay::allSent() const {
    for (const auto& [channel, e] : expected_) {
        if (e.taken < e.bytes.size()) return false;
    }
    return true;
}

std::string SessionReplay::sentTooLittle() const {
    for (const auto& [channel, e] : expected_) {
        if (e.taken < e.bytes.size()) {
            return channel + " sent " + std::to_string(e.bytes.size() - e.taken) +
                   " characters fewer than the recording has (from line " +
                   std::to_string(recording_->records[e.record[e.taken]].line) + ")";
        }
    }
    return {};
}

// A recording cut short: once every input is in and every recorded character out, the
// replay has gone as far as the recording reaches.
void SessionReplay::stopIfAllSent() {
    if (!inputsDone_ || ranOut_ || !divergence_.empty() || !allSent()) return;
    ranOut_ = true;
    machine_.clock().cancel(stop_);
    stop_ = machine_.clock().scheduleIn(0, [] { exitProgram(0); });
}

std::string SessionReplay::lastInput() const {
    if (lastFed_ == 0) return "before the first input";
    const RecordedInput& r = recording_->records[lastFed_ - 1];
    return "after the input of line " + std::to_string(r.line) + " (" + recordedTime(r.at) + " " +
           r.channel + " " + r.what +
           (r.data.size() > 40 ? " " + r.data.substr(0, 40) + "..." : " " + r.data) + ")";
}

void SessionReplay::diverge(std::string what) {
    if (!divergence_.empty()) return;
    divergence_ =
        "replay diverges at " + recordedTime(machine_.now()) + " s, " + lastInput() + ": " + what;
    // The program stops at the next instruction boundary, not inside the device that noticed.
    machine_.clock().cancel(due_);
    machine_.clock().cancel(stop_);
    stop_ = machine_.clock().scheduleIn(0, [] { exitProgram(REPLAY_DIVERGED); });
}

void SessionReplay::heard(Nanos, std::string_view channel, std::string_view what,
                          std::string_view data) {
    if (what != "out" || !divergence_.empty()) return;
    std::vector<uint8_t> bytes;
    parseBytes(data, bytes);
    auto it = expected_.find(channel);
    for (uint8_t b : bytes) {
        char sent[8];
        std::snprintf(sent, sizeof sent, "%02x", b);
        if (it == expected_.end() || it->second.taken >= it->second.bytes.size()) {
            diverge(std::string(channel) + " sent " + sent + " where the recording has no more");
            return;
        }
        Expected& e = it->second;
        const uint8_t want = e.bytes[e.taken];
        if (want != b) {
            char wanted[8];
            std::snprintf(wanted, sizeof wanted, "%02x", want);
            diverge(std::string(channel) + " sent " + sent + " where the recording has " + wanted +
                    " (line " + std::to_string(recording_->records[e.record[e.taken]].line) + ")");
            return;
        }
        ++e.taken;
    }
    stopIfAllSent();
}

int SessionReplay::finish(Nanos at, int status, std::FILE* report) {
    if (divergence_.empty() && !ranOut_) {
        if (!allSent()) diverge(sentTooLittle());
        if (divergence_.empty() && recording_->endAt &&
            (at != *recording_->endAt || status != recording_->endStatus)) {
            divergence_ = "replay diverges: the program ended at " + recordedTime(at) +
                          " s with status " + std::to_string(status) +
                          " where the recording ends at " + recordedTime(*recording_->endAt) +
                          " s with status " + std::to_string(recording_->endStatus);
        }
    }
    if (!divergence_.empty()) {
        if (report) std::fprintf(report, "%s\n", divergence_.c_str());
        return REPLAY_DIVERGED;
    }
    if (ranOut_ && report) {
        std::fprintf(report,
                     "replay: the recording stops at %s s (cut short); replayed up to there\n",
                     recordedTime(machine_.now()).c_str());
    }
    return status;
}

}  // namespace pc::host
