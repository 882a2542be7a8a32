// libs: gameport platform
// Padix on the simulated game port, headless: what reading the sticks costs the host.
#include <benchmark/benchmark.h>

#include "gameport/padix.h"
#include "platform/devices/game_port.h"
#include "platform/machine/game_port_card.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

// (a) 1,000 JoyRead passes of both sticks at their centres (goal: under 50 ms).
void BM_JoyRead1000PassesBothSticks(benchmark::State& state) {
    pc::Machine machine;
    pc::GamePort& port = pc::plugGamePort(machine);
    for (int axis = 0; axis < pc::GamePort::AXES; ++axis) {
        port.setAxis(axis, pc::GamePort::CENTER_OHMS);
    }
    JoyInit();
    int16_t x, y;
    for (auto _ : state) {
        for (int pass = 0; pass < 1000; ++pass) {
            JoyRead(0, &x, &y);
            JoyRead(1, &x, &y);
        }
        benchmark::DoNotOptimize(x + y);
    }
    JoyTerm();
}
BENCHMARK(BM_JoyRead1000PassesBothSticks)->Unit(benchmark::kMillisecond);

// (b) One count that times out: 65536 reads of an axis with nothing plugged in (goal: under
// 1 ms).
void BM_TimeOut65536Reads(benchmark::State& state) {
    pc::Machine machine;
    pc::plugGamePort(machine);  // every axis unplugged
    for (auto _ : state) benchmark::DoNotOptimize(JoyTimeAxis(0x01));
}
BENCHMARK(BM_TimeOut65536Reads)->Unit(benchmark::kMicrosecond);

// (c) 1,000 position reads through the BIOS joystick service (int 15h, AH = 84h, DX = 1),
// both sticks at their centres: what padixview's "Bios" method costs a pass.
void BM_BiosPositions1000Passes(benchmark::State& state) {
    pc::Machine machine;
    pc::GamePort& port = pc::plugGamePort(machine);
    for (int axis = 0; axis < pc::GamePort::AXES; ++axis) {
        port.setAxis(axis, pc::GamePort::CENTER_OHMS);
    }
    pc::Regs regs;
    for (auto _ : state) {
        for (int pass = 0; pass < 1000; ++pass) {
            regs.ax = static_cast<uint16_t>(pc::SYS_FN_JOYSTICK << 8);
            regs.dx = pc::SYS_JOY_POSITIONS;
            pc::callInterrupt(pc::VEC_SYSTEM, regs);
        }
        benchmark::DoNotOptimize(regs.ax + regs.bx);
    }
}
BENCHMARK(BM_BiosPositions1000Passes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
