#include "platform/host/session.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/host/signal_cleanup.h"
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

// A number of up to three digits, at most `high`.
bool smallNumber(std::string_view s, int high, int& out) {
    if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    out = std::stoi(std::string(s));
    return out <= high;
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
            // "STATUS", "STATUS signal N" or "STATUS display-lost". (A reader that knows only
            // the first refuses the others: it never takes them for the program's own end.)
            const std::string_view word = firstWord(rest);
            int status = 0;
            if (!smallNumber(word, 255, status)) return bad("bad exit status");
            out.endAt = r.at;
            out.endStatus = status;
            out.endLine = lineNumber;
            if (rest.empty()) continue;
            const std::string_view cause = firstWord(rest);
            if (cause == "signal" && smallNumber(rest, 64, out.endSignal) && out.endSignal > 0) {
                out.endCause = Recording::EndCause::Signal;
            } else if (cause == "display-lost" && rest.empty()) {
                out.endCause = Recording::EndCause::DisplayLost;
            } else {
                return bad("bad end (expected STATUS, STATUS signal N or STATUS display-lost)");
            }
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
//
// The text goes into a buffer as records are heard, and from there into the file at each step
// of the machine (InputRecorder::stepped): every record before a step is in the file, or in
// the buffer while the step writes it, and none after it. A recording ended from outside ends
// at the last step: the ending note (signal_cleanup.h) cuts the file back to that step, adds
// what the step had not yet written and the end line. It runs in a signal handler, on the
// machine thread or another one (the display server's loss), so all it reads is here, in
// fixed storage: the step's place in one of two slots (the machine thread writes the other
// and then switches), the buffer, and the file's descriptors. The machine thread writes the
// file only through `fd`, which the note points at /dev/null before it cuts the file.

namespace {

constexpr std::size_t PENDING_CAPACITY = 256 * 1024;

struct StepSlot {
    std::atomic<uint32_t> seq{0};  // odd while written
    std::atomic<Nanos> at{0};
    std::atomic<int64_t> fileBytes{0};         // the file's length at the step
    std::atomic<std::size_t> pendingBytes{0};  // text before the step not yet in the file
    std::atomic<bool> lineOpen{false};         // that text ends inside an "out" line
};

struct SignalFile {
    std::atomic<int> fd{-1};      // the machine thread's descriptor of the file
    std::atomic<int> noteFd{-1};  // the same file, for the ending note
    std::atomic<int> nullFd{-1};  // /dev/null
    std::atomic<pid_t> machineThread{0};
    std::atomic<bool> writing{false};  // the machine thread is in a write to the file
    std::atomic<bool> ahead{false};    // text after the step is in the file (a full buffer)
    std::atomic<bool> taken{false};    // the ending note has the file
    std::atomic<bool> noted{false};    // and has done with it
    std::atomic<int> current{0};
    StepSlot slots[2];
    char pending[PENDING_CAPACITY];
};
SignalFile signalFile;

// Async-signal-safe pieces of the end line.
std::size_t putNumber(char* out, uint64_t v, int width = 0) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0 || n < width);
    for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return static_cast<std::size_t>(n);
}

std::size_t putText(char* out, const char* text) {
    std::size_t n = 0;
    while (text[n]) {
        out[n] = text[n];
        ++n;
    }
    return n;
}

bool writeAllTo(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t w = ::write(fd, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        size -= static_cast<std::size_t>(w);
    }
    return true;
}

void pause100us() {
    timespec t{0, 100 * 1000};
    ::nanosleep(&t, nullptr);
}

// The signals a user or the system ends a program with: its recording says so and ends. A
// crash is not an end of the session: what it did up to there stays, and its replay goes on
// to show it.
bool endsTheSession(int signal) {
    return signal == 0 || signal == SIGINT || signal == SIGTERM || signal == SIGHUP ||
           signal == SIGQUIT;
}

