// libs: Threads::Threads
// The real graphics programs in their windows, on an X server of the bench's own (Xvfb), in
// real time, for ten seconds of wall time with nothing happening:
//
//  - BgidemoIdle: bgidemo at its first page, waiting for a key.
//  - PadixviewStillSticks: padixview with both sticks played from a script that holds them
//    still at their centres (its loop polls the sticks without pause).
//
// Each reports the program's CPU time per wall second (all its threads, from /proc) after a
// second of start-up. The machine's speaker stays at its default (live audio, SDL's dummy
// driver unless SDL_AUDIODRIVER says otherwise).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb.h"

#ifndef BGIDEMO_PATH
#error "BGIDEMO_PATH must name the bgidemo binary"
#endif
#ifndef PADIXVIEW_PATH
#error "PADIXVIEW_PATH must name the padixview binary"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs `args` (a program and its settings) in its window for 10 s and reports its CPU.
void RunInWindow(benchmark::State& state, std::vector<std::string> args) {
    pc::test::Xvfb xvfb;
    if (xvfb.display().empty()) {
        state.SkipWithError("Xvfb did not start");
        return;
    }
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    setenv("SDL_AUDIODRIVER", getenv("SDL_AUDIODRIVER") ? getenv("SDL_AUDIODRIVER") : "dummy", 1);
    const pc::test::TempDir tempDir("window-bench");
    const fs::path dir = tempDir.path();
    std::ofstream(dir / "still.txt") << "0 50 50 0 0\n";
    for (std::string& a : args) {
        if (a.find("@DIR@") != std::string::npos) a.replace(a.find("@DIR@"), 5, dir.string());
    }
    for (auto _ : state) {
        pc::test::Process program(
            pc::test::Process::Options{args, (dir / "err.txt").string(), "", dir.string()});
        if (!program.started()) {
            state.SkipWithError("the program did not start");
            break;
        }
        std::this_thread::sleep_for(1s);  // start-up, the window and its first frames
        const std::string pid = std::to_string(program.pid());
        // Also from the scheduler's nanoseconds of the threads it has: /proc's 10 ms steps
        // are a tenth of a percent each over the 10 s.
        const double runStart = pc::bench::processRunSeconds(pid);
        const pc::bench::CpuShare idle = pc::bench::cpuShareOver(pid, 10s);
        const double runEnd = pc::bench::processRunSeconds(pid);
        state.SetIterationTime(idle.wallSeconds);
        state.counters["cpu_percent_of_core"] = idle.percentOfCore();
        state.counters["run_percent_of_core"] = 100.0 * (runEnd - runStart) / idle.wallSeconds;
        state.counters["peak_rss_MiB"] = pc::bench::statusMiB(pid, "VmHWM");
        if (idle.cpuSeconds < 0) state.SkipWithError("the program ended early");
    }
}

void BgidemoIdle(benchmark::State& state) {
    RunInWindow(state, {BGIDEMO_PATH, "--set", "display.window=on"});
}

void PadixviewStillSticks(benchmark::State& state) {
    RunInWindow(
        state, {PADIXVIEW_PATH, "--set", "display.window=on", "--set",
                "joystick.a=script:@DIR@/still.txt", "--set", "joystick.b=script:@DIR@/still.txt"});
}

}  // namespace

BENCHMARK(BgidemoIdle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(PadixviewStillSticks)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
