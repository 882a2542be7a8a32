// libs: console host_terminal util
// The text console: characters through the console headless, and what the terminal bridge
// sends for a one-cell and for a full-screen change.
#include <benchmark/benchmark.h>

#include <string>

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

// Bytes the bridge sends to a terminal (xterm-256color on a pty) for one changed cell and
// for a screen whose every cell changed (glyph and attribute).
void BM_TerminalBytesPerChange(benchmark::State& state) {
    pc::test::PtyTerminal pty;
    pc::Machine machine;
    pc::host::TerminalOptions options;
    options.inFd = options.outFd = pty.slave();
    options.terminalType = "xterm-256color";
    std::string why;
    auto terminal = pc::host::attachTerminal(machine, why, options);
    if (!terminal) {
        state.SkipWithError(why.c_str());
        return;
    }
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

}  // namespace

BENCHMARK_MAIN();
