// vumotest's entry: the machine is configured from the command line (--config, --set, --help),
// the 80 x 25 screen and the keyboard are the user's terminal, the speaker sounds through the
// machine's speaker output, and the program runs on that machine.
#include <cstdio>
#include <string>

#include "apps/vumotest/vumotest.h"
#include "platform/host/card.h"
#include "platform/host/machine_setup.h"
#include "platform/host/signal_cleanup.h"
#include "platform/host/terminal/console_bridge.h"

namespace {

int RunOnMachine(pc::host::MachineSetup& setup) {
    std::string whyNot;
    pc::host::TerminalOptions options;
    // A signal that ends the program still finishes what the cards leave behind (the WAV
    // file's sizes), as the terminal is restored.
    options.onEndingSignal = pc::host::runSignalCleanups;
    auto terminal = pc::host::attachTerminal(setup.machine(), whyNot, options);
    if (!terminal) {
        std::fprintf(stderr, "vumotest: %s\n", whyNot.c_str());
        return 1;
    }
    return VumotestRun();
}

// A text program that sounds the speaker.
const pc::host::ProgramInfo PROGRAM{pc::host::ProgramInfo::Screen::Text, true, false};

}  // namespace

int main(int argc, char** argv) {
    return pc::host::runProgram(argc, argv, RunOnMachine, PROGRAM);
}
