// libs: graphics host bgidemo_core padixview_core
// The graphics library, drawn by the programs' own code (nothing here draws by itself):
//
//  - StartScreenHeadless: padixview's screen start-up on every adapter, headless: graphics
//    started and the whole joystick screen drawn (two stick areas with 27 tick marks on each
//    axis line, labels, four button rings), then left again.
//  - PageHeadless: each of bgidemo's seven pages drawn on every adapter, headless.
//  - IdleWindowCpu: the CPU an idle window showing padixview's start screen costs (needs an
//    X server: run under xvfb-run).
#include <benchmark/benchmark.h>

#include <string>

#include "apps/bgidemo/bgidemo.h"
#include "apps/padixview/padixview.h"
#include "bench/bench_support.h"
#include "platform/graphics.h"
#include "platform/graphics/display_card.h"
#include "platform/host/monitor_card.h"
#include "platform/host/display/window.h"
#include "platform/machine/machine.h"

namespace {

using namespace pc::gfx;

void BM_StartScreenHeadless(benchmark::State& state) {
    pc::Machine machine;
    DisplayCard card(machine, static_cast<Adapter>(state.range(0)));
    for (auto _ : state) {
        ScreenStartUp();
        LeaveGraphics();
        ResetScreenState();
    }
    state.SetLabel(std::string(card.card().key));
}
BENCHMARK(BM_StartScreenHeadless)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_PageHeadless(benchmark::State& state) {
    pc::Machine machine;
    DisplayCard card(machine, static_cast<Adapter>(state.range(0)));
    if (StartGraphics() != grOk) {
        state.SkipWithError("graphics did not start");
        return;
    }
    const int page = static_cast<int>(state.range(1));
    for (auto _ : state) DrawPage(page);
    state.SetLabel(std::string(card.card().key) + " page " + std::to_string(page));
    benchmark::DoNotOptimize(card.framebuffer().pixels().data());
}
BENCHMARK(BM_PageHeadless)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 4, 1), benchmark::CreateDenseRange(1, PAGES, 1)})
    ->Unit(benchmark::kMicrosecond);

// A window showing the start screen while the program waits for 10 s (real time): the CPU
// the whole process takes, as a share of one core.
void BM_IdleWindowCpu(benchmark::State& state) {
    pc::MachineOptions options;
    options.realtime = true;
    pc::Machine machine(options);
    pc::host::DisplaySettings settings;
    settings.window = pc::host::WindowChoice::On;
    pc::host::ProgramInfo program;
    program.screen = pc::host::ProgramInfo::Screen::Graphics;
    std::unique_ptr<pc::host::DisplayHost> display;
    try {
        display = pc::host::attachDisplay(machine, settings, program, "graphics_bench");
    } catch (const pc::host::SetupError& e) {
        state.SkipWithError((std::string("needs an X server (xvfb-run): ") + e.what()).c_str());
        return;
    }
    ScreenStartUp();
    machine.idleFor(500 * pc::MSEC);  // the first frames
    double share = 0;
    for (auto _ : state) {
        const double before = pc::bench::cpuSeconds();
        machine.idleFor(10 * pc::SEC);
        share = (pc::bench::cpuSeconds() - before) / 10.0;
    }
    state.counters["cpu_percent"] = share * 100;
    state.counters["frames"] = static_cast<double>(display->window()->framesDrawn());
    LeaveGraphics();
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
