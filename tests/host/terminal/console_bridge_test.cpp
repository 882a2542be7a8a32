// The terminal bridge on a pseudo-terminal: refusals, keys from the terminal, redraws that
// send only what changed at a bounded rate, and the way back to the terminal as it was.
#include "platform/host/terminal/console_bridge.h"

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/console/console_core.h"
#include "platform/host/key_source.h"
#include "platform/machine/host_key_queue.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/pty_terminal.h"

namespace pc::host {
namespace {

using namespace pc::con;

TerminalOptions on(int fd, const char* type = "xterm-256color") {
    TerminalOptions o;
    o.inFd = fd;
    o.outFd = fd;
    o.terminalType = type;
    return o;
}

class TerminalRefusalTest : public test::MachineTest {};

TEST_F(TerminalRefusalTest, NotATerminal) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string why;
    EXPECT_EQ(attachTerminal(machine(), why, on(fds[0])), nullptr);
    EXPECT_NE(why.find("standard input is not a terminal"), std::string::npos) << why;
    close(fds[0]);
    close(fds[1]);
}

TEST_F(TerminalRefusalTest, TooSmall) {
    test::PtyTerminal pty(70, 20);
    ASSERT_TRUE(pty.ok());
    std::string why;
    EXPECT_EQ(attachTerminal(machine(), why, on(pty.slave())), nullptr);
    EXPECT_NE(why.find("70 x 20"), std::string::npos) << why;
    EXPECT_NE(why.find("at least 80 x 25"), std::string::npos) << why;
}

TEST_F(TerminalRefusalTest, UnknownType) {
    test::PtyTerminal pty;
    std::string why;
    EXPECT_EQ(attachTerminal(machine(), why, on(pty.slave(), "no-such-terminal")), nullptr);
    EXPECT_NE(why.find("no-such-terminal"), std::string::npos) << why;
}

// A terminal that cannot place its cursor cannot show the screen: refused, with the reason,
// rather than a program that runs on with no display and no keys.
TEST_F(TerminalRefusalTest, NoCursorAddressing) {
    test::PtyTerminal pty;
    std::string why;
    EXPECT_EQ(attachTerminal(machine(), why, on(pty.slave(), "dumb")), nullptr);
    EXPECT_NE(why.find("\"dumb\" cannot place its cursor"), std::string::npos) << why;
}

class TerminalBridgeTest : public test::MachineTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        std::string why;
        terminal = attachTerminal(machine(), why, on(pty.slave()));
        ASSERT_NE(terminal, nullptr) << why;
    }
    // Starts the display and lets its first frame go out.
    void startDisplay() {
        clearWindow();
        machine().idleFor(100 * MSEC);
        pty.settle();
    }
    con::Console& console() { return con::Console::current(); }
    test::PtyTerminal pty;
    std::unique_ptr<TerminalConsole> terminal;
};

TEST_F(TerminalBridgeTest, KeysTypedOnTheTerminalReachTheBiosBuffer) {
    startDisplay();
    pty.type("a\x1b[A\x1bOP\x1bx\x1b[Z\r");
    ASSERT_TRUE(pty.waitTyped());
    for (uint16_t expected :
         {uint16_t{0x1E61}, KEY_UP, KEY_F1, altKey('x'), KEY_SHIFT_TAB, KEY_ENTER}) {
        EXPECT_EQ(readKey(), expected);
    }
}

