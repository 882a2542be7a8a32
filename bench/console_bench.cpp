// libs: console host_terminal util
// The text console: characters through the console headless, what the terminal bridge sends
// for a one-cell and for a full-screen change, and what a frame of a stream of lines costs it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "bench/bench_support.h"
#include "platform/console.h"
#include "platform/console/headless.h"
#include "platform/host/terminal/console_bridge.h"
#include "platform/machine/machine.h"
#include "tests/support/pty_terminal.h"

namespace {

using namespace pc::con;

// 1 MiB of text (lines of printable characters) through putText, headless.
void BM_WriteOneMebibyteHeadless(benchmark::State& state) {
    pc::Machine machine;
    HeadlessConsole console(machine);
    setWindow(1, 1, 80, 24);
    std::string line;
    for (int i = 0; i < 63; ++i) line += static_cast<char>(' ' + (i * 7) % 95);
    line += '\n';  // 64 bytes a line
    std::string block;
    while (block.size() < 4096) block += line;
    constexpr std::size_t MIB = 1 << 20;
    for (auto _ : state) {
        for (std::size_t sent = 0; sent < MIB; sent += block.size()) putText(block.c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * MIB));
    benchmark::DoNotOptimize(console.cell(1, 1));
}
BENCHMARK(BM_WriteOneMebibyteHeadless)->Unit(benchmark::kMillisecond);

// The terminal bridge drawing `machine`'s screen on `pty` as xterm-256color; empty (and the
// benchmark told why) if it cannot.
auto AttachToPty(benchmark::State& state, pc::Machine& machine, pc::test::PtyTerminal& pty) {
    pc::host::TerminalOptions options;
    options.inFd = options.outFd = pty.slave();
    options.terminalType = "xterm-256color";
    std::string why;
    auto terminal = pc::host::attachTerminal(machine, why, options);
    if (!terminal) state.SkipWithError(why.c_str());
    return terminal;
}

// Bytes the bridge sends to a terminal (xterm-256color on a pty) for one changed cell and
// for a screen whose every cell changed (glyph and attribute).
void BM_TerminalBytesPerChange(benchmark::State& state) {
    pc::test::PtyTerminal pty;
    pc::Machine machine;
    auto terminal = AttachToPty(state, machine, pty);
    if (!terminal) return;
    clearWindow();
    machine.idleFor(100 * pc::MSEC);
    pty.settle();
    double oneCell = 0, fullScreen = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        std::size_t before = pty.size();
        moveTo(40, 12);
        setAttribute(static_cast<uint8_t>(0x1E + (round & 1)));
        putChar(static_cast<uint8_t>('A' + round % 26));
        machine.idleFor(100 * pc::MSEC);
        oneCell = static_cast<double>(pty.settle().size() - before);

        before = pty.size();
        setWindow(1, 1, 80, 25);
        uint32_t noise = 12345u + static_cast<uint32_t>(round) * 7919u;  // no row repeats
        for (int r = 1; r <= 25; ++r) {
            moveTo(1, r);
            setAttribute(static_cast<uint8_t>((r + round) % 2 ? 0x1F : 0x70));
            for (int c = 1; c <= 80; ++c) {
                if (r == 25 && c == 80) break;  // would scroll
                noise = noise * 1103515245u + 12345u;
                putGlyph(static_cast<uint8_t>(0xB0 + (noise >> 16) % 48));
            }
        }
        machine.idleFor(100 * pc::MSEC);
        fullScreen = static_cast<double>(pty.settle().size() - before);
    }
    state.counters["oneCellBytes"] = oneCell;
    state.counters["fullScreenBytes"] = fullScreen;
    // What any terminal needs at least: a cursor move (8 bytes), the colours (8) and the
    // glyph (1-3 bytes); for the full screen 1999 three-byte glyphs and a colour change per row.
    state.counters["oneCellMinimum"] = 8 + 8 + 1;
    state.counters["fullScreenMinimum"] = 3 + 1999 * 3 + 25 * 8;
}
BENCHMARK(BM_TerminalBytesPerChange)->Iterations(4)->Unit(benchmark::kMillisecond);

// A stream of text lines as wiroterm shows one at 115200 bit/s: the window is rows 1-24 with a
// status line below, and each frame (a busy frame interval apart, as while the screen keeps
// changing) finds the window scrolled by the lines of 62 characters and CR LF that arrive
// meanwhile (14 in 80 ms). The time is that of the machine's thread (the
// bridge draws on it): the frame's conversion, ncurses and the write to the terminal (a pty,
// xterm-256color, read by another thread), plus the console's putText of the lines. Also the
// bytes and write calls a frame sends.
void BM_TerminalFrameOfAStream(benchmark::State& state) {
    pc::test::PtyTerminal pty;
    pc::Machine machine;
    auto terminal = AttachToPty(state, machine, pty);
    if (!terminal) return;
    setAttribute(0x70);
    moveTo(1, 25);
    putText(" COM1 | 115200 8-1-N | ANSI | NONE | no errors");
    setAttribute(0x07);
    setWindow(1, 1, 80, 24);
    clearWindow();
    machine.idleFor(100 * pc::MSEC);
    pty.settle();
    const pc::Nanos interval = pc::host::TerminalOptions{}.busyFrameInterval;
    constexpr int CHARACTERS_PER_SECOND = 11520, LINE_BYTES = 64;
    const int linesPerFrame =
        static_cast<int>(CHARACTERS_PER_SECOND * interval / pc::SEC / LINE_BYTES);
    int line = 0;
    const uint64_t framesBefore = terminal->frames();
    const std::size_t bytesBefore = pty.size();
    const double writesBefore = pc::bench::ioCounter("self", "syscw");
    for (auto _ : state) {
        for (int i = 0; i < linesPerFrame; ++i, ++line) {
            std::string text = std::to_string(1000000 + line).substr(1) + ' ';
            while (text.size() < 62) text += static_cast<char>('a' + (text.size() + line) % 26);
            putText((text + "\r\n").c_str());
        }
        machine.idleFor(interval);
    }
    const double frames = static_cast<double>(terminal->frames() - framesBefore);
    state.counters["frames_per_iteration"] = frames / static_cast<double>(state.iterations());
    state.counters["bytes_per_frame"] =
        static_cast<double>(pty.settle().size() - bytesBefore) / std::max(frames, 1.0);
    state.counters["writes_per_frame"] =
        (pc::bench::ioCounter("self", "syscw") - writesBefore) / std::max(frames, 1.0);
}
BENCHMARK(BM_TerminalFrameOfAStream)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
