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
#include <string>
#include <string_view>

#include "apps/padixview/padixview.h"
#include "platform/console/console_core.h"
#include "platform/host/graphics_entry.h"
#include "platform/host/machine_setup.h"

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
    PlainOutput plain;  // outlives the entry, whose console may show its output here
    pc::host::GraphicsEntry entry;
    if (!entry.attach(setup, "padixview", &plain)) return 1;
    return PadixviewRun();
}

}  // namespace

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.screen = pc::host::ProgramInfo::Screen::Graphics;
    program.sticks = true;
    return pc::host::runProgram(argc, argv, RunOnMachine, program);
}
