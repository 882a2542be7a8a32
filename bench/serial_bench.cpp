// libs: serial
// One mebibyte from COM1 to COM2 (both 16550A) over a null-modem cable at 115200 bit/s with
// RTS/CTS flow control, both ends interrupt-driven: the virtual time it takes against the
// line's limit of 10 bits a byte, and how much faster than that virtual time the host runs it.
//
// The program side writes into the transmit ring and reads the receive ring once per pass.
// Between passes it waits, in one of two ways:
//  - sleeping: it has nothing to do for a millisecond (the machine runs events and interrupts
//    only), as a program that halts until the next interrupt;
//  - polling the BIOS tick count: a DOS program's busy wait for the next clock tick, which the
//    machine recognises as idle and skips through.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/uart_card.h"
#include "serial/com.h"

namespace {

using namespace pc;

constexpr std::size_t MEBIBYTE = 1 << 20;
constexpr uint16_t RING = 4096;
constexpr uint16_t HIGH_WATER = 3072;
constexpr uint16_t DIVISOR = 1;

enum class Wait { Sleep, PollTicks };

struct Result {
    Nanos virtualTime;
    double wallSeconds;
    bool intact;
};

Result transfer(Wait wait, const std::vector<uint8_t>& data) {
    Machine machine;
    Uart8250& com1 = plugComPort(machine, 1, UartType::U16550A);
    Uart8250& com2 = plugComPort(machine, 2, UartType::U16550A);
    connectNullModem(com1, com2);
    ComPort* tx = ComOpen(0x43F8, DIVISOR, 0x03, RING, RING);
    ComPort* rx = ComOpen(0x32F8, DIVISOR, 0x03, RING, RING);
    ComSetFlow(tx, COM_FLOW_RTS | COM_FLOW_CTS, HIGH_WATER);
    ComSetFlow(rx, COM_FLOW_RTS | COM_FLOW_CTS, HIGH_WATER);

    std::vector<uint8_t> got;
    got.reserve(data.size());
    std::vector<uint8_t> chunk(RING);
    std::size_t sent = 0;
    const auto wall0 = std::chrono::steady_clock::now();
    const Nanos start = machine.now();
    while (got.size() < data.size()) {
        if (sent < data.size()) {
            const auto n = static_cast<uint16_t>(std::min<std::size_t>(data.size() - sent, RING));
            sent += ComWrite(tx, data.data() + sent, n);
        }
        const uint16_t n = ComRead(rx, chunk.data(), RING);
        got.insert(got.end(), chunk.begin(), chunk.begin() + n);
        if (got.size() == data.size()) break;
        if (wait == Wait::Sleep) {
            machine.idleFor(MSEC);
        } else {
            const uint32_t tick = peekd(BDA_SEG, BDA_TICKS);
            while (peekd(BDA_SEG, BDA_TICKS) == tick) {
            }
        }
    }
    const Nanos virtualTime = machine.now() - start;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    ComClose(rx);
    ComClose(tx);
    return Result{virtualTime, wall, got == data};
}

void BM_NullModemMebibyte(benchmark::State& state) {
    const auto wait = static_cast<Wait>(state.range(0));
    std::mt19937 gen(7);
    std::vector<uint8_t> data(MEBIBYTE);
    for (auto& b : data) b = static_cast<uint8_t>(gen());
    // The line's limit: 10 bits a byte (start, 8 data, stop) at 115200 / DIVISOR bit/s.
    const double limit = static_cast<double>(MEBIBYTE) * 10 * DIVISOR / UART_BIT_CLOCK;
    Result r{};
    for (auto _ : state) {
        r = transfer(wait, data);
        if (!r.intact) state.SkipWithError("data lost or corrupted");
    }
    const double virtualSeconds = static_cast<double>(r.virtualTime) / SEC;
    state.counters["virtual_s"] = virtualSeconds;
    state.counters["line_limit_s"] = limit;
    state.counters["over_limit_pct"] = (virtualSeconds / limit - 1) * 100;
    state.counters["wall_s"] = r.wallSeconds;
    state.counters["virtual_per_wall"] = virtualSeconds / r.wallSeconds;
}
BENCHMARK(BM_NullModemMebibyte)
    ->ArgName("wait")
    ->Arg(static_cast<int>(Wait::Sleep))
    ->Arg(static_cast<int>(Wait::PollTicks))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
