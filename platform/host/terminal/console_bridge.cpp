// The terminal bridge, drawn from terminfo's strings (the terminal's modes set by ncursesw)
// and fed with keys decoded by libtermkey.
//
// The terminal side keeps what the terminal shows and sends only the difference to what it
// should show (moving a block of lines with the terminal's scrolling), so a redraw costs the
// changed cells and little more. Redraws are frames on the machine's clock, at the
// points of a frameInterval grid (the display's refresh): the first change after a frame
// schedules the next grid point, no sooner than frameInterval after the last frame (or
// busyFrameInterval while the screen keeps changing), so a fast stream of characters is
// drawn a few dozen times a second, not once a character, and a redraw the program has just
// begun is not shown half done. A frame comes at most busyFrameInterval after the first
// change it shows, and a change is in every frame from the first event after it on to the
// last one before the next change (events due at a moment run before a call made at it), so a
// change that stands for busyFrameInterval is drawn.
//
// In real time each frame is drawn when the wall clock reaches its moment (the pacer's
// mapping): the frame is an appointment with the pacer (Pacer::wakeBy), which ends the
// machine's sleep at the frame's time, so that a machine resting in a long quantum does not draw
// the frames of that quantum all at once at its end (where only the last would be seen), and a
// change that stands for a busy interval and a frame interval is on the terminal for at least a
// frame interval.
#include "platform/host/terminal/console_bridge.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "platform/console/console_core.h"
#include "platform/console/cp437.h"
#include "platform/host/key_source.h"
#include "platform/host/terminal/curses_screen.h"
#include "platform/host/terminal/key_decoder.h"
#include "platform/machine/key_feed.h"
#include "platform/machine/machine.h"

