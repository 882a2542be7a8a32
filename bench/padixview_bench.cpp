// libs: padixview_core
// padixview's main loop on the simulated PC, both sticks still at their centres, VGA:
//
//  - PassesPerVirtualSecond: headless, the loop's passes (both sticks timed through the
//    library, buttons read, the key buffer polled) per second of virtual time, and the wall
//    time a pass costs the host. Nothing changes on the screen, so no pass draws anything.
//  - RealtimeStillStickCpu: the whole program in real time for 10 s of wall time (the loop
//    polls without pause, as it is written to), on the headless console and display (no
//    window, no PNG); reports the process CPU time per wall second.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "apps/padixview/padixview.h"
#include "bench/bench_support.h"
#include "platform/console/headless.h"
#include "platform/devices/game_port.h"
#include "platform/graphics/display_card.h"
#include "platform/machine/game_port_card.h"
#include "platform/machine/machine.h"

namespace {

// A machine with a game port (both sticks centred), a VGA card and the headless console.
struct Bench {
    explicit Bench(bool realtime) : machine(Options(realtime)), console(machine) {
        pc::GamePort& port = pc::plugGamePort(machine);
        for (int axis = 0; axis < pc::GamePort::AXES; ++axis)
            port.setAxis(axis, pc::GamePort::CENTER_OHMS);
    }
    static pc::MachineOptions Options(bool realtime) {
        pc::MachineOptions options;
        options.realtime = realtime;
        return options;
    }
    pc::Machine machine;
    pc::con::HeadlessConsole console;
    pc::gfx::DisplayCard display{machine, pc::gfx::Adapter::Vga};
};

void BM_PassesPerVirtualSecond(benchmark::State& state) {
    Bench bench(false);
    StartUp();
    Pass();  // the first pass prints the four numbers
    const uint64_t generation = bench.display.generation();
    const pc::Nanos start = bench.machine.now();
    for (auto _ : state) Pass();
    const double virtualSeconds = static_cast<double>(bench.machine.now() - start) / pc::SEC;
    state.counters["passes_per_virtual_s"] =
        static_cast<double>(state.iterations()) / virtualSeconds;
    state.counters["virtual_us_per_pass"] = 1e6 * virtualSeconds / state.iterations();
    state.counters["screen_changes"] = static_cast<double>(bench.display.generation() - generation);
}
BENCHMARK(BM_PassesPerVirtualSecond)->Unit(benchmark::kMicrosecond);

void BM_RealtimeStillStickCpu(benchmark::State& state) {
    for (auto _ : state) {
        Bench bench(true);
        bench.machine.stopAt(bench.machine.now() + 10 * pc::SEC);
        const double cpu0 = pc::bench::cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        const pc::Nanos virtual0 = bench.machine.now();
        try {
            PadixviewRun();
        } catch (const pc::MachineStopped&) {
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (pc::bench::cpuSeconds() - cpu0) / wall;
        state.counters["wall_s"] = wall;
        state.counters["virtual_s"] = static_cast<double>(bench.machine.now() - virtual0) / pc::SEC;
        bench.machine.clearStop();
    }
}
BENCHMARK(BM_RealtimeStillStickCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
