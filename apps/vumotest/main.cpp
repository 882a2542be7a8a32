// vumotest's entry: the machine is configured from the command line (--config, --set, --help),
// the 80 x 25 screen and the keyboard are the user's terminal, the speaker sounds through the
// machine's speaker output, and the program runs on that machine.
#include <cstdio>
#include <string>

#include "apps/vumotest/vumotest.h"
#include "platform/host/machine_setup.h"
#include "platform/host/terminal_bridge.h"

namespace {

int RunOnMachine(pc::host::MachineSetup& setup) {
    std::string whyNot;
    auto terminal = pc::host::attachTerminal(setup.machine(), whyNot);
    if (!terminal) {
        std::fprintf(stderr, "vumotest: %s\n", whyNot.c_str());
        return 1;
    }
    return VumotestRun();
}

}  // namespace

int main(int argc, char** argv) {
    return pc::host::runProgram(argc, argv, RunOnMachine);
}
