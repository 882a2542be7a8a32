// libs: graphics host
// The graphics library: a full screen like the joystick test's start screen drawn headless on
// every adapter (two stick areas with 27 tick marks on each axis line, labels, four button
// rings), and the CPU an idle window costs (needs an X server: run under xvfb-run).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "platform/graphics.h"
#include "platform/graphics/display_card.h"
#include "platform/host/display_card.h"
#include "platform/host/display_window.h"
#include "platform/machine/machine.h"

namespace {

using namespace pc::gfx;

int xDivisor = 9;
int yDivisor = 35;
int ScreenX(int x) {
    return x * 9 / xDivisor;
}
int ScreenY(int y) {
    return y * 35 / yDivisor;
}

void Label(int x, int y, int colour, const char* text) {
    setcolor(colour);
    outtextxy(ScreenX(x) - textwidth(text) / 2, ScreenY(y), text);
}

void StickArea(int x, int y) {
    line(ScreenX(x - 135), ScreenY(y), ScreenX(x + 135), ScreenY(y));
    for (int k = 10; k <= 270; k += 10) {
        moveto(ScreenX(x + k - 140), ScreenY(y - 5));
        linerel(0, 350 / yDivisor);
    }
    line(ScreenX(x), ScreenY(y - 135), ScreenX(x), ScreenY(y + 135));
    for (int k = 10; k <= 270; k += 10) {
        moveto(ScreenX(x - 5), ScreenY(y + k - 140));
        linerel(90 / xDivisor, 0);
    }
    Label(x, y + 235, YELLOW, "X =        Y =        ");
}

// The start screen of the joystick test, as its program draws it.
void StartScreen() {
    xDivisor = 5760 / (getmaxx() + 1);
    yDivisor = 16800 / (getmaxy() + 1);
    cleardevice();
    setbkcolor(DARKGRAY);
    settextstyle(SMALL_FONT, HORIZ_DIR, 4);
    Label(170, 15, GREEN, "Joystick A");
    Label(470, 15, GREEN, "Joystick B");
    setcolor(YELLOW);
    StickArea(170, 175);
    StickArea(470, 175);
    for (int x : {120, 420, 220, 520}) {
        circle(ScreenX(x), ScreenY(350), 180 / xDivisor);
        circle(ScreenX(x), ScreenY(350), 153 / xDivisor);
    }
    Label(320, 370, GREEN, "Padix");
    Label(320, 440, GREEN, "Press ESC to quit");
    setcolor(YELLOW);
}

void StartGraphics() {
    int driver = DETECT, mode = 0;
    detectgraph(&driver, &mode);
    registerbgidriver(&CGA_driver);
    registerbgidriver(&EGAVGA_driver);
    registerbgidriver(&Herc_driver);
    registerbgifont(&small_font);
    initgraph(&driver, &mode, "");
}

void BM_StartScreenHeadless(benchmark::State& state) {
    pc::Machine machine;
    DisplayCard card(machine, static_cast<Adapter>(state.range(0)));
    StartGraphics();
    for (auto _ : state) StartScreen();
    state.SetLabel(std::string(card.card().key));
    benchmark::DoNotOptimize(card.framebuffer().pixels().data());
}
BENCHMARK(BM_StartScreenHeadless)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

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
    StartGraphics();
    StartScreen();
    machine.idleFor(500 * pc::MSEC);  // the first frames
    double share = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        machine.idleFor(10 * pc::SEC);
        share = (ProcessCpuSeconds() - before) / 10.0;
    }
    state.counters["cpu_percent"] = share * 100;
    state.counters["frames"] = static_cast<double>(display->window()->framesDrawn());
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
