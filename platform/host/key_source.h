// Where a program's keys come from on the host, and how that is chosen at start-up.
//
// The machine's keyboard takes its keys from one source (pc::KeySource, attached to the
// machine's pc::KeyFeed, platform/machine/key_feed.h), and only as fast as the BIOS key buffer
// has room for them: a source holds the rest and never drops a key.
//
//  - the terminal (platform/host/terminal/console_bridge.h): a text program's keys, with its
//    full-screen display; or, for a graphics program without a window, the terminal's keys
//    alone (TerminalOptions::screen = false), so that its key calls never start the text
//    display. The terminal stops reading while it holds keys: the kernel and the terminal
//    keep the rest of a paste.
//  - a window: a graphics program's keys from its window. The window turns its key events
//    into BIOS key codes on its own thread and hands them to a pc::HostKeyQueue
//    (platform/machine/host_key_queue.h), which keeps them until the machine has room. The
//    display card makes its queue when it opens the window, during the machine's set-up: a
//    keyboard that already has a source when the program's entry attaches the terminal is the
//    window's, and the terminal then takes no keys (attachTerminal with the ProgramInfo, below).
//  - a script (pc::ScriptKeys): keys at virtual times, for tests (the headless console's keys).
//
// A window implements its key source like this:
//
//     class Window {
//         pc::HostKeyQueue keys_{machine};            // attaches itself to the keyboard
//         void onKeyEvent(const SDL_KeyboardEvent& e) {   // the window's own thread
//             if (auto code = biosCode(e)) keys_.push(pc::KeyStroke{*code});
//         }
//     };
//
// Which program gets which: keySourceFor().
#pragma once

#include <memory>
#include <string>

#include "platform/host/card.h"
#include "platform/host/terminal/console_bridge.h"

namespace pc {
class Machine;
}

namespace pc::host {

enum class KeySourceKind { Terminal, TerminalKeysOnly, Window };

// The key source of a program: a text program takes the terminal with its full-screen
// display; a graphics program its window when it shows one, else the terminal's keys alone.
// (Tests attach a script instead.)
constexpr KeySourceKind keySourceFor(const ProgramInfo& program, bool windowShown) {
    if (program.screen == ProgramInfo::Screen::Text) return KeySourceKind::Terminal;
    return windowShown ? KeySourceKind::Window : KeySourceKind::TerminalKeysOnly;
}

// The terminal of attachTerminal (terminal/console_bridge.h), with `screen` and `keys` as the
// program needs them (keySourceFor): a text program gets the full-screen display and the
// terminal's keys; a graphics program no display, and the terminal's keys only when no window
// took the keyboard before. While a replay runs (platform/host/session.h) the terminal is left
// alone: the console is shown nowhere and the keys come from the recording.
std::unique_ptr<TerminalConsole> attachTerminal(Machine& machine, const ProgramInfo& program,
                                                std::string& whyNot, TerminalOptions options = {});

}  // namespace pc::host
