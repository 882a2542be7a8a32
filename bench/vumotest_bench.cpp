// libs: Threads::Threads
// The real vumotest in a real terminal (tmux, 80 x 25), in real time with the machine's
// default speaker output, live audio (SDL's dummy driver where the machine has no sound
// card, so that the audio path is open all the same):
//
//  - Idle: the form with nothing to do for ten seconds (the main loop polls the keyboard, the
//    Insert flag and SndLen, and places the cursor, on every pass); reports the program's CPU
//    time per wall second and its resident memory (now and peak, VmRSS and VmHWM).
//
// The program is a process of its own: the figures are those of vumotest alone, read from
// /proc.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

#ifndef VUMOTEST_PATH
#error "VUMOTEST_PATH must name the vumotest binary"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void Idle(benchmark::State& state) {
    for (auto _ : state) {
        const pc::test::TempDir tempDir("vumotest-bench");
        const fs::path dir = tempDir.path();
        {
            pc::test::TmuxPane pane("vumotest-bench");
            // exec: the pane's process is vumotest itself.
            pane.start("cd " + pc::test::shellQuoted(dir.string()) +
                       " && SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} exec " +
                       pc::test::shellQuoted(VUMOTEST_PATH) + " 2>stderr.txt");
            if (!pane.waitFor("Sound Generation")) {
                state.SkipWithError("the form did not show");
                break;
            }
            const std::string pid = pane.format("#{pane_pid}");
            std::this_thread::sleep_for(1s);  // start-up and the first full redraw done
            const pc::bench::CpuShare idle = pc::bench::cpuShareOver(pid, 10s);
            state.SetIterationTime(idle.wallSeconds);
            state.counters["cpu_percent_of_core"] = idle.percentOfCore();
            state.counters["rss_MiB"] = pc::bench::statusMiB(pid, "VmRSS");
            state.counters["peak_rss_MiB"] = pc::bench::statusMiB(pid, "VmHWM");
            pane.keys("Escape");
            pc::test::waitUntil([&] { return !fs::exists("/proc/" + pid); }, 5s);
        }
    }
}

}  // namespace

BENCHMARK(Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
