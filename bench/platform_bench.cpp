// libs: platform
// The simulated PC's own speed: idle waits, virtual time per wall second, one port access,
// and the CPU an idle real-time program costs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "bench/bench_support.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace {

// (a) A program that polls the BIOS tick count until 540 ticks (29.7 s) have passed.
void BM_Wait540Ticks(benchmark::State& state) {
    for (auto _ : state) {
        pc::Machine machine;
        const uint32_t start = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
        while (pc::peekd(pc::BDA_SEG, pc::BDA_TICKS) - start < 540) {
        }
        benchmark::DoNotOptimize(machine.now());
    }
}
BENCHMARK(BM_Wait540Ticks)->Unit(benchmark::kMillisecond);

// (b) Virtual seconds an idle headless machine runs per wall second.
void BM_IdleVirtualSecondsPerWallSecond(benchmark::State& state) {
    pc::Machine machine;
    const pc::Nanos chunk = 100 * pc::SEC;
    for (auto _ : state) machine.idleFor(chunk);
    state.counters["virtual_s_per_wall_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * chunk / pc::SEC, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IdleVirtualSecondsPerWallSecond)->Unit(benchmark::kMillisecond);

// (c) One port access, headless: a write and a read of the interrupt mask register.
void BM_PortAccess(benchmark::State& state) {
    pc::Machine machine;
    for (auto _ : state) {
        pc::outb(pc::PIC_MASK, 0xB8);
        benchmark::DoNotOptimize(pc::inb(pc::PIC_MASK));
    }
    state.SetItemsProcessed(state.iterations() * 2);  // items/s = port accesses per second
}
BENCHMARK(BM_PortAccess);

// (d) CPU share of one core used by a real-time program that polls the tick count for 10 s.
void BM_RealtimeIdlePollCpu(benchmark::State& state) {
    for (auto _ : state) {
        pc::MachineOptions options;
        options.realtime = true;
        pc::Machine machine(options);
        const double cpu0 = pc::bench::cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        const uint32_t start = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
        while (pc::peekd(pc::BDA_SEG, pc::BDA_TICKS) - start < 182) {
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cpu_percent_of_core"] = 100.0 * (pc::bench::cpuSeconds() - cpu0) / wall;
        state.counters["wall_s"] = wall;
    }
}
BENCHMARK(BM_RealtimeIdlePollCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
