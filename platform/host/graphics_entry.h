// The entry of a graphics program that takes keys: its keys come from its window, or without
// one from the terminal (keys only, terminal/console_bridge.h); the terminal, when there is one, also
// takes the standard output. With a window and no terminal, the text console is shown nowhere:
// a console is made for the program, and its early standard output goes to the view given.
//
//     int RunOnMachine(pc::host::MachineSetup& setup) {
//         pc::host::GraphicsEntry entry;
//         if (!entry.attach(setup, "padixview", &plainView)) return 1;
//         return ProgramRun();
//     }
#pragma once

#include <memory>

#include "platform/console/console_core.h"
#include "platform/host/terminal/console_bridge.h"

namespace pc::host {

class MachineSetup;

class GraphicsEntry {
  public:
    GraphicsEntry() = default;
    GraphicsEntry(const GraphicsEntry&) = delete;
    GraphicsEntry& operator=(const GraphicsEntry&) = delete;
    ~GraphicsEntry();

    // Attaches the terminal, or without one (and with a window) makes the console, whose view
    // is then `plainView` (null: none). False, after "PROGRAM: no window and no terminal for
    // the keys: WHY" on standard error, when there is neither a window nor a terminal.
    bool attach(MachineSetup& setup, const char* program, con::ConsoleView* plainView = nullptr);

  private:
    std::unique_ptr<TerminalConsole> terminal_;
    std::unique_ptr<con::Console> console_;
};

}  // namespace pc::host
