// pcdemo: switches on the simulated PC in real time and shows its BIOS clock ticking for a few
// seconds: the tick count at 0040:006C and the time of day it stands for.
#include <cstdio>

#include "platform/machine/machine.h"
#include "platform/pc.h"

int main() {
    pc::MachineOptions options;
    options.realtime = true;
    pc::Machine machine(options);
    std::printf("simulated PC running in real time; BIOS clock:\n");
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