// The ending note: async-signal-safe, on any thread, once.
void endRecording(const AbruptEnd& end) {
    SignalFile& f = signalFile;
    const int noteFd = f.noteFd.load();
    if (noteFd < 0 || f.taken.exchange(true)) return;
    struct Done {
        int savedErrno = errno;  // the interrupted code's
        ~Done() {
            signalFile.noted = true;
            errno = savedErrno;
        }
    } done;
    const bool onMachine = ::gettid() == f.machineThread.load();
    // A whole slot; on another thread, one of a step that has written all it had (the
    // machine thread is at most a write away from it).
    Nanos at = 0;
    int64_t fileBytes = 0;
    std::size_t pendingBytes = 0;
    bool lineOpen = false;
    for (int tries = 0;; ++tries) {
        if (tries > 20000) return;  // two seconds: the file stays as it is (cut short)
        StepSlot& slot = f.slots[f.current.load()];
        const uint32_t seq = slot.seq.load();
        at = slot.at.load();
        fileBytes = slot.fileBytes.load();
        pendingBytes = slot.pendingBytes.load();
        lineOpen = slot.lineOpen.load();
        if (onMachine) break;
        if ((seq & 1) == 0 && slot.seq.load() == seq && pendingBytes == 0) break;
        pause100us();
    }
    // From here the machine thread's writes go nowhere; one on its way is waited for.
    const int nullFd = f.nullFd.load();
    if (nullFd >= 0) ::dup2(nullFd, f.fd.load());
    for (int i = 0; !onMachine && f.writing.load() && i < 20000; ++i) pause100us();
    const bool cut =
        ::ftruncate(noteFd, fileBytes) == 0 && ::lseek(noteFd, fileBytes, SEEK_SET) == fileBytes;
    // A file that cannot be cut (a pipe) with text after the step in it is left as it is.
    if (!cut && f.ahead.load()) return;
    if (!writeAllTo(noteFd, f.pending, pendingBytes)) return;
    if (lineOpen && !writeAllTo(noteFd, "\n", 1)) return;
    if (!endsTheSession(end.signal)) return;
    char line[96];
    std::size_t n = putNumber(line, static_cast<uint64_t>(at / SEC));
    line[n++] = '.';
    n += putNumber(line + n, static_cast<uint64_t>(at % SEC), 9);
    n += putText(line + n, " end ");
    n += putNumber(line + n, static_cast<uint64_t>(end.status & 0xFF));
    if (end.signal == 0) {
        n += putText(line + n, " display-lost");
    } else {
        n += putText(line + n, " signal ");
        n += putNumber(line + n, static_cast<uint64_t>(end.signal));
    }
    line[n++] = '\n';
    writeAllTo(noteFd, line, n);
}

}  // namespace

SessionRecorder::SessionRecorder(const std::string& path, const std::string& program,
                                 const std::vector<std::pair<std::string, std::string>>& settings,
                                 uint32_t ticks, std::string& error) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = path + ": " + std::strerror(errno);
        return;
    }
    SignalFile& f = signalFile;
    f.taken = false;
    f.noted = false;
    f.ahead = false;
    f.writing = false;
    f.machineThread = ::gettid();
    f.nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    f.noteFd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    f.fd = fd_;
    std::string header = std::string(MAGIC) + " " + std::to_string(Recording::VERSION) +
                         "\nprogram " + program + "\nticks " + std::to_string(ticks) + "\n";
    for (const auto& [key, value] : settings) header += "set " + key + " = " + value + "\n";
    header += "begin\n";
    append(header);
    // Before the machine's first step the recording ends after its header.
    stepped(0);
    setEndingNote(endRecording);
}

SessionRecorder::~SessionRecorder() {
    // A program that never ended (an exception): the recording holds all it heard, no end.
    closeLine();
    writePending();
    closeFile();
}

void SessionRecorder::append(std::string_view text) {
    if (length_ + text.size() > PENDING_CAPACITY) {
        // More than a step can hold: into the file now, past the step (a signal then cuts it
        // off again).
        signalFile.ahead = true;
        writePending();
        if (text.size() > PENDING_CAPACITY) {
            writeFile(text.data(), text.size());
            return;
        }
    }
    std::memcpy(signalFile.pending + length_, text.data(), text.size());
    length_ += text.size();
}

void SessionRecorder::writeFile(const char* data, std::size_t size) {
    if (fd_ < 0 || signalFile.taken.load()) return;
    signalFile.writing = true;
    if (!signalFile.taken.load() && writeAllTo(fd_, data, size)) {
        fileBytes_ += static_cast<int64_t>(size);
    }
    signalFile.writing = false;
}

void SessionRecorder::writePending() {
    writeFile(signalFile.pending, length_);
    length_ = 0;
}

