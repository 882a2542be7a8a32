// line_exchange: a small program for the two-process tests. It runs on a machine configured
// like every program (the arguments after "--" are the machine's), opens COM1 with the serial
// driver and, at the same time, sends COUNT bytes made from SEND_SEED and receives COUNT bytes
// that must be those made from RECEIVE_SEED. It then waits until its own transmitter is empty.
//
//   line_exchange SEND_SEED RECEIVE_SEED COUNT [DIVISOR] -- [--config FILE] [--set key=value]...
//
// Exit status: 0 all received as expected; 1 a wrong byte (its offset on standard error);
// 2 a bad machine configuration; 3 nothing more came for LIMIT_SECONDS; 4 COM1 did not open;
// 5 the receive ring or the UART overflowed; 6 bad arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/host/machine_setup.h"
#include "platform/pc.h"
#include "serial/com.h"

namespace {

constexpr uint16_t COM1 = 0x43F8;
constexpr uint32_t TICKS_PER_SECOND = 18;  // about
constexpr uint32_t LIMIT_SECONDS = 30;
constexpr uint16_t LINE_8N1 = 0x03;
constexpr uint16_t RX_RING = 16384;
constexpr uint16_t TX_RING = 4096;
constexpr uint16_t LINE_ERRORS = 0x0202;  // overrun, receive ring overflow
constexpr uint8_t LSR_TEMT = 0x40;
constexpr uint16_t LSR = 5;

std::vector<uint8_t> pattern(std::size_t count, uint32_t seed) {
    std::vector<uint8_t> out(count);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

uint32_t sendSeed, receiveSeed, count, divisor = 1;

int exchange() {
    const std::vector<uint8_t> out = pattern(count, sendSeed);
    const std::vector<uint8_t> expected = pattern(count, receiveSeed);
    ComPort* port = ComOpen(COM1, static_cast<uint16_t>(divisor), LINE_8N1, RX_RING, TX_RING);
    if (!port) return 4;
    std::size_t sent = 0;
    std::size_t received = 0;
    uint32_t lastProgress = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
    int status = 0;
    uint8_t buffer[1024];
    while (received < count || sent < count) {
        uint16_t wrote = 0;
        if (sent < count) {
            const std::size_t chunk = count - sent < sizeof buffer ? count - sent : sizeof buffer;
            wrote = ComWrite(port, out.data() + sent, static_cast<uint16_t>(chunk));
            sent += wrote;
        }
        const uint16_t n = ComRead(port, buffer, sizeof buffer);
        for (uint16_t i = 0; i < n && status == 0; ++i) {
            if (received >= count || buffer[i] != expected[received]) {
                std::fprintf(stderr, "line_exchange: wrong byte at %zu\n", received);
                status = 1;
            }
            ++received;
        }
        if (status) break;
        if (ComLineStatus(port) & LINE_ERRORS) {
            std::fprintf(stderr, "line_exchange: overflow after %zu bytes\n", received);
            status = 5;
            break;
        }
        const uint32_t now = pc::peekd(pc::BDA_SEG, pc::BDA_TICKS);
        if (n > 0 || wrote > 0) lastProgress = now;
        if (now - lastProgress > LIMIT_SECONDS * TICKS_PER_SECOND) {
            std::fprintf(stderr, "line_exchange: stalled after %zu of %u bytes\n", received, count);
            status = 3;
            break;
        }
    }
    // Everything sent leaves the UART before the port closes.
    while (status == 0 && !(pc::inb(0x3F8 + LSR) & LSR_TEMT)) {
    }
    ComClose(port);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    int split = 1;
    while (split < argc && std::strcmp(argv[split], "--") != 0) ++split;
    if (split < 4 || split > 5) {
        std::fprintf(stderr,
                     "usage: line_exchange SEND_SEED RECEIVE_SEED COUNT [DIVISOR] -- [machine]\n");
        return 6;
    }
    sendSeed = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    receiveSeed = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    if (split == 5) divisor = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    // The machine's arguments, behind the program's name.
    std::vector<char*> machineArgs{argv[0]};
    for (int i = split + 1; i < argc; ++i) machineArgs.push_back(argv[i]);
    return pc::host::runProgram(static_cast<int>(machineArgs.size()), machineArgs.data(), exchange);
}