namespace pc::host {

namespace {

using con::SCREEN_COLUMNS;
using con::SCREEN_ROWS;

// Real time: the longest a changing screen goes undrawn while frames are put off.
constexpr Nanos MAX_FRAME_GAP = 100 * MSEC;

// --- What a signal handler needs to put the terminal back: plain bytes and a termios, set
// up before the handlers are installed. Only async-signal-safe calls touch them.
struct Rescue {
    char bytes[512];
    std::size_t length = 0;
    int inFd = -1, outFd = -1;
    termios shellMode{};
    bool armed = false;
    int winchPipe = -1;  // write end of the resize pipe
    void (*onEndingSignal)(int signal) = nullptr;
};
Rescue rescue;

constexpr int FATAL_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV,
                                 SIGBUS, SIGFPE,  SIGILL, SIGABRT};

void onFatalSignal(int sig) {
    if (rescue.armed) {
        rescue.armed = false;
        [[maybe_unused]] ssize_t n = write(rescue.outFd, rescue.bytes, rescue.length);
        tcsetattr(rescue.inFd, TCSAFLUSH, &rescue.shellMode);
    }
    if (rescue.onEndingSignal) rescue.onEndingSignal(sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

void onResize(int) {
    const int saved = errno;
    if (rescue.winchPipe >= 0) {
        const char one = 1;
        [[maybe_unused]] ssize_t n = write(rescue.winchPipe, &one, 1);
    }
    errno = saved;
}

bool utf8Locale() {
    const char* codeset = nl_langinfo(CODESET);
    return codeset && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// The glyphs of standard output for a terminal: controls stay controls. Where the terminal
// itself turns a line feed into CR LF (ONLCR, as a cooked terminal does), the CR of a CR LF
// pair is left to it.
std::string plainText(std::string_view bytes, int fd) {
    termios mode{};
    const bool onlcr =
        tcgetattr(fd, &mode) == 0 && (mode.c_oflag & OPOST) && (mode.c_oflag & ONLCR);
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (onlcr && b == 0x0D && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        if (b == 0x0D || b == 0x0A || b == 0x08 || b == 0x07) {
            out += static_cast<char>(b);
        } else {
            con::appendGlyph(out, b);
        }
    }
    return out;
}

void writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

class Bridge;
Bridge* active = nullptr;
bool atexitRegistered = false;

class Bridge final : public TerminalConsole, public con::ConsoleView, public KeySource {
  public:
    Bridge(Machine& machine, const TerminalOptions& options, std::string terminalType)
        : machine_(machine),
          options_(options),
          terminalType_(std::move(terminalType)),
          console_(machine),
          keys_(terminalType_.c_str()) {
        console_.setView(this);
        if (options_.keys) machine_.keyFeed().attach(this);
        active = this;
        if (!atexitRegistered) {
            atexitRegistered = true;
            std::atexit([] {
                if (active) active->restore();
            });
        }
    }

    ~Bridge() override {
        restore();
        machine_.keyFeed().detach(this);
        console_.setView(nullptr);
        if (active == this) active = nullptr;
    }

    uint64_t frames() const override { return frames_; }

    void restore() override {
        if (finished_) return;
        finished_ = true;
        leave();
        const std::string last = console_.finalOutput();
        if (!last.empty()) writeAll(options_.outFd, plainText(last, options_.outFd));
    }

    // --- ConsoleView.
    void displayStarts() override {
        if (!finished_ && options_.screen) enter();
    }
    void screenChanged() override { scheduleFrame(); }
    void bell() override {
        bellPending_ = true;
        scheduleFrame();
    }
    void earlyOutput(std::string_view bytes) override {
        if (!entered_ && !finished_) writeAll(options_.outFd, plainText(bytes, options_.outFd));
    }

    // --- KeySource.
    std::optional<KeyStroke> nextKey() override;
    void keyboardUsed() override {
        if (options_.screen) {
            console_.touching();  // a text program's first key call starts the display
        } else {
            enterKeys();
        }
    }

  private:
    void enter();
    void enterKeys();
    void armRescue(const std::string& resetBytes);
    void leave();
    void scheduleFrame();
    void appointFrame(Nanos at);
    void frame();
    bool frameFallsBehind();
    void readInput();
    void resumeReading();
    void stopReading();
    void takeKeys();
    void armEscape();
    void resized();

    Machine& machine_;
    TerminalOptions options_;
    std::string terminalType_;
    con::Console console_;
    TerminalKeys keys_;

    bool entered_ = false;      // the full-screen display is on
    bool keysEntered_ = false;  // keys only: the terminal is in raw mode, nothing is drawn
    bool finished_ = false;
    // Keys read and decoded that the key buffer had no room for yet. While any wait here, the
    // terminal is not read: the kernel and the terminal keep what is typed or pasted.
    std::deque<KeyStroke> held_;
    bool reading_ = false;
    bool inputGone_ = false;
    CursesTerminal terminal_;
    bool bellPending_ = false;
    EventId frameEvent_;
    EventId escapeEvent_;
    Nanos lastFrame_ = -NEVER / 2;
    Nanos changedAt_ = 0;  // the first change since the last frame (it scheduled the next one)
    Pacer::WallTime lastDrawn_{};  // wall time of the last frame drawn (real time)
    uint64_t frames_ = 0;
    int winchRead_ = -1;
    struct sigaction oldActions_[std::size(FATAL_SIGNALS)]{};
    struct sigaction oldWinch_ {};
    struct sigaction oldCont_ {};
};

std::atomic<uint64_t> fullScreenEntries{0};

void Bridge::enter() {
    if (entered_) return;
    entered_ = true;
    // ncursesw writes the glyphs as UTF-8 only under a UTF-8 locale.
    if (!utf8Locale()) std::setlocale(LC_CTYPE, "C.UTF-8");

    tcgetattr(options_.inFd, &rescue.shellMode);
    if (!terminal_.open(terminalType_.c_str(), options_.inFd, options_.outFd,
                        options_.controlKeys)) {
        // Checked at attach time; should the terminal database change meanwhile, the
        // program runs on without a display.
        return;
    }
    ++fullScreenEntries;
    // Ctrl-\ is the Ctrl-Break key, not the quit signal.
    termios mode{};
    if (tcgetattr(options_.inFd, &mode) == 0) {
        mode.c_cc[VQUIT] = _POSIX_VDISABLE;
        tcsetattr(options_.inFd, TCSANOW, &mode);
    }

    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        winchRead_ = fds[0];
        rescue.winchPipe = fds[1];
        machine_.host().watch(winchRead_, POLLIN, [this](short) { resized(); });
    }
    armRescue(terminal_.restoreBytes());
    struct sigaction sa {};
    sa.sa_handler = onResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &oldWinch_);
    // Continued after a stop (Ctrl-Z, or a signal from outside): what the terminal showed
    // meanwhile is not known, so the screen is drawn again whole, as after a resize.
    sigaction(SIGCONT, &sa, &oldCont_);

    resumeReading();
    terminal_.putScreen(console_.screen().cells());
    scheduleFrame();
}

// Keys only (a graphics program with no window of its own): the terminal's keys without the
// full-screen display. Input is set as the display sets it (raw: no line editing, no echo,
// Enter as CR, Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-Z as keys, Ctrl-\ free for Ctrl-Break) and
// output is left as it was, so that standard output reads as usual.
void Bridge::enterKeys() {
    if (keysEntered_ || entered_ || finished_) return;
    keysEntered_ = true;
    tcgetattr(options_.inFd, &rescue.shellMode);
    termios mode = rescue.shellMode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | IEXTEN | ISIG);
    mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | ISTRIP | BRKINT);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    mode.c_cc[VQUIT] = _POSIX_VDISABLE;
    tcsetattr(options_.inFd, TCSANOW, &mode);
    armRescue({});
    resumeReading();
}

