// wiroterm's entry: the machine is configured from the command line (--config, --set, --help;
// COM1 on a new pty by default, its slave path announced on standard error), the 80 x 25
// screen and the keyboard are the user's terminal, and the program runs on that machine.
#include <cstdio>
#include <string>

#include "apps/wiroterm/wiroterm.h"
#include "platform/host/key_source.h"
#include "platform/host/machine_setup.h"
#include "platform/host/signal_cleanup.h"
#include "platform/host/terminal/console_bridge.h"

namespace {

int RunOnMachine(pc::host::MachineSetup& setup) {
    std::string whyNot;
    pc::host::TerminalOptions options;
    options.onEndingSignal = pc::host::runSignalCleanups;  // no pty link left behind
    // Ctrl-C, Ctrl-S, Ctrl-Q and Ctrl-Z go to the line like any typed character; Alt+X is
    // the way out (or a signal from outside).
    options.controlKeys = true;
    auto terminal = pc::host::attachTerminal(setup.machine(), setup.program(), whyNot, options);
    if (!terminal) {
        std::fprintf(stderr, "wiroterm: %s\n", whyNot.c_str());
        return 1;
    }
    return WirotermRun();
}

}  // namespace

int main(int argc, char** argv) {
    return pc::host::runProgram(argc, argv, RunOnMachine);
}
