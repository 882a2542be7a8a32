// libs: gameport platform
// Padix on the simulated game port, headless: what reading the sticks costs the host.
#include <benchmark/benchmark.h>

#include "gameport/padix.h"
#include "platform/devices/game_port.h"
#include "platform/machine/game_port_card.h"
#include "platform/machine/machine.h"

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

}  // namespace

BENCHMARK_MAIN();
