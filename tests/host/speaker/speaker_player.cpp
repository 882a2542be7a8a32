// A program that plays a fixed scenario through the sound library on a configured machine,
// for the tests of the live audio path and of WAV files cut short by a signal, and for the
// CPU benchmarks. The scenario is named by PLAYER_SCENARIO:
//   tone      SndTone(PLAYER_HZ, 18) at time base 3 (440 Hz unless PLAYER_HZ says), then about
//             1.4 s more, then SndClose
//   endless   SndTone(440, 0) at time base 3, until the process is ended
//   idle0     the library at time base 0, nothing played, for PLAYER_SECONDS (default 10)
//   tone0     SndTone(440, 0) at time base 0 for PLAYER_SECONDS
#include <cstdlib>
#include <string>

#include "platform/host/machine_setup.h"
#include "platform/pc.h"
#include "sound/vumo.h"

namespace {

uint32_t Ticks() {
    return pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
}

// Waits about `bios` BIOS ticks, polling the clock as a DOS program would.
void WaitTicks(uint32_t bios) {
    const uint32_t start = Ticks();
    while (Ticks() - start < bios) {
    }
}

int Play() {
    const char* s = std::getenv("PLAYER_SCENARIO");
    const std::string scenario = s ? s : "tone";
    const char* secs = std::getenv("PLAYER_SECONDS");
    const uint32_t seconds = secs ? static_cast<uint32_t>(std::atoi(secs)) : 10;
    const char* hz = std::getenv("PLAYER_HZ");
    if (scenario == "tone") {
        SndOpen(1023, 3);
        SndTone(hz ? static_cast<uint16_t>(std::atoi(hz)) : 440, 18);
        WaitTicks(45);
    } else if (scenario == "endless") {
        SndOpen(1023, 3);
        SndTone(440, 0);
        for (;;) WaitTicks(1000);
    } else if (scenario == "idle0" || scenario == "tone0") {
        SndOpen(1023, 0);
        if (scenario == "tone0") SndTone(440, 0);
        WaitTicks(seconds * 182 / 10);
    } else {
        return 3;
    }
    SndClose();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    pc::host::ProgramInfo program;
    program.sound = true;
    return pc::host::runProgram(argc, argv, Play, program);
}
