// padixview's entry: the machine is configured from the command line (--config, --set,
// --help): the display adapter and where its picture goes (a window, a PNG), the sticks on the
// game port (the host's joystick, a script, none). The program says it draws graphics and
// reads the sticks, so the cards choose what serves it; then it runs on that machine.
#include "apps/padixview/padixview.h"
#include "platform/host/machine_setup.h"

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.screen = pc::host::ProgramInfo::Screen::Graphics;
    program.sticks = true;
    return pc::host::runProgram(argc, argv, PadixviewRun, program);
}