// What the signal handler needs to put the terminal back, and the handlers themselves.
void Bridge::armRescue(const std::string& resetBytes) {
    rescue.length = std::min(resetBytes.size(), sizeof rescue.bytes);
    std::memcpy(rescue.bytes, resetBytes.data(), rescue.length);
    rescue.inFd = options_.inFd;
    rescue.outFd = options_.outFd;
    rescue.onEndingSignal = options_.onEndingSignal;
    struct sigaction sa {};
    sa.sa_handler = onFatalSignal;
    sigemptyset(&sa.sa_mask);
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        sigaction(FATAL_SIGNALS[i], &sa, &oldActions_[i]);
    }
    rescue.armed = true;
}

void Bridge::leave() {
    if (!entered_ && !keysEntered_) return;
    stopReading();
    if (entered_) {
        machine_.clock().cancel(frameEvent_);
        if (winchRead_ >= 0) {
            machine_.host().unwatch(winchRead_);
            close(winchRead_);
            close(rescue.winchPipe);
            winchRead_ = rescue.winchPipe = -1;
        }
        terminal_.close();
        sigaction(SIGWINCH, &oldWinch_, nullptr);
        sigaction(SIGCONT, &oldCont_, nullptr);
    }
    entered_ = keysEntered_ = false;
    rescue.armed = false;
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i) {
        sigaction(FATAL_SIGNALS[i], &oldActions_[i], nullptr);
    }
    tcsetattr(options_.inFd, TCSADRAIN, &rescue.shellMode);
}

void Bridge::scheduleFrame() {
    if (!entered_ || !terminal_.isOpen() || machine_.clock().pending(frameEvent_)) return;
    // A change within a frame interval of the last frame: the screen keeps changing.
    const Nanos now = machine_.now();
    const Nanos gap = now - lastFrame_ < options_.frameInterval
                          ? std::max(options_.busyFrameInterval, options_.frameInterval)
                          : options_.frameInterval;
    // The next refresh of the display, never the moment of this first change.
    const Nanos at = std::max(nextGridPoint(now, options_.frameInterval), lastFrame_ + gap);
    changedAt_ = now;
    frameEvent_ = machine_.clock().scheduleQuiet(at, [this] { frame(); });
    appointFrame(at);
}

// Real time: the machine wakes when the wall clock reaches the frame's moment.
void Bridge::appointFrame(Nanos at) {
    if (machine_.pacer().active()) machine_.pacer().wakeBy(at);
}

// In real time the machine may still run a long burst of its time at once, far behind the
// wall clock (the host was busy): the frames of that burst would all be drawn within a
// millisecond, and only the last is seen. A frame that falls due more than a frame interval
// behind the wall clock is put off by an interval, unless nothing was drawn for
// MAX_FRAME_GAP; the burst's last frame draws what the others would have. A frame is put off
// only as far as a busy interval after the first change it shows (the frames' promise).
bool Bridge::frameFallsBehind() {
    const Pacer& pacer = machine_.pacer();
    if (!pacer.active()) return false;
    const auto wall = Pacer::WallClock::now();
    const auto interval = std::chrono::nanoseconds(options_.frameInterval);
    const Nanos promised =
        changedAt_ + std::max(options_.busyFrameInterval, options_.frameInterval);
    if (wall - pacer.wallAt(machine_.now()) > interval &&
        wall - lastDrawn_ < std::chrono::nanoseconds(MAX_FRAME_GAP) &&
        machine_.now() + options_.frameInterval <= promised) {
        return true;
    }
    lastDrawn_ = wall;
    return false;
}

void Bridge::frame() {
    if (!terminal_.isOpen()) return;
    if (frameFallsBehind()) {
        frameEvent_ = machine_.clock().scheduleQuiet(machine_.now() + options_.frameInterval,
                                                     [this] { frame(); });
        appointFrame(machine_.now() + options_.frameInterval);
        return;
    }
    lastFrame_ = machine_.now();
    ++frames_;
    con::TextScreen& screen = console_.screen();
    // The terminal compares the rows itself (it sees a scroll where the marks see every row
    // of the window changed).
    screen.takeDirtyRows();
    screen.takeCursorMoved();
    terminal_.putScreen(screen.cells());
    terminal_.placeCursor(screen.screenColumn(), screen.screenRow(), screen.cursorShape());
    terminal_.update();
    if (bellPending_) {
        bellPending_ = false;
        terminal_.ring();
        terminal_.update();
    }
    if (options_.onFrame) options_.onFrame(lastFrame_);
}

