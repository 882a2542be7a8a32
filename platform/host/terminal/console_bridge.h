// The terminal bridge: the machine's 80 x 25 text screen shown in the user's terminal, and
// the terminal's keys typed on the machine's keyboard.
//
//     pc::Machine machine(options);                 // real time
//     std::string why;
//     auto terminal = pc::host::attachTerminal(machine, why);
//     if (!terminal) { std::fprintf(stderr, "%s\n", why.c_str()); return 1; }
//     ... run the program ...
//
// The terminal is put into full-screen mode when the program first uses the screen or the
// keyboard, and restored when the returned object goes, when the process exits (also through
// exit()), and on SIGINT (Ctrl-C, unless the options make it a key), SIGTERM, SIGHUP, SIGQUIT
// and the crash signals.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/machine/clock.h"

namespace pc {
class Machine;
}

namespace pc::host {

struct TerminalOptions {
    // True: the text console is shown full-screen and the terminal's keys are the keyboard's
    // (a text program). False: keys only (a graphics program that has no window): the
    // terminal gives its keys once the program uses the keyboard, nothing is drawn, standard
    // output goes straight to the terminal, and the full-screen display never starts.
    bool screen = true;
    // False (with screen false): the terminal gives no keys either, only standard output (a
    // graphics program whose window gives the keys). The terminal's modes are left alone.
    bool keys = true;
    // Shortest time between two redraws: changes made meanwhile are drawn together.
    Nanos frameInterval = 20 * MSEC;
    // The same while the screen keeps changing from one frame to the next (a stream of text):
    // a stream costs fewer redraws (10 a second, each a write to the terminal, and in real
    // time the machine's wake-up for it), and a change that stands for this long is still
    // drawn.
    Nanos busyFrameInterval = 100 * MSEC;
    // How long a lone ESC byte waits for the rest of a key sequence (Alt+letter, cursor
    // keys) before it counts as the Esc key.
    Nanos escapeWait = 40 * MSEC;
    // Hears each frame as it is drawn (machine thread), with the virtual time it shows. For
    // tests of the frames' timing.
    std::function<void(Nanos shows)> onFrame;
    // The terminal: descriptors and terminfo name (null: $TERM). Tests give a pty here.
    int inFd = 0;
    int outFd = 1;
    const char* terminalType = nullptr;
    // Called from the signal handler with the signal's number, after the terminal is restored
    // and before the signal ends the process, for the program's own async-signal-safe
    // clean-up (removing pty links, a recording's last line).
    void (*onEndingSignal)(int signal) = nullptr;
    // True: Ctrl-C, Ctrl-Z, Ctrl-S and Ctrl-Q are keys like any other (BIOS codes 0x2E03,
    // 0x2C1A, 0x1F13, 0x1011): the terminal sends no signal for them and does no XON/XOFF
    // of its own. For a program that must pass them on (a terminal program); its way out is
    // then its own key, or a signal from outside. False: Ctrl-C interrupts, Ctrl-Z suspends.
    bool controlKeys = false;
};

class TerminalConsole {
  public:
    virtual ~TerminalConsole() = default;
    // Redraws sent to the terminal so far.
    virtual uint64_t frames() const = 0;
    // Leaves the full-screen display now (as at exit): the terminal is restored and the
    // program's last plain output is written to it. Later console calls draw nothing more.
    virtual void restore() = 0;
};

// How many times a full-screen display has started in this process: what was written to the
// terminal before one started is covered by it.
uint64_t fullScreenStarts();

// Attaches the console to the terminal on standard input and output. Returns null, with the
// reason in `whyNot`, when standard input or output is not a terminal, its type is unknown,
// or it is smaller than 80 x 25. A terminal made smaller later shows the top-left part of
// the screen until it is made large enough again.
std::unique_ptr<TerminalConsole> attachTerminal(Machine& machine, std::string& whyNot,
                                                const TerminalOptions& options = {});

}  // namespace pc::host