void SessionRecorder::publish(Nanos at, std::size_t pendingBytes) {
    SignalFile& f = signalFile;
    StepSlot& slot = f.slots[1 - f.current.load()];
    slot.seq.fetch_add(1);
    slot.at = at;
    slot.fileBytes = fileBytes_;
    slot.pendingBytes = pendingBytes;
    slot.lineOpen = outOpen_;
    slot.seq.fetch_add(1);
    f.current = 1 - f.current.load();
}

void SessionRecorder::stepped(Nanos at) {
    if (fd_ < 0 || signalFile.taken.load()) return;
    if (length_ == 0) {
        if (at != stepAt_) publish(at, 0);
        signalFile.ahead = false;
        stepAt_ = at;
        return;
    }
    publish(at, length_);
    writePending();
    signalFile.ahead = false;
    publish(at, 0);
    stepAt_ = at;
}

void SessionRecorder::closeLine() {
    if (!outOpen_) return;
    append("\n");
    outOpen_ = false;
    outChars_ = 0;
}

void SessionRecorder::closeFile() {
    SignalFile& f = signalFile;
    if (fd_ < 0) return;
    setEndingNote(nullptr);
    // An ending note at work on another thread keeps the descriptors: the process ends.
    if (f.taken.load() && !f.noted.load()) {
        fd_ = -1;
        return;
    }
    f.fd = -1;
    const int noteFd = f.noteFd.exchange(-1);
    const int nullFd = f.nullFd.exchange(-1);
    if (noteFd >= 0) ::close(noteFd);
    if (nullFd >= 0) ::close(nullFd);
    ::close(fd_);
    fd_ = -1;
}

void SessionRecorder::heard(Nanos at, std::string_view channel, std::string_view what,
                            std::string_view data) {
    if (fd_ < 0) return;
    if (what == "out") {
        // Characters sent, gathered onto one line until something else is heard.
        if (outOpen_ && (outChannel_ != channel || outChars_ >= OUT_LINE_BYTES)) closeLine();
        if (!outOpen_) {
            append(recordedTime(at) + " " + std::string(channel) + " out " + std::string(data));
            outChannel_ = std::string(channel);
            outOpen_ = true;
        } else {
            append(" " + std::string(data));
        }
        outChars_ += (data.size() + 1) / 3;  // "hh" pairs
        return;
    }
    closeLine();
    std::string line = recordedTime(at) + " " + std::string(channel) + " " + std::string(what);
    if (!data.empty()) line += " " + std::string(data);
    append(line + "\n");
    // A window closed a second time ends the program at once (std::exit, no return through
    // the program's end): its end is written here, with the status the window gave.
    if (channel == "window" && what == "close") finish(at, std::atoi(std::string(data).c_str()));
}

void SessionRecorder::finish(Nanos at, int status) {
    if (fd_ < 0) return;
    closeLine();
    append(recordedTime(at) + " end " + std::to_string(status & 0xFF) + "\n");
    writePending();
    closeFile();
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

// A session that a signal or the display's loss ended was cut off at a step of the machine
// (the recorder writes at each step, and the ending note ends the file at the last one): the
// replay stops at the same step, where every input of the recording has been fed and nothing
// after it has happened.
void SessionReplay::stepped(Nanos at) {
    const Recording& r = *recording_;
    if (r.endCause == Recording::EndCause::Program || !r.endAt || at < *r.endAt || stoppedAt_ ||
        !divergence_.empty()) {
        return;
    }
    stoppedAt_ = at;
    machine_.clock().cancel(due_);
    machine_.clock().cancel(stop_);
    exitProgram(r.endStatus);
}

void SessionReplay::heard(Nanos, std::string_view channel, std::string_view what,
                          std::string_view data) {
    // What the program does while it unwinds from a stop is past the session's end.
    if (what != "out" || !divergence_.empty() || stoppedAt_) return;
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
    const Recording& r = *recording_;
    if (stoppedAt_) {
        at = *stoppedAt_;
        status = r.endStatus;
    }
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
    if (stoppedAt_ && report) {
        const std::string how = r.endCause == Recording::EndCause::DisplayLost
                                    ? "when the display server went away"
                                    : "by signal " + std::to_string(r.endSignal);
        std::fprintf(report, "replay: the session was ended %s at %s s; replayed up to there\n",
                     how.c_str(), recordedTime(at).c_str());
    }
    return status;
}

}  // namespace pc::host