void Bridge::readInput() {
    char buffer[4096];
    const ssize_t n = read(options_.inFd, buffer, sizeof buffer);
    if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        // The terminal is gone: no more keys.
        stopReading();
        inputGone_ = true;
        return;
    }
    keys_.push(std::string_view(buffer, static_cast<std::size_t>(n)));
    takeKeys();
    machine_.keyFeed().keysWaiting();
}

// Decodes what was read into keys held for the key buffer; while any are held, the terminal
// is not read.
void Bridge::takeKeys() {
    machine_.clock().cancel(escapeEvent_);
    while (auto stroke = keys_.next()) held_.push_back(*stroke);
    if (!held_.empty()) {
        stopReading();
    } else if (keys_.pending()) {
        armEscape();
    }
}

// A lone ESC counts as the Esc key once escapeWait passes with no more bytes read.
void Bridge::armEscape() {
    if (!reading_) return;
    escapeEvent_ = machine_.clock().scheduleQuiet(machine_.now() + options_.escapeWait, [this] {
        if (auto stroke = keys_.flush()) held_.push_back(*stroke);
        takeKeys();
        machine_.keyFeed().keysWaiting();
    });
}

std::optional<KeyStroke> Bridge::nextKey() {
    if (held_.empty()) {
        resumeReading();
        return std::nullopt;
    }
    const KeyStroke stroke = held_.front();
    held_.pop_front();
    if (held_.empty()) resumeReading();
    return stroke;
}

void Bridge::resumeReading() {
    if (reading_ || inputGone_ || !(entered_ || keysEntered_)) return;
    reading_ = true;
    machine_.host().watch(options_.inFd, POLLIN, [this](short) { readInput(); });
    if (keys_.pending()) armEscape();
}

void Bridge::stopReading() {
    machine_.clock().cancel(escapeEvent_);
    if (!reading_) return;
    reading_ = false;
    machine_.host().unwatch(options_.inFd);
}

void Bridge::resized() {
    char drain[64];
    while (read(winchRead_, drain, sizeof drain) > 0) {
    }
    winsize ws{};
    if (!terminal_.isOpen() || ioctl(options_.outFd, TIOCGWINSZ, &ws) != 0) return;
    terminal_.resize(ws.ws_row, ws.ws_col);
    terminal_.putScreen(console_.screen().cells());
    scheduleFrame();
}

}  // namespace

uint64_t fullScreenStarts() {
    return fullScreenEntries.load();
}

std::unique_ptr<TerminalConsole> attachTerminal(Machine& machine, std::string& whyNot,
                                                const TerminalOptions& options) {
    if (!isatty(options.inFd)) {
        whyNot =
            "standard input is not a terminal: the text console needs an interactive "
            "terminal of at least 80 x 25";
        return nullptr;
    }
    // Keys only (no screen) show nothing: standard output may go anywhere, and any size of
    // terminal types the same keys.
    const bool shown = options.screen;
    if (shown && !isatty(options.outFd)) {
        whyNot =
            "standard output is not a terminal: the text console needs an interactive "
            "terminal of at least 80 x 25";
        return nullptr;
    }
    const char* type = options.terminalType ? options.terminalType : std::getenv("TERM");
    if (!type || !*type) {
        whyNot = "the terminal type is not known (TERM is not set)";
        return nullptr;
    }
    const auto check = CursesTerminal::checkType(type, shown ? options.outFd : options.inFd);
    if (check == CursesTerminal::TypeCheck::Unknown) {
        whyNot = std::string("the terminal type \"") + type + "\" is not in the terminfo database";
        return nullptr;
    }
    if (shown && check == CursesTerminal::TypeCheck::NoCursorAddressing) {
        whyNot = std::string("the terminal type \"") + type +
                 "\" cannot place its cursor: the text console needs a full-screen terminal";
        return nullptr;
    }
    winsize ws{};
    if (shown && (ioctl(options.outFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col < SCREEN_COLUMNS ||
                  ws.ws_row < SCREEN_ROWS)) {
        whyNot = "the terminal is " + std::to_string(ws.ws_col) + " x " +
                 std::to_string(ws.ws_row) + ": the text console needs at least 80 x 25";
        return nullptr;
    }
    return std::make_unique<Bridge>(machine, options, type);
}

}  // namespace pc::host
