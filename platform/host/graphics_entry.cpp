/*
 * Finds a graphics program its keys and its text console. The terminal is tried first even when a
 * window exists, and a separate console is made only when that fails and the window can supply the
 * keys.
 */
#include "platform/host/graphics_entry.h"

#include <cstdio>
#include <string>

#include "platform/host/key_source.h"
#include "platform/host/machine_setup.h"
#include "platform/host/monitor_card.h"
#include "platform/host/signal_cleanup.h"

namespace pc::host {

GraphicsEntry::~GraphicsEntry() {
    // The view belongs to the caller, so it is detached before the console is destroyed.
    if (console_) console_->setView(nullptr);
}

bool GraphicsEntry::attach(MachineSetup& setup, const char* program, con::ConsoleView* plainView) {
    std::string whyNot;
    TerminalOptions options;
    options.onEndingSignal = runSignalCleanups;
    terminal_ = attachTerminal(setup.machine(), setup.program(), whyNot, options);
    if (terminal_) return true;
    if (!displayHost(setup).hasWindow()) {
        std::fprintf(stderr, "%s: no window and no terminal for the keys: %s\n", program,
                     whyNot.c_str());
        return false;
    }
    console_ = std::make_unique<con::Console>(setup.machine());
    if (plainView) console_->setView(plainView);
    return true;
}

}  // namespace pc::host
