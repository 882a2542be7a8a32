// libs: host serial xfer
// XMODEM with lrzsz in real time: 1 MiB at 115200 bit/s over COM1 on a pty, the serial
// driver and the transfer on the machine's side, lrzsz's sx or rx (XMODEM-CRC, 128-byte
// blocks) on the slave. Each exchange of the protocol waits on both sides, so the time it
// takes shows how promptly the paced machine answers: the line alone needs 95 s (133
// characters out and one back per 128 data bytes).
//
//  - ReceiveFromSx: XmReceive takes the file that `sx` sends; the time until the transfer ends.
//  - SendToRx: XmSend sends it to `rx -c`; the time until the last block is acknowledged
//    (rx's answer to the end of file may be lost on a pty as it exits, see docs/wiroterm.md).
//
// Reports the wall time, the CPU time of the machine's process and the data rate. lrzsz must
// be installed (scripts/deps); a run takes about four minutes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "platform/host/machine_setup.h"
#include "platform/host/serial_card.h"
#include "platform/pc.h"
#include "serial/com.h"
#include "tests/support/temp_dir.h"
#include "xfer/xmodem.h"

namespace {

constexpr uint16_t COM1 = 0x43F8;
constexpr uint16_t DIVISOR_115200 = 1;
constexpr uint8_t FORMAT_8N1 = 0x03;
constexpr uint16_t RX_RING = 4096;
constexpr std::size_t FILE_BYTES = 1 << 20;
constexpr uint16_t LAST_BLOCK = FILE_BYTES / 128;

using ScratchDir = pc::test::TempDir;  // the files of one transfer

void WriteRandomFile(const std::string& name) {
    std::vector<char> data(FILE_BYTES);
    std::mt19937 random(42);
    for (char& c : data) c = static_cast<char>(random());
    std::ofstream(name, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
}

// Runs `argv` in `dir` (rx writes only below its working directory) with standard input and
// output on the pty's slave, standard error to a file.
pid_t StartPeer(const std::string& slave, const std::vector<std::string>& args,
                const std::string& dir, const std::string& errors) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(err, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

uint16_t lastBlock = 0;
bool allAcknowledged = false;
std::chrono::steady_clock::time_point doneAt;

// Notes when the last block is through; a send ends at its second EOT (the first may go
// unanswered when rx exits).
int Progress(int event, uint16_t arg) {
    if (event == XM_EV_BLOCK) lastBlock = arg;
    if (event == XM_EV_EOT && !allAcknowledged) {
        allAcknowledged = true;
        doneAt = std::chrono::steady_clock::now();
    } else if (event == XM_EV_EOT) {
        return 1;
    }
    return XmDefaultCallback(event, arg);
}

void Exchange(benchmark::State& state, bool sending) {
    for (auto _ : state) {
        ScratchDir dir("lrzsz-bench");
        const std::string file = dir.file(sending ? "original.bin" : "received.bin");
        const std::string source = dir.file("source.bin");
        WriteRandomFile(sending ? file : source);
        pc::host::MachineSetup setup(pc::host::defaultConfig(), nullptr,
                                     {.serial = true});  // COM1 pty
        const std::string slave = pc::host::serialHost(setup).hostName(0);
        ComPort* port = ComOpen(COM1, DIVISOR_115200, FORMAT_8N1, RX_RING, 0);
        if (!port) {
            state.SkipWithError("COM1 did not open");
            return;
        }
        lastBlock = 0;
        allAcknowledged = false;
        const double cpuStart = pc::bench::cpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        const pid_t peer =
            sending ? StartPeer(slave, {"rx", "-c", "taken.bin"}, dir.path(), dir.file("rx.err"))
                    : StartPeer(slave, {"sx", source}, dir.path(), dir.file("sx.err"));
        const uint16_t result = sending ? XmSend(port, file.c_str(), Progress)
                                        : XmReceive(port, file.c_str(), Progress);
        if (!sending) doneAt = std::chrono::steady_clock::now();
        const double cpu = pc::bench::cpuSeconds() - cpuStart;
        const double wall = std::chrono::duration<double>(doneAt - wallStart).count();
        ComClose(port);
        kill(peer, SIGTERM);
        waitpid(peer, nullptr, 0);
        const bool complete =
            sending ? allAcknowledged && lastBlock == LAST_BLOCK
                    : result == XM_OK && std::filesystem::file_size(file) == FILE_BYTES;
        state.SetIterationTime(wall);
        state.counters["wall_s"] = wall;
        state.counters["cpu_s"] = cpu;
        state.counters["bytes_per_s"] = FILE_BYTES / wall;
        state.counters["complete"] = complete ? 1 : 0;
        if (!complete) {
            std::ifstream peerErrors(dir.file(sending ? "rx.err" : "sx.err"));
            const std::string said((std::istreambuf_iterator<char>(peerErrors)), {});
            const std::string why = "the transfer did not complete: result " +
                                    std::to_string(result) + ", last block " +
                                    std::to_string(lastBlock) + "; the peer said: " + said;
            state.SkipWithError(why.c_str());
        }
    }
}

void ReceiveFromSx(benchmark::State& state) {
    Exchange(state, false);
}
void SendToRx(benchmark::State& state) {
    Exchange(state, true);
}

}  // namespace

BENCHMARK(ReceiveFromSx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(SendToRx)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
