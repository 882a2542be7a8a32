// bgidemo's entry: the machine is configured from the command line (--config, --set, --help);
// choose the card with --set display=vga|ega|egamono|cga|hercules. The program says it draws
// graphics, so the display card chooses what serves it (a window, a PNG); then it runs on that
// machine with its keys from the window or, without one, from the terminal.
#include "apps/bgidemo/bgidemo.h"
#include "platform/host/graphics_entry.h"
#include "platform/host/machine_setup.h"

namespace {

int RunOnMachine(pc::host::MachineSetup& setup) {
    pc::host::GraphicsEntry entry;
    if (!entry.attach(setup, "bgidemo")) return 1;
    return BgidemoRun();
}

}  // namespace

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.screen = pc::host::ProgramInfo::Screen::Graphics;
    return pc::host::runProgram(argc, argv, RunOnMachine, program);
}
