// padixview's entry: the machine is configured from the command line (--config, --set,
// --help): the display adapter and where its picture goes (a window, a PNG), the sticks on the
// game port (the host's joystick, a script, none). The program says it draws graphics and
// reads the sticks, so the cards choose what serves it; then it runs on that machine.
//
// The keys come from the window; without one, from the terminal the program was started in,
// as for a text program. Standard output written before the keyboard is first used (the
// messages of a start-up that stops: "Game port not detected") reaches the real standard
// output either way.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "apps/padixview/padixview.h"
#include "platform/console/console_core.h"
#include "platform/host/display_card.h"
#include "platform/host/machine_setup.h"
#include "platform/host/terminal_bridge.h"

namespace {

// With the window and no terminal, the text console is shown nowhere: its early standard
// output goes to the real standard output, in the host's line ends.
class PlainOutput : public pc::con::ConsoleView {
  public:
    void earlyOutput(std::string_view bytes) override {
        for (char c : bytes) {
            if (c != '\r') std::fputc(c, stdout);
        }
        std::fflush(stdout);
    }
};

int RunOnMachine(pc::host::MachineSetup& setup) {
    // The keys come from the window; without one, from the terminal, as for a text program.
    // The terminal, when there is one, also takes the standard output.
    std::string whyNot;
    pc::host::TerminalOptions options;
    options.onEndingSignal = pc::host::runSignalCleanups;
    auto terminal = pc::host::attachTerminal(setup.machine(), setup.program(), whyNot, options);
    std::unique_ptr<pc::con::Console> console;
    PlainOutput plain;
    if (!terminal) {
        if (!pc::host::displayHost(setup).hasWindow()) {
            std::fprintf(stderr, "padixview: no window and no terminal for the keys: %s\n",
                         whyNot.c_str());
            return 1;
        }
        console = std::make_unique<pc::con::Console>(setup.machine());
        console->setView(&plain);
    }
    const int status = PadixviewRun();
    if (console) console->setView(nullptr);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.screen = pc::host::ProgramInfo::Screen::Graphics;
    program.sticks = true;
    return pc::host::runProgram(argc, argv, RunOnMachine, program);
}