// Every control key a PC keyboard can type reaches the program as its BIOS code: the host
// terminal neither stops its output on Ctrl-S nor turns Ctrl-C or Ctrl-Z into signals.
TEST_F(TerminalBridgeTest, ControlKeysReachTheProgramAsTheirBiosCodes) {
    std::string why;
    terminal.reset();
    TerminalOptions options = on(pty.slave());
    options.controlKeys = true;
    terminal = attachTerminal(machine(), why, options);
    ASSERT_NE(terminal, nullptr) << why;
    startDisplay();
    termios mode{};
    ASSERT_EQ(tcgetattr(pty.slave(), &mode), 0);
    EXPECT_EQ(mode.c_lflag & ISIG, 0u) << "no signals from keys";
    EXPECT_EQ(mode.c_iflag & (IXON | IXOFF), 0u) << "no XON/XOFF of the host terminal";
    pty.type(
        "\x13\x11\x03\x1a\x1c"
        "a");
    ASSERT_TRUE(pty.waitTyped());
    for (uint16_t expected : {uint16_t{0x1F13}, uint16_t{0x1011}, uint16_t{0x2E03},
                              uint16_t{0x2C1A}, uint16_t{0x0000}, uint16_t{0x1E61}}) {
        EXPECT_EQ(readKey(), expected);
    }
}

// The two shapes a program sets look different (xterm's DECSCUSR: underline for the normal
// cursor, block for the solid one), and at exit the terminal's own cursor comes back.
TEST_F(TerminalBridgeTest, CursorShapesAreTwoShapesAndTheTerminalsOwnComesBack) {
    startDisplay();
    setCursorShape(CursorShape::Solid);
    machine().idleFor(100 * MSEC);
    EXPECT_NE(pty.settle().find("\x1b[2 q"), std::string::npos) << "a steady block";
    setCursorShape(CursorShape::Normal);
    machine().idleFor(100 * MSEC);
    EXPECT_NE(pty.settle().find("\x1b[4 q"), std::string::npos) << "a steady underline";
    setCursorShape(CursorShape::Solid);
    machine().idleFor(100 * MSEC);
    pty.settle();
    terminal->restore();
    const std::string sent = pty.settle();
    const std::size_t own = sent.rfind("\x1b[0 q");
    ASSERT_NE(own, std::string::npos) << "the terminal's own cursor";
    EXPECT_EQ(sent.find("\x1b[2 q", own), std::string::npos);
    EXPECT_EQ(sent.find("\x1b[4 q", own), std::string::npos);
}

TEST_F(TerminalBridgeTest, LoneEscBecomesEscAfterTheWait) {
    startDisplay();
    pty.type("\x1b");
    ASSERT_TRUE(pty.waitTyped());
    const Nanos before = now();
    EXPECT_EQ(readKey(), KEY_ESC);
    EXPECT_GE(now() - before, TerminalOptions{}.escapeWait);
}

TEST_F(TerminalBridgeTest, AStreamOfChangesIsDrawnAtTheFrameRate) {
    startDisplay();
    const uint64_t frames = terminal->frames();
    const Nanos interval = TerminalOptions{}.frameInterval;
    const Nanos t0 = now();
    long changes = 0;
    while (now() - t0 < 5 * interval) {
        putChar(static_cast<uint8_t>('a' + changes % 26));
        ++changes;
    }
    machine().idleFor(200 * MSEC);
    EXPECT_GT(changes, 10000);
    // The first change is drawn at once, the rest at most once per interval.
    EXPECT_GE(terminal->frames(), frames + 2);
    EXPECT_LE(terminal->frames(), frames + 7);
    const uint64_t after = terminal->frames();
    machine().idleFor(1 * SEC);
    EXPECT_EQ(terminal->frames(), after) << "nothing changed: no frame";
}

TEST_F(TerminalBridgeTest, OneCellChangeSendsLittleMoreThanTheCell) {
    setAttribute(0x1E);
    startDisplay();
    const std::size_t before = pty.size();
    moveTo(40, 12);
    putGlyph(0xB3);
    machine().idleFor(100 * MSEC);
    const std::string sent = pty.settle().substr(before);
    EXPECT_NE(sent.find("\u2502"), std::string::npos);
    EXPECT_LT(sent.size(), 40u) << "sent " << sent.size()
                                << " bytes: " << ::testing::PrintToString(sent);
}

