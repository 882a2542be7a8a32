// libs: host serial
// The serial host bridges in real time: how close a pty gets to the line rate at 115200 bit/s
// with 1 MiB going each way at once through the serial driver, and what an idle program with a
// pty bridge costs in CPU over 10 s, with nobody on the slave and with an idle peer on it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "bench/bench_support.h"
#include "platform/host/machine_setup.h"
#include "platform/host/serial_card.h"
#include "platform/pc.h"
#include "serial/com.h"

namespace {

constexpr uint16_t COM1 = 0x43F8;
constexpr double LINE_BYTES_PER_SECOND = 11520.0;  // 115200 bit/s, 10 bits a character
constexpr std::size_t MIB = 1024 * 1024;

pc::host::MachineConfig realtimePty() {
    pc::host::MachineConfig c = pc::host::defaultConfig();  // COM1 pty, real time
    return c;
}

// A peer on the slave: sends `count` bytes as fast as the line takes them and reads `count`
// bytes; exits 0 when both are done. Only async-signal-safe calls (the parent has threads).
pid_t startPeer(const char* slave, std::size_t count, const uint8_t* data) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int fd = open(slave, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) _exit(10);
    std::size_t sent = 0, got = 0;
    uint8_t buffer[4096];
    while (sent < count || got < count) {
        pollfd p{fd, static_cast<short>(POLLIN | (sent < count ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 30000) <= 0) _exit(11);
        if (p.revents & POLLIN) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n > 0) got += static_cast<std::size_t>(n);
        }
        if ((p.revents & POLLOUT) && sent < count) {
            const std::size_t chunk = count - sent < 4096 ? count - sent : 4096;
            const ssize_t n = write(fd, data + sent, chunk);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
    }
    _exit(0);
}

// 1 MiB each way at once between the driver on COM1 and a peer process on the pty.
void BM_PtyThroughput115200(benchmark::State& state) {
    for (auto _ : state) {
        pc::host::MachineSetup setup(realtimePty(), nullptr, {.serial = true});
        std::vector<uint8_t> data(MIB);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + i / 251);
        ComPort* port = ComOpen(COM1, 1, 0x03, 16384, 4096);
        const pid_t peer =
            startPeer(pc::host::serialHost(setup).hostName(0).c_str(), MIB, data.data());
        // The line is measured from the moment the peer is there (the modem inputs say so).
        while ((ComModemStatus(port) & 0xB0) != 0xB0) {
        }
        const auto start = std::chrono::steady_clock::now();
        std::size_t sent = 0, received = 0;
        uint8_t buffer[1024];
        auto receivedAt = start;
        while (sent < MIB || received < MIB) {
            if (sent < MIB) {
                const std::size_t chunk = MIB - sent < sizeof buffer ? MIB - sent : sizeof buffer;
                sent += ComWrite(port, data.data() + sent, static_cast<uint16_t>(chunk));
            }
            const uint16_t n = ComRead(port, buffer, sizeof buffer);
            received += n;
            // The rings are plain memory: a pass also makes a platform call, as a program's
            // loop does, so that time passes and interrupts come.
            benchmark::DoNotOptimize(pc::peekd(pc::BDA_SEG, pc::BDA_TICKS));
            if (n && received >= MIB) receivedAt = std::chrono::steady_clock::now();
        }
        int status = 0;
        waitpid(peer, &status, 0);  // the peer ends once it has all that was sent
        const auto end = std::chrono::steady_clock::now();
        const double toMachine = MIB / std::chrono::duration<double>(receivedAt - start).count();
        const double toPeer = MIB / std::chrono::duration<double>(end - start).count();
        state.counters["to_machine_Bps"] = toMachine;
        state.counters["to_peer_Bps"] = toPeer;
        state.counters["to_machine_pct_of_line"] = 100.0 * toMachine / LINE_BYTES_PER_SECOND;
        state.counters["to_peer_pct_of_line"] = 100.0 * toPeer / LINE_BYTES_PER_SECOND;
        state.counters["lost"] = static_cast<double>(pc::host::serialHost(setup).lostBytes(0));
        state.counters["peer_ok"] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ComClose(port);
    }
}
BENCHMARK(BM_PtyThroughput115200)->Iterations(1)->Unit(benchmark::kSecond);

// An idle program: COM1 open on the pty, polling for a character for 10 s (as a terminal's
// main loop does, which also looks at the keyboard: here the BIOS clock stands for that
// platform call, since ComRxCount reads only memory). Argument 0: nobody on the slave; 1: a peer
// holds it open and sends nothing.
void BM_IdlePtyCpu(benchmark::State& state) {
    for (auto _ : state) {
        pc::host::MachineSetup setup(realtimePty(), nullptr, {.serial = true});
        ComPort* port = ComOpen(COM1, 1, 0x03, 1024, 1024);
        pid_t peer = -1;
        if (state.range(0) == 1) {
            peer = fork();
            if (peer == 0) {
                const int fd =
                    open(pc::host::serialHost(setup).hostName(0).c_str(), O_RDWR | O_NOCTTY);
                (void)fd;
                pause();
                _exit(0);
            }
            while ((ComModemStatus(port) & 0xB0) != 0xB0) {
            }
        }
        const double cpu0 = pc::bench::cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(10)) {
            if (ComRxCount(port)) ComGetc(port);
            benchmark::DoNotOptimize(pc::peekd(pc::BDA_SEG, pc::BDA_TICKS));
        }
        const double cpu = pc::bench::cpuSeconds() - cpu0;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        state.counters["cpu_pct_of_core"] = 100.0 * cpu / wall;
        ComClose(port);
        if (peer > 0) {
            kill(peer, SIGKILL);
            waitpid(peer, nullptr, 0);
        }
    }
}
BENCHMARK(BM_IdlePtyCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
