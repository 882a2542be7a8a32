// pcdemo: switches on the simulated PC (in real time unless configured otherwise) and shows
// its BIOS clock ticking for a few seconds: the tick count at 0040:006C and the time of day
// it stands for.
#include <cstdio>

#include "platform/host/machine_setup.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

int ShowClock(pc::host::MachineSetup& setup) {
    pc::Machine& machine = setup.machine();
    std::printf("simulated PC running %s; BIOS clock:\n",
                machine.realtime() ? "in real time" : "headless");
    uint32_t last = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
    for (int shown = 0; shown < 5;) {
        const uint32_t ticks = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
        if (ticks - last < 18) continue;  // about one second
        last = ticks;
        const double seconds = ticks * 65536.0 / pc::PIT_CLOCK_HZ;
        const int s = static_cast<int>(seconds);
        std::printf("  ticks %7u  time %02d:%02d:%02d  virtual %.3f s\n", ticks, s / 3600,
                    s / 60 % 60, s % 60, machine.now() / 1e9);
        std::fflush(stdout);
        ++shown;
    }
    return 0;
}

}  // namespace

// The machine is configured as every program's is (--config, --set, --help).
int main(int argc, char** argv) {
    return pc::host::runProgram(argc, argv, ShowClock);
}