TEST_F(TerminalBridgeTest, GlyphsAndColoursAreSent) {
    startDisplay();
    setAttribute(0x1E);  // yellow on blue
    putText("\xC9\xCD\xBB\x01");
    machine().idleFor(100 * MSEC);
    const std::string sent = pty.settle();
    for (const char* glyph : {"\u2554", "\u2550", "\u2557", "\u263A"}) {
        EXPECT_NE(sent.find(glyph), std::string::npos) << glyph;
    }
    EXPECT_NE(sent.find("93"), std::string::npos) << "bright yellow (ANSI 11)";
    EXPECT_NE(sent.find("44"), std::string::npos) << "blue background (ANSI 4)";
}

TEST_F(TerminalBridgeTest, RestoreLeavesFullScreenAndWritesTheLastPlainOutput) {
    stdWrite("before\n");
    EXPECT_NE(pty.settle().find("before"), std::string::npos) << "written before the display";
    startDisplay();
    termios mode{};
    ASSERT_EQ(tcgetattr(pty.slave(), &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u) << "full screen: no line editing, no echo";
    putText("screen");
    runCls();
    stdWrite("goodbye\n");
    terminal->restore();
    const std::string sent = pty.settle();
    const std::size_t leave = sent.rfind("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << "left the alternate screen";
    EXPECT_NE(sent.find("goodbye", leave), std::string::npos) << "written after it";
    ASSERT_EQ(tcgetattr(pty.slave(), &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_NE(mode.c_cc[VQUIT], _POSIX_VDISABLE) << "Ctrl-\\ quits again";
    EXPECT_EQ(mode.c_lflag & ISIG, static_cast<tcflag_t>(ISIG)) << "Ctrl-C interrupts again";
}

// Pasted text: far more than the BIOS key buffer holds, faster than any program reads it.
std::string pastedText(std::size_t size) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        text += "line " + std::to_string(n) + ": pack my box with five dozen liquor jugs\r";
    }
    text.resize(size);
    return text;
}

// The terminal program's side of a paste: writes it from a thread of its own (a pty takes only
// a few kilobytes before the writer waits).
class Paste {
  public:
    Paste(test::PtyTerminal& pty, std::string text) : text_(std::move(text)) {
        writer_ = std::thread([&pty, this] { pty.type(text_); });
    }
    ~Paste() { writer_.join(); }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
    std::thread writer_;
};

std::string readKeys(std::size_t count) {
    std::string got;
    for (std::size_t i = 0; i < count; ++i) got += static_cast<char>(readKey() & 0xFF);
    return got;
}

TEST_F(TerminalBridgeTest, PastingTenKilobytesSendsAllOfIt) {
    startDisplay();
    Paste paste(pty, pastedText(10 * 1024));
    // The program is busy for a while: the keys wait in the bridge and the terminal.
    machine().idleFor(500 * MSEC);
    EXPECT_EQ(readKeys(paste.text().size()), paste.text());
    EXPECT_EQ(console().bells(), 0u) << "no key met a full buffer";
}

TEST_F(TerminalBridgeTest, BellRingsTheTerminal) {
    startDisplay();
    const std::size_t before = pty.size();
    putChar('\a');
    machine().idleFor(100 * MSEC);
    EXPECT_NE(pty.settle().find('\a', before), std::string::npos);
}

// While a stream keeps the screen changing, frames come a busy interval apart, and a change
// that stands for 100 ms of the machine's time is in one of them wherever it falls between
// two frames (on the machine's clock, so every phase can be tried).
TEST_F(TerminalBridgeTest, AChangeThatStandsFor100msAmidAStreamIsDrawnAtAnyPhase) {
    std::string why;
    terminal.reset();
    TerminalOptions options = on(pty.slave());
    uint64_t frames = 0;
    options.onFrame = [&frames](Nanos) { ++frames; };
    terminal = attachTerminal(machine(), why, options);
    ASSERT_NE(terminal, nullptr) << why;
    startDisplay();
    int streamed = 0;
    const auto streamStep = [&] {
        moveTo(1 + streamed % 60, 3);
        putChar(static_cast<uint8_t>('a' + streamed++ % 26));
        waitMs(1);
    };
    // Each mark differs from the others in every place.
    const auto mark = [](int m) {
        return std::string{static_cast<char>('A' + m), static_cast<char>('K' + m),
                           static_cast<char>('U' + m), static_cast<char>('0' + m)};
    };
    const Nanos phases[] = {0, 1 * MSEC, 20 * MSEC, 50 * MSEC, 79 * MSEC, 98 * MSEC};
    for (std::size_t m = 0; m < std::size(phases); ++m) {
        SCOPED_TRACE(phases[m]);
        const std::size_t before = pty.size();
        // Right after a frame of the stream, and then the phase.
        for (const uint64_t seen = frames; frames == seen;) streamStep();
        for (const Nanos start = now(); now() - start < phases[m];) streamStep();
        moveTo(1, 12);
        putText(mark(static_cast<int>(m)).c_str());
        const Nanos shown = now();
        while (now() - shown < 99 * MSEC) streamStep();
        machine().idleUntil(shown + 100 * MSEC);
        moveTo(1, 12);
        putText("    ");
        for (int i = 0; i < 50; ++i) streamStep();
        EXPECT_NE(pty.settle().find(mark(static_cast<int>(m)), before), std::string::npos);
    }
}

// In real time, frames are drawn on the wall clock: a stream of changes (output that flows
// only to the screen, which lets the machine run its time in long bursts) is drawn once a
// busy frame interval, each frame when the wall clock reaches it, so that a change that
// stands for 100 ms of the machine's time is drawn; the last state always gets drawn.
class RealTimeTerminalTest : public test::MachineTest {
  protected:
    RealTimeTerminalTest() : MachineTest(realtime()) {}
    static MachineOptions realtime() {
        MachineOptions o;
        o.realtime = true;
        return o;
    }
    test::PtyTerminal pty;
};

TEST_F(RealTimeTerminalTest, AStreamIsDrawnOnceABusyFrameInterval) {
    std::string why;
    auto terminal = attachTerminal(machine(), why, on(pty.slave()));
    ASSERT_NE(terminal, nullptr) << why;
    clearWindow();
    const Nanos t0 = now();
    const uint64_t frames0 = terminal->frames();
    for (int i = 0; i < 500; ++i) {
        putChar(static_cast<uint8_t>('a' + i % 26));
        waitMs(2);
    }
    putText("THE-END");
    waitMs(300);
    const double seconds = static_cast<double>(now() - t0) / SEC;
    const uint64_t frames = terminal->frames() - frames0;
    // One frame every 20 ms of the machine's time would be 50 a second; a stream draws 12.5.
    const double busy = static_cast<double>(TerminalOptions{}.busyFrameInterval) / SEC;
    EXPECT_LE(frames, static_cast<uint64_t>(seconds / busy + 2)) << seconds << " s";
    EXPECT_GE(frames, static_cast<uint64_t>(seconds / busy / 2)) << seconds << " s";
    EXPECT_NE(pty.settle().find("THE-END"), std::string::npos) << "the last state is drawn";
}

TEST_F(RealTimeTerminalTest, AChangeThatStandsFor100msAmidAStreamIsDrawnOnTime) {
    constexpr int MARKS = 10;
    // Each mark differs from the others in every place, so that a frame that shows it sends
    // it whole whatever the terminal showed before.
    const auto mark = [](int m) {
        return std::string{static_cast<char>('A' + m), static_cast<char>('K' + m),
                           static_cast<char>('U' + m), static_cast<char>('0' + m)};
    };
    struct Run {
        std::string out;              // what the terminal got in this run
        std::vector<Nanos> lateness;  // how late each frame was drawn against its moment
    };
    // Within a frame of its moment, and the few milliseconds a host takes to wake a thread: a
    // frame whose moment falls just after a wake-up is drawn at the next one, a frame later.
    const Nanos frame = TerminalOptions{}.frameInterval;
    const auto onTime = [frame](const Run& r) {
        return std::count_if(r.lateness.begin(), r.lateness.end(),
                             [frame](Nanos late) { return late <= frame + 5 * MSEC; });
    };
    const auto onTheWallClock = [&](const Run& r) {
        return onTime(r) >= static_cast<long>(r.lateness.size() * 9 / 10);
    };
    const auto marksWithAStream = [&]() {
        Run run;
        // The machine catches up with the wall clock after the last run's settling (its
        // frames would be late by the time it stood still), before any frame is counted.
        machine().idleFor(300 * MSEC);
        const std::size_t before = pty.received().size();
        std::string why;
        TerminalOptions options = on(pty.slave());
        options.onFrame = [&](Nanos shows) {
            run.lateness.push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - machine().pacer().wallAt(shows))
                    .count());
        };
        auto terminal = attachTerminal(machine(), why, options);
        EXPECT_NE(terminal, nullptr) << why;
        if (!terminal) return run;
        clearWindow();
        for (int m = 0; m < MARKS; ++m) {
            moveTo(1, 12);
            putText(mark(m).c_str());
            // 100 ms of a stream elsewhere on the screen, then the mark goes.
            const Nanos shown = now();
            for (int i = 0; now() - shown < 100 * MSEC; ++i) {
                moveTo(1 + i % 60, 3);
                putChar(static_cast<uint8_t>('a' + i % 26));
                waitMs(2);
            }
            moveTo(1, 12);
            putText("    ");
            for (int i = 0; i < 25; ++i) {
                moveTo(1 + i % 60, 3);
                putChar(static_cast<uint8_t>('A' + i % 26));
                waitMs(2);
            }
        }
        waitMs(200);
        run.out = pty.settle().substr(before);
        terminal.reset();
        return run;
    };
    // What is measured is the wall clock: a host that other processes starve for a moment
    // draws a few frames late however right the display is. Up to three runs, the last one
    // judged; a display that draws at the end of the machine's bursts fails every run.
    Run run;
    for (int attempt = 0; attempt < 3; ++attempt) {
        run = marksWithAStream();
        if (onTheWallClock(run)) break;
    }
    for (int m = 0; m < MARKS; ++m) {
        EXPECT_NE(run.out.find(mark(m)), std::string::npos) << "mark " << mark(m);
    }
    // Drawn when the wall clock reaches them, not at the end of the machine's long bursts.
    EXPECT_TRUE(onTheWallClock(run)) << "of " << run.lateness.size() << " frames, " << onTime(run)
                                     << " within a frame of their time";
}

