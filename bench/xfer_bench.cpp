// libs: xfer_test_support
// XMODEM-CRC in virtual time: throughput of the sender and of the receiver against a far end
// that answers at once, as a fraction of the protocol's limit (133 characters out and 1 back
// per 128 data bytes), at 115200, 38400, 19200 and 9600 bit/s, on a 16550A (whose receive
// FIFO hands over a lone character only after its 4-character time-out) and on a 16450; and
// the wall time one virtual second costs. Then the noisy line: many seeded transfers between
// two machines per error rate, how many complete, and how many damaged blocks passed the
// block check, beside the protocol's own odds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/uart_card.h"
#include "serial/com.h"
#include "tests/support/line_partner.h"
#include "tests/xfer/twin_run.h"
#include "tests/xfer/xfer_fixture.h"
#include "xfer/transfer.h"
#include "xfer/xmodem.h"

namespace {

using pc::Nanos;
using xfertest::TempDir;

constexpr size_t FILE_BYTES = 128 * 1024;
constexpr double LIMIT_CHARS_PER_BLOCK = 133 + 1;

struct Throughput {
    double fraction;        // of the protocol's limit
    double virtualSeconds;  // the whole transfer
    double wallSeconds;
};

// Our sender against a receiver that acknowledges each frame the moment it is whole.
Throughput measureSend(uint16_t divisor, pc::UartType type) {
    TempDir dir;
    const std::string name = dir.file("f.bin");
    xfertest::writeFile(name, xfertest::randomBytes(FILE_BYTES, 1));

    pc::Machine machine;
    pc::Uart8250& uart = pc::plugComPort(machine, 1, type);
    auto& far = uart.plug<pc::test::LinePartner>();
    far.setInputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
    ComPort* port = ComOpen(0x43F8, divisor, 0x03, 1024, 0);
    Nanos firstSohEnd = -1, lastFrameEnd = 0;
    int inFrame = 0;
    far.onByte = [&](pc::test::LinePartner& p, uint8_t b) {
        if (inFrame > 0) {
            if (--inFrame == 0) {
                lastFrameEnd = p.port().clock().now();
                p.send(std::string(1, XM_ACK));
            }
        } else if (b == XM_SOH) {
            if (firstSohEnd < 0) firstSohEnd = p.port().clock().now();
            inFrame = XM_FRAME_CRC;
        } else if (b == XM_EOT) {
            p.send(std::string(1, XM_ACK));
        }
    };
    far.send("C");
    const auto wall0 = std::chrono::steady_clock::now();
    const Nanos v0 = machine.now();
    XmSend(port, name.c_str(), nullptr);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const Nanos ct = far.settings().characterTime();
    const double blocks = static_cast<double>(FILE_BYTES / 128);
    const double measured = static_cast<double>((lastFrameEnd + ct) - (firstSohEnd - ct));
    ComClose(port);
    return {blocks * LIMIT_CHARS_PER_BLOCK * static_cast<double>(ct) / measured,
            static_cast<double>(machine.now() - v0) / pc::SEC, wall};
}

// Our receiver against a sender that sends the next frame the moment an answer arrives.
Throughput measureReceive(uint16_t divisor, pc::UartType type) {
    TempDir dir;
    const std::string name = dir.file("f.bin");
    const auto data = xfertest::randomBytes(FILE_BYTES, 1);

    pc::Machine machine;
    pc::Uart8250& uart = pc::plugComPort(machine, 1, type);
    auto& far = uart.plug<pc::test::LinePartner>();
    far.setInputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
    ComPort* port = ComOpen(0x43F8, divisor, 0x03, 1024, 0);
    const size_t blocks = FILE_BYTES / 128;
    size_t next = 0;
    Nanos firstStart = -1, lastAck = 0;
    far.onByte = [&](pc::test::LinePartner& p, uint8_t b) {
        const Nanos now = p.port().clock().now();
        if (b == 'C' && next == 0) {
            firstStart = now;
        } else if (b == XM_ACK) {
            if (next <= blocks) lastAck = now;
        } else {
            return;
        }
        if (next < blocks) {
            std::vector<uint8_t> block(data.begin() + static_cast<long>(next * 128),
                                       data.begin() + static_cast<long>((next + 1) * 128));
            p.send(xfertest::makeFrame(static_cast<uint8_t>(next + 1), block, true));
        } else if (next == blocks) {
            p.send(std::string(1, XM_EOT));
        }
        ++next;
    };
    const auto wall0 = std::chrono::steady_clock::now();
    const Nanos v0 = machine.now();
    XmReceive(port, name.c_str(), nullptr);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const Nanos ct = far.settings().characterTime();
    const double measured = static_cast<double>(lastAck - firstStart);
    ComClose(port);
    return {
        static_cast<double>(blocks) * LIMIT_CHARS_PER_BLOCK * static_cast<double>(ct) / measured,
        static_cast<double>(machine.now() - v0) / pc::SEC, wall};
}

void report(benchmark::State& state, const Throughput& t, int runs) {
    state.counters["limit_%"] = 100.0 * t.fraction / runs;
    state.counters["virtual_s"] = t.virtualSeconds / runs;
    state.counters["wall_ms_per_virtual_s"] = 1000.0 * t.wallSeconds / t.virtualSeconds;
}

template <bool Sending, pc::UartType Type>
void BM_XmodemCrc(benchmark::State& state) {
    const auto divisor = static_cast<uint16_t>(115200 / state.range(0));
    Throughput sum{0, 0, 0};
    int runs = 0;
    for (auto _ : state) {
        const Throughput t = Sending ? measureSend(divisor, Type) : measureReceive(divisor, Type);
        sum.fraction += t.fraction;
        sum.virtualSeconds += t.virtualSeconds;
        sum.wallSeconds += t.wallSeconds;
        ++runs;
    }
    report(state, sum, runs);
}

#define SPEEDS \
    ->Arg(115200)->Arg(38400)->Arg(19200)->Arg(9600)->Unit(benchmark::kMillisecond)->Iterations(1)
BENCHMARK_TEMPLATE(BM_XmodemCrc, true, pc::UartType::U16550A)->Name("Send16550A") SPEEDS;
BENCHMARK_TEMPLATE(BM_XmodemCrc, false, pc::UartType::U16550A)->Name("Receive16550A") SPEEDS;
BENCHMARK_TEMPLATE(BM_XmodemCrc, true, pc::UartType::U16450)->Name("Send16450") SPEEDS;
BENCHMARK_TEMPLATE(BM_XmodemCrc, false, pc::UartType::U16450)->Name("Receive16450") SPEEDS;

// --- The noisy line.

struct Rate {
    const char* name;
    double perCharacter;  // each of drop, substitute, insert; stalls a quarter of it
};
constexpr Rate RATES[] = {{"1e-4", 1e-4}, {"5e-4", 5e-4}, {"1e-3", 1e-3}, {"2e-3", 2e-3},
                          {"3e-3", 3e-3}, {"5e-3", 5e-3}, {"1e-2", 1e-2}};

void BM_NoisyLine(benchmark::State& state) {
    const Rate& rate = RATES[state.range(0)];
    const bool crc = state.range(1) != 0;
    const int seeds = static_cast<int>(state.range(2));
    uint64_t ok = 0, canceled = 0, other = 0, unsafe = 0, wrongBlocks = 0;
    uint64_t frames = 0, damaged = 0, mayPass = 0;
    for (auto _ : state) {
        for (int seed = 1; seed <= seeds; ++seed) {
            xfertest::TwinOptions o;
            o.fileSize = 8 * 1024;
            o.fileSeed = static_cast<uint32_t>(seed);
            o.crc = crc;
            xfertest::LineNoise n;
            n.drop = n.substitute = n.insert = rate.perCharacter;
            n.stall = rate.perCharacter / 4;
            n.stallMax = 12 * pc::SEC;
            o.toReceiver = n;
            o.toReceiver.seed = static_cast<uint32_t>(seed * 2 + 1);
            o.toSender = n;
            o.toSender.seed = static_cast<uint32_t>(seed * 2 + 2);
            const xfertest::TwinResult r = xfertest::runTwin(o);
            frames += r.damage.frames;
            damaged += r.damage.damaged;
            mayPass += r.damage.mayPass;
            if (r.receiveResult == XM_OK) {
                const xfertest::Comparison c = xfertest::compareBlocks(r.original, r.received);
                if (!c.sameLength || c.misplacedBlocks != 0) ++unsafe;
                wrongBlocks += c.wrongBlocks;
                ++ok;
            } else if (r.receiveResult == XM_CANCELED) {
                if (r.fileKept) ++unsafe;
                ++canceled;
            } else {
                ++other;
            }
        }
    }
    const double runs = static_cast<double>(ok + canceled + other);
    state.counters["runs"] = runs;
    state.counters["completed_%"] = 100.0 * static_cast<double>(ok) / runs;
    state.counters["canceled_%"] = 100.0 * static_cast<double>(canceled) / runs;
    state.counters["unsafe"] = static_cast<double>(unsafe + other);  // must be 0
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["damaged"] = static_cast<double>(damaged);
    state.counters["may_pass"] = static_cast<double>(mayPass);
    state.counters["passed_check"] = static_cast<double>(wrongBlocks);
    // What the check lets through: about 1 in 256 (checksum) or 65,536 (CRC) of the frames
    // that reach it with a damage it can miss (two or more replaced characters, or an added
    // one that shifts the rest). An upper bound: some of them are refused before the check.
    state.counters["expected_passes"] = static_cast<double>(mayPass) / (crc ? 65536.0 : 256.0);
}
BENCHMARK(BM_NoisyLine)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {1, 0}, {40}})
    ->ArgNames({"rate", "crc", "seeds"})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
