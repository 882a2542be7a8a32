// A graphics program for the window test that never ends by itself: it draws, then reads
// keys and tells each one on standard error ("key 011B"), so that the test sees the Esc a
// first close of the window types and the end a second close brings.
#include <cstdio>
#include <memory>

#include "platform/console.h"
#include "platform/console/console_core.h"
#include "platform/graphics.h"
#include "platform/host/machine_setup.h"

namespace {

int Probe(pc::host::MachineSetup& setup) {
    using namespace pc::gfx;
    pc::con::Console console(setup.machine());  // the keys come from the window
    int driver = DETECT, mode = 0;
    registerbgidriver(&EGAVGA_driver);
    initgraph(&driver, &mode, "");
    setfillstyle(SOLID_FILL, RED);
    bar(10, 10, 100, 100);
    std::fprintf(stderr, "drawn\n");
    while (true) {
        std::fprintf(stderr, "key %04X\n", pc::con::readKey());
        std::fflush(stderr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.screen = pc::host::ProgramInfo::Screen::Graphics;
    return pc::host::runProgram(argc, argv, Probe, program);
}
