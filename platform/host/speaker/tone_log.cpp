/*
 * Turns a stream of speaker changes into one text line per tone, giving its start, length and
 * pitch. change() opens, extends or ends the current tone, and a stopped tone stays open until
 * settle() finds the silence longer than MERGE_GAP, so short breaks do not split a line. Lines
 * reach the descriptor through endLine(), which close() also uses for the last one. publish()
 * copies the tone's state into process-wide atomics, from which finishOnSignal() can write the
 * unfinished line.
 */
#include "platform/host/speaker/tone_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/signal_cleanup.h"
#include "platform/machine/clock.h"

namespace pc::host {

namespace {

// What the signal clean-up needs of the one log of the process (one machine per process),
// kept by the machine thread at every change; the clean-up only reads it.
struct SignalView {
    std::atomic<int> fd{-1};
    std::atomic<bool> open{false};
    std::atomic<bool> stopped{false};
    std::atomic<uint32_t> period{0};
    std::atomic<Nanos> start{0};
    std::atomic<Nanos> end{0};
    std::atomic<const Clock*> clock{nullptr};
};
SignalView signalView;

// "START DURATION HZ\n" in integer arithmetic (async-signal-safe, no locale): milliseconds to
// 0.1 and hertz to 0.01, rounded half up. Returns the length.
std::size_t formatLine(char* out, Nanos start, Nanos end, uint32_t period) {
    char* p = out;
    const auto number = [&p](uint64_t value, int decimals) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            // Runs on until there is a digit before the point: value 5 with one decimal gives the
            // digits 5 and 0, printed as 0.5.
            value /= 10;
        } while (value != 0 || n <= decimals);
        while (n > 0) {
            if (n == decimals) *p++ = '.';
            *p++ = digits[--n];
        }
    };
    constexpr Nanos TENTH_MS = MSEC / 10;
    const auto tenths = [](Nanos t) {
        return static_cast<uint64_t>((t + TENTH_MS / 2) / TENTH_MS);
    };
    number(tenths(start), 1);
    *p++ = ' ';
    number(tenths(end - start), 1);
    *p++ = ' ';
    const uint64_t centiHz = (static_cast<uint64_t>(PIT_HZ) * 100 + period / 2) / period;
    number(centiHz, 2);
    *p++ = '\n';
    return static_cast<std::size_t>(p - out);
}

void writeAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // a log that cannot be written loses its lines, nothing else
        text += n;
        size -= static_cast<std::size_t>(n);
    }
}

constexpr std::size_t LINE_BYTES = 80;

void finishOnSignal() {
    const int fd = signalView.fd.load();
    // The period check also keeps formatLine() from dividing by zero.
    if (fd < 0 || !signalView.open.load() || signalView.period.load() == 0) return;
    Nanos end = signalView.end.load();
    if (!signalView.stopped.load()) {
        if (const Clock* clock = signalView.clock.load()) end = clock->now();
    }
    const Nanos start = signalView.start.load();
    // A negative length would turn into a huge unsigned number in formatLine(), so it becomes
    // zero.
    if (end < start) end = start;
    char line[LINE_BYTES];
    writeAll(fd, line, formatLine(line, start, end, signalView.period.load()));
    signalView.open = false;
}

}  // namespace

ToneLog::~ToneLog() {
    close(end_);
}

bool ToneLog::open(const std::string& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    attach(fd);
    // Must follow attach(), which clears owned_; close() closes only a descriptor that is owned.
    owned_ = true;
    return true;
}

void ToneLog::attach(int fd) {
    fd_ = fd;
    owned_ = false;
    // The tone's state goes out before the descriptor, since the clean-up ignores everything while
    // fd is negative.
    publish();
    signalView.fd = fd;
    addSignalCleanup(finishOnSignal);
}

void ToneLog::watchClock(const Clock* clock) {
    signalView.clock = clock;
}

void ToneLog::publish() {
    signalView.open = false;  // no line for the clean-up while the others change
    signalView.stopped = stopped_;
    signalView.period = period_;
    signalView.start = start_;
    signalView.end = end_;
    signalView.open = open_;
}

void ToneLog::endLine() {
    if (open_ && fd_ >= 0) {
        // Closed and published before the write, so a signal arriving during it cannot put out the
        // same line twice.
        open_ = false;
        publish();
        char line[LINE_BYTES];
        writeAll(fd_, line, formatLine(line, start_, end_, period_));
    }
    open_ = false;
    stopped_ = false;
}

void ToneLog::change(const SpeakerChange& c) {
    // Comes first, so a stopped tone still open below has been silent for at most MERGE_GAP and
    // may be continued.
    settle(c.time);
    if (c.oscillating) {
        if (open_ && c.period == period_) {
            stopped_ = false;  // the same tone goes on (restarted or not)
        } else {
            if (open_) {
                end_ = c.time;
                endLine();
            }
            open_ = true;
            stopped_ = false;
            period_ = c.period;
            start_ = c.time;
        }
    } else if (open_ && !stopped_) {
        stopped_ = true;
        end_ = c.time;
    }
    publish();
}

Nanos ToneLog::settlesAt() const {
    // settle() needs a gap strictly above MERGE_GAP, so the first moment it ends the line is one
    // nanosecond past it.
    return open_ && stopped_ ? end_ + MERGE_GAP + 1 : NEVER;
}

void ToneLog::settle(Nanos now) {
    if (open_ && stopped_ && now - end_ > MERGE_GAP) endLine();
}

void ToneLog::close(Nanos now) {
    if (fd_ < 0) return;
    // A tone still sounding ends now; a stopped one keeps its earlier end.
    if (open_ && !stopped_) end_ = now;
    endLine();
    // The clean-up is withdrawn before the descriptor is closed, and only if the shared view still
    // holds this log's descriptor.
    if (signalView.fd.load() == fd_) {
        removeSignalCleanup(finishOnSignal);
        signalView.fd = -1;
        signalView.clock = nullptr;
    }
    if (owned_) ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

}  // namespace pc::host