// Keys only, as a graphics program without a window takes them: no full-screen display ever,
// standard output straight to the terminal, keys as with the display.
class TerminalKeysOnlyTest : public test::MachineTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        TerminalOptions options = on(pty.slave());
        options.screen = false;
        std::string why;
        terminal = attachTerminal(machine(), why, options);
        ASSERT_NE(terminal, nullptr) << why;
    }
    test::PtyTerminal pty;
    std::unique_ptr<TerminalConsole> terminal;
};

TEST_F(TerminalKeysOnlyTest, KeyCallsTakeKeysWithoutStartingTheDisplay) {
    stdWrite("Game port not detected\n");
    EXPECT_FALSE(keyWaiting());
    termios mode{};
    ASSERT_EQ(tcgetattr(pty.slave(), &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), 0u) << "keys as typed, not echoed";
    pty.type("a\x1b[A\x1bOP\r\x13\x03");
    ASSERT_TRUE(pty.waitTyped());
    for (uint16_t expected :
         {uint16_t{0x1E61}, KEY_UP, KEY_F1, KEY_ENTER, charKey(0x13), charKey(0x03)}) {
        EXPECT_EQ(readKey(), expected);
    }
    stdWrite("after\n");
    terminal->restore();
    const std::string sent = pty.settle();
    EXPECT_EQ(sent.find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
    EXPECT_NE(sent.find("Game port not detected"), std::string::npos);
    EXPECT_NE(sent.find("after"), std::string::npos);
    ASSERT_EQ(tcgetattr(pty.slave(), &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
    EXPECT_NE(mode.c_cc[VQUIT], _POSIX_VDISABLE);
}

// Keys only need no screen: a terminal smaller than 80 x 25, and standard output that is no
// terminal at all (a pipe), still give their keys; the output goes where it was sent.
TEST_F(TerminalRefusalTest, KeysOnlyNeedNoScreen) {
    test::PtyTerminal pty(40, 10);
    ASSERT_TRUE(pty.ok());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TerminalOptions options = on(pty.slave());
    options.outFd = fds[1];
    std::string why;
    EXPECT_EQ(attachTerminal(machine(), why, options), nullptr) << "the screen needs both";
    options.screen = false;
    auto terminal = attachTerminal(machine(), why, options);
    ASSERT_NE(terminal, nullptr) << why;
    stdWrite("to the pipe\n");
    EXPECT_FALSE(keyWaiting());
    pty.type("q");
    ASSERT_TRUE(pty.waitTyped());
    EXPECT_EQ(readKey(), charKey('q'));
    terminal.reset();
    close(fds[1]);
    char got[64] = {};
    EXPECT_GT(read(fds[0], got, sizeof got - 1), 0);
    EXPECT_EQ(std::string(got).find("to the pipe"), 0u) << got;
    close(fds[0]);
}

TEST_F(TerminalKeysOnlyTest, PastingTenKilobytesSendsAllOfIt) {
    keyWaiting();
    Paste paste(pty, pastedText(10 * 1024));
    machine().idleFor(500 * MSEC);
    EXPECT_EQ(readKeys(paste.text().size()), paste.text());
}

// The terminal as the program's ProgramInfo asks for it.
class TerminalForProgramTest : public test::MachineTest {
  protected:
    static ProgramInfo graphics() {
        ProgramInfo p;
        p.screen = ProgramInfo::Screen::Graphics;
        return p;
    }
    std::unique_ptr<TerminalConsole> attach(const ProgramInfo& program) {
        std::string why;
        auto t = attachTerminal(machine(), program, why, on(pty.slave()));
        EXPECT_NE(t, nullptr) << why;
        return t;
    }
    bool lineEditing() {
        termios mode{};
        tcgetattr(pty.slave(), &mode);
        return (mode.c_lflag & ICANON) != 0;
    }
    test::PtyTerminal pty;
};

TEST_F(TerminalForProgramTest, ATextProgramsKeyCallStartsTheDisplay) {
    auto terminal = attach(ProgramInfo{});
    EXPECT_FALSE(keyWaiting());
    machine().idleFor(100 * MSEC);
    EXPECT_NE(pty.settle().find("\x1b[?1049h"), std::string::npos) << "alternate screen";
}

TEST_F(TerminalForProgramTest, AGraphicsProgramWithoutAWindowTakesTheTerminalsKeysOnly) {
    auto terminal = attach(graphics());
    EXPECT_FALSE(keyWaiting());
    EXPECT_FALSE(lineEditing());
    pty.type("x");
    ASSERT_TRUE(pty.waitTyped());
    EXPECT_EQ(readKey(), charKey('x'));
    EXPECT_EQ(pty.settle().find("\x1b[?1049h"), std::string::npos) << "no alternate screen";
}

TEST_F(TerminalForProgramTest, AGraphicsProgramWithAWindowTakesItsKeysFromTheWindow) {
    HostKeyQueue window(machine());  // the display card's, made when it opened the window
    auto terminal = attach(graphics());
    EXPECT_EQ(machine().keyFeed().source(), &window);
    EXPECT_FALSE(keyWaiting());
    EXPECT_TRUE(lineEditing()) << "the terminal is left as it was";
    window.push(KeyStroke{KEY_F1, KeyStroke::Kind::Key});
    EXPECT_EQ(readKey(), KEY_F1);
    stdWrite("plain\n");
    EXPECT_NE(pty.settle().find("plain"), std::string::npos);
}

}  // namespace
}  // namespace pc::host
