// libs: console
// A program's idle loop on the console: each pass tests for a key, reads the Insert flag
// (0040:0017), puts the cursor where it is and sets the cursor shape it has, as the sound test
// program's main loop does while nobody types. Every call is quiet, so the machine skips
// forward to the timer's next edge.
//
//  - IdleLoopHeadless: ten virtual seconds of the loop on a headless machine; the wall time
//    they take (goal: under 5 ms) and the passes run.
//  - IdleLoopRealTime: the same loop in real time for ten wall seconds; the process's CPU time
//    (getrusage) per wall second (goal: under 0.3 % of a core). The console is the headless
//    one, so this is the machine's own cost: a terminal with nothing to redraw adds none.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "bench/bench_support.h"
#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

using namespace pc::con;

constexpr pc::Nanos LOOP_TIME = 10 * pc::SEC;

void IdlePass() {
    if (keyWaiting()) readKey();
    benchmark::DoNotOptimize(pc::peekb(pc::BDA_SEG, pc::BDA_KBD_FLAGS) & pc::KBD_FLAG_INSERT);
    moveTo(10, 5);
    setCursorShape(CursorShape::Normal);
}

void StartScreen() {
    setWindow(1, 1, 80, 24);
    moveTo(10, 5);
    setCursorShape(CursorShape::Normal);
}

void IdleLoopHeadless(benchmark::State& state) {
    long passes = 0;
    for (auto _ : state) {
        pc::Machine machine;
        HeadlessConsole console(machine);
        StartScreen();
        passes = 0;
        while (machine.now() < LOOP_TIME) {
            IdlePass();
            ++passes;
        }
    }
    state.counters["passes_per_10s"] = static_cast<double>(passes);
}

void IdleLoopRealTime(benchmark::State& state) {
    for (auto _ : state) {
        pc::MachineOptions options;
        options.realtime = true;
        pc::Machine machine(options);
        HeadlessConsole console(machine);
        StartScreen();
        const double cpuStart = pc::bench::cpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        long passes = 0;
        const pc::Nanos end = machine.now() + LOOP_TIME;
        while (machine.now() < end) {
            IdlePass();
            ++passes;
        }
        const double cpu = pc::bench::cpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["passes_per_10s"] = static_cast<double>(passes);
    }
}

}  // namespace

BENCHMARK(IdleLoopHeadless)->Unit(benchmark::kMillisecond);
BENCHMARK(IdleLoopRealTime)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
