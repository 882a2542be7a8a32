// libs: host sound
// The speaker and the sound library: seconds of sound rendered into a WAV file per wall
// second headless, the resident memory of an hour of silence and a tone after it, the
// library's handler per tick, and the CPU of a real-time program that has
// the library installed at time base 0, idle and while a tone plays through live audio (SDL's
// dummy driver unless SDL_AUDIODRIVER says otherwise).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench/bench_support.h"
#include "platform/host/machine_setup.h"
#include "platform/pc.h"
#include "sound/vumo.h"
#include "sound/vumo_internal.h"

namespace {

pc::host::MachineConfig config(bool realtime, const std::string& speaker) {
    pc::host::MachineConfig c = pc::host::defaultConfig();
    pc::host::applySetting(c, "clock", realtime ? "realtime" : "headless");
    pc::host::applySetting(c, "com1", "none");
    pc::host::applySetting(c, "speaker", speaker);
    pc::host::finishConfig(c);
    return c;
}

pc::host::ProgramInfo soundProgram() {
    pc::host::ProgramInfo p;
    p.sound = true;
    return p;
}

void waitBiosTicks(uint32_t n) {
    const uint32_t start = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
    while (pc::peekd(pc::BDA_SEG, pc::BDA_TICKS) - start < n) {
    }
}

// A trill changing pitch every tick at time base 0 (146 changes a second) into a WAV file: per
// wall second, and per CPU second (the same on a quiet machine; on a busy one the figure that
// does not depend on what else runs). Thirty minutes of sound in all, so that one busy moment
// of the host moves the figure little.
void BM_RenderHeadless(benchmark::State& state) {
    const std::string path = "sound_bench.wav";
    double virtualSeconds = 0, wallSeconds = 0, cpu = 0;
    for (auto _ : state) {
        vumo::resetState();
        pc::host::MachineSetup setup(config(false, "wav:" + path), nullptr, soundProgram());
        SndOpen(1023, 0);
        SndTrill(1400, 600, 1, 1, 0);
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = pc::bench::cpuSeconds();
        setup.machine().idleFor(60 * pc::SEC);
        SndClose();
        setup.closeHost(nullptr);
        cpu += pc::bench::cpuSeconds() - cpu0;
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        virtualSeconds += 60;
    }
    std::remove(path.c_str());
    state.counters["sound_s_per_wall_s"] = virtualSeconds / wallSeconds;
    state.counters["sound_s_per_cpu_s"] = virtualSeconds / cpu;
}
BENCHMARK(BM_RenderHeadless)->Unit(benchmark::kMillisecond)->Iterations(30);

// An hour of virtual silence into a WAV file, then a tone of a second, headless: the resident
// memory at the end and at its peak (reset first, so the other benchmarks do not count). The
// samples go to the file as they are rendered, so neither depends on how long the silence was.
void BM_HourOfSilenceThenATone(benchmark::State& state) {
    const std::string path = "sound_bench_hour.wav";
    double peak = 0, resident = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts from what is resident
        vumo::resetState();
        pc::host::MachineSetup setup(config(false, "wav:" + path), nullptr, soundProgram());
        SndOpen(1023, 3);
        setup.machine().idleFor(3600 * pc::SEC);
        SndTone(440, 18);
        setup.machine().idleFor(2 * pc::SEC);
        SndClose();
        setup.closeHost(nullptr);
        resident = pc::bench::statusMiB("self", "VmRSS");
        peak = pc::bench::statusMiB("self", "VmHWM");
    }
    std::remove(path.c_str());
    state.counters["rss_mib"] = resident;
    state.counters["peak_rss_mib"] = peak;
}
BENCHMARK(BM_HourOfSilenceThenATone)->Unit(benchmark::kMillisecond)->Iterations(1);

// The handler's share of a tick: a headless machine at time base 0 with an endless trill,
// against the same machine with the BIOS handler alone.
void BM_HandlerPerTick(benchmark::State& state) {
    const bool library = state.range(0) != 0;
    double wall = 0, ticks = 0;
    for (auto _ : state) {
        vumo::resetState();
        pc::host::MachineSetup setup(config(false, "none"), nullptr, soundProgram());
        if (library) {
            SndOpen(1023, 0);
            SndTrill(1400, 600, 1, 1, 0);
        } else {
            // The same tick rate without the library.
            pc::outb(pc::PIT_MODE, 0x36);
            pc::outb(pc::PIT_CH0, 0x00);
            pc::outb(pc::PIT_CH0, 0x20);
        }
        const auto start = std::chrono::steady_clock::now();
        setup.machine().idleFor(60 * pc::SEC);
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ticks += 60 * 1193182.0 / 8192;
        SndClose();
    }
    state.counters["ns_per_tick"] = wall * 1e9 / ticks;
}
BENCHMARK(BM_HandlerPerTick)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// CPU of a real-time program over 10 s with the library at time base 0: range(0) = 0 plays
// nothing, 1 plays a tone throughout.
void BM_RealtimeCpu(benchmark::State& state) {
    const bool tone = state.range(0) != 0;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        vumo::resetState();
        pc::host::MachineSetup setup(config(true, "audio"), stderr, soundProgram());
        SndOpen(1023, 0);
        if (tone) SndTone(440, 0);
        const double cpu0 = pc::bench::cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        waitBiosTicks(182);
        cpu += pc::bench::cpuSeconds() - cpu0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        SndClose();
        setup.closeHost(nullptr);
    }
    state.counters["cpu_percent"] = 100 * cpu / wall;
}
BENCHMARK(BM_RealtimeCpu)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    ::setenv("SDL_AUDIODRIVER", "dummy", 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
