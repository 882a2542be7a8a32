// Where a program's keys come from on the host, and how that is chosen at start-up.
//
// The machine's keyboard takes its keys from one source (pc::KeySource, attached to the
// machine's pc::KeyFeed, platform/machine/key_feed.h), and only as fast as the BIOS key buffer
// has room for them: a source holds the rest and never drops a key.
//
//  - the terminal (platform/host/terminal_bridge.h): a text program's keys, with its
//    full-screen display; or, for a graphics program without a window, the terminal's keys
//    alone (TerminalOptions::screen = false), so that its key calls never start the text
//    display. The terminal stops reading while it holds keys: the kernel and the terminal
//    keep the rest of a paste.
//  - a window: a graphics program's keys from its window. The window turns its key events
//    into BIOS key codes on its own thread and hands them to a HostKeyQueue (below), which
//    keeps them until the machine has room. The display card makes its queue when it opens
//    the window, during the machine's set-up: a keyboard that already has a source when the
//    program's entry attaches the terminal is the window's, and the terminal then takes no
//    keys (attachTerminal with the ProgramInfo, terminal_bridge.h).
//  - a script (pc::ScriptKeys): keys at virtual times, for tests (the headless console's keys).
//
// A window implements its key source like this:
//
//     class Window {
//         pc::host::HostKeyQueue keys_{machine};      // attaches itself to the keyboard
//         void onKeyEvent(const SDL_KeyboardEvent& e) {   // the window's own thread
//             if (auto code = biosCode(e)) keys_.push(pc::KeyStroke{*code});
//         }
//     };
//
// Which program gets which: keySourceFor().
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/host/card.h"
#include "platform/machine/key_feed.h"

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

// Keys handed over from any host thread (a window's event thread), kept in order until the
// machine's key buffer has room for them. Attaches itself to the machine's keyboard when
// made (on the machine thread) and detaches when it goes. Nothing is dropped: a window
// cannot make its user type slower, so what waits is kept here, however much it is.
class HostKeyQueue : public KeySource {
  public:
    explicit HostKeyQueue(Machine& machine);
    ~HostKeyQueue() override;
    HostKeyQueue(const HostKeyQueue&) = delete;
    HostKeyQueue& operator=(const HostKeyQueue&) = delete;

    // Any thread.
    void push(KeyStroke stroke);
    std::size_t waiting() const;

    // Machine thread.
    std::optional<KeyStroke> nextKey() override;

  private:
    Machine& machine_;
    // Posted work checks that the queue still stands.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    mutable std::mutex mutex_;
    std::deque<KeyStroke> keys_;
    bool announced_ = false;  // a wake-up is posted and has not run yet
};

}  // namespace pc::host
