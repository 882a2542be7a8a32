// libs: wiroterm_core host
// wiroterm in real time on the default machine (COM1 on a pty), shown on the headless console:
//
//  - Stream1MiB: a peer process writes 1 MiB of text lines into the pty at full speed; the
//    terminal runs at 115200 bit/s with no flow control. Reports the process CPU time the
//    whole stream cost (simulation, bridge thread and display; the peer is another process),
//    whether any character was lost (a UART overrun or a full receive ring, as the status
//    line reads them on every pass) and whether the screen ends with the stream's last lines.
//  - Stream1MiBHeadless: the same stream fed straight into COM1 at the line rate on a headless
//    machine (virtual time, no pacing, no host): the cost of the simulation and the program
//    alone, for comparison.
//  - Idle: the terminal with nothing to do for ten seconds; reports CPU time per wall second
//    and the process's wake-ups (voluntary context switches of all its threads) per second.
//  - Stream1MiBInTmux: the real wiroterm in a real terminal (tmux, 80 x 25) with its display,
//    the same stream into its pty; reports the CPU time of the wiroterm process (from /proc)
//    from the first byte until the stream's last line is on the screen.
//  - FramesAloneInTmux: the host's charge for the stream's frames alone (a thread writing
//    frames of the stream's size to a tmux pane a busy frame interval apart): the floor under
//    Stream1MiBInTmux on this host.
//  - IdleInTmux: the real wiroterm in tmux with its display and nothing to do, over ten
//    seconds after a second of start-up: its CPU per wall second and its wake-ups per second.
//
// Both report the resident memory of the process (peak, VmHWM). A run takes about two
// minutes: the stream alone takes 91 s of line time.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "apps/wiroterm/wiroterm.h"
#include "bench/bench_support.h"
#include "platform/console/console_core.h"
#include "platform/console/headless.h"
#include "platform/devices/serial_line.h"
#include "platform/host/machine_setup.h"
#include "platform/host/serial_card.h"
#include "platform/host/terminal/console_bridge.h"
#include "platform/machine/uart_card.h"
#include "serial/com.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

constexpr std::size_t STREAM_BYTES = 1 << 20;
constexpr int LINE_LENGTH = 64;  // with CR LF: 16384 lines, no wrap
constexpr int TERMINAL_ROWS = 24;

std::string StreamLine(int n) {
    char head[16];
    std::snprintf(head, sizeof head, "%06d ", n);
    std::string line = head;
    while (line.size() < LINE_LENGTH - 2) line += static_cast<char>('a' + (line.size() + n) % 26);
    return line + "\r\n";
}

// A settings file for 115200 bit/s, 8-1-N, ANSI, no flow control, in a directory of its own.
struct BenchDir {
    BenchDir() : dir(temp.path()), previous(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
        const uint8_t settings[7] = {0, 0, 0, 1, 0, 0, 0};
        std::ofstream(dir / "wiroterm.ini", std::ios::binary)
            .write(reinterpret_cast<const char*>(settings), sizeof settings);
    }
    ~BenchDir() {
        std::error_code ignored;
        std::filesystem::current_path(previous, ignored);
    }
    pc::test::TempDir temp{"wiroterm-bench"};
    std::filesystem::path dir;
    std::filesystem::path previous;
};

pc::host::MachineConfig DefaultMachine() {
    pc::host::MachineConfig config = pc::host::defaultConfig();  // COM1 on a pty, real time
    return config;
}

// The peer: a child process that opens the pty's slave, writes the stream, and keeps the
// slave open until told to go (so nothing it wrote can be dropped by a hang-up).
pid_t StartPeer(const std::string& slave, int& releaseFd) {
    std::string data;
    data.reserve(STREAM_BYTES);
    for (int n = 0; data.size() < STREAM_BYTES; ++n) data += StreamLine(n);
    data.resize(STREAM_BYTES);
    int release[2];
    if (pipe(release) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(release[1]);
        const int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) _exit(1);
        termios t{};
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
        for (std::size_t off = 0; off < data.size();) {
            const ssize_t n = write(fd, data.data() + off, data.size() - off);
            if (n <= 0) _exit(2);
            off += static_cast<std::size_t>(n);
        }
        char c;
        (void)!read(release[0], &c, 1);
        close(fd);
        _exit(0);
    }
    close(release[0]);
    releaseFd = release[1];
    return pid;
}

void Stream1MiB(benchmark::State& state) {
    for (auto _ : state) {
        BenchDir dir;
        pc::host::MachineSetup setup(DefaultMachine(), nullptr, {.serial = true});
        pc::con::HeadlessConsole console(setup.machine());
        TermStart();
        const pc::con::TextScreen& screen = pc::con::Console::current().screen();

        int releaseFd = -1;
        const pid_t peer = StartPeer(pc::host::serialHost(setup).hostName(0), releaseFd);
        // The stream's lines end with CR LF: once every line has scrolled up from row 24,
        // the screen has scrolled (lines - 23) times.
        const uint64_t lines = (STREAM_BYTES + LINE_LENGTH - 1) / LINE_LENGTH;
        const uint64_t targetScrolls = screen.scrolls() + lines - (TERMINAL_ROWS - 1);
        const double cpuStart = pc::bench::cpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        bool lost = false;
        bool timedOut = false;
        for (uint32_t pass = 1; screen.scrolls() < targetScrolls; ++pass) {
            TermPass();
            if (lastLineStatus & (COM_LS_OVERRUN | COM_LS_RX_OVERFLOW)) lost = true;
            // The bench's own guard reads the host clock rarely, so as not to be measured.
            if (pass % 65536 == 0 &&
                std::chrono::steady_clock::now() - wallStart > std::chrono::seconds(300)) {
                timedOut = true;
                break;
            }
        }
        const double cpu = pc::bench::cpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        // The last line of the stream is the last one on the screen.
        const int lastLine = static_cast<int>(lines) - 1;
        const std::string expected = StreamLine(lastLine).substr(0, LINE_LENGTH - 2);
        std::string shown;
        for (int c = 1; c <= LINE_LENGTH - 2; ++c) shown += static_cast<char>(screen.at(c, 23).ch);
        const bool tailRight = shown == expected;

        close(releaseFd);
        waitpid(peer, nullptr, 0);
        ComClose(comPort);

        state.SetIterationTime(wall);
        state.counters["cpu_s_per_MiB"] = cpu;
        state.counters["wall_s"] = wall;
        state.counters["chars_lost"] = lost ? 1 : 0;
        state.counters["tail_ok"] = tailRight ? 1 : 0;
        state.counters["timed_out"] = timedOut ? 1 : 0;
        state.counters["peak_rss_MiB"] = pc::bench::statusMiB("self", "VmHWM");
        if (lost || !tailRight || timedOut)
            state.SkipWithError("characters lost or stream incomplete");
    }
}

void Stream1MiBHeadless(benchmark::State& state) {
    for (auto _ : state) {
        BenchDir dir;
        pc::Machine machine;
        pc::Uart8250& com1 = pc::plugComPort(machine, 1, pc::UartType::U16550A);
        pc::con::HeadlessConsole console(machine);
        TermStart();
        const pc::con::TextScreen& screen = pc::con::Console::current().screen();
        pc::LinePacer pacer(com1);
        std::string data;
        for (int n = 0; data.size() < STREAM_BYTES; ++n) data += StreamLine(n);
        data.resize(STREAM_BYTES);
        pacer.push(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        const uint64_t lines = STREAM_BYTES / LINE_LENGTH;
        const uint64_t targetScrolls = screen.scrolls() + lines - (TERMINAL_ROWS - 1);
        const double cpuStart = pc::bench::cpuSeconds();
        const pc::Nanos virtualStart = machine.now();
        bool lost = false;
        while (screen.scrolls() < targetScrolls && machine.now() - virtualStart < 200 * pc::SEC) {
            TermPass();
            if (lastLineStatus & (COM_LS_OVERRUN | COM_LS_RX_OVERFLOW)) lost = true;
        }
        const double cpu = pc::bench::cpuSeconds() - cpuStart;
        ComClose(comPort);
        state.SetIterationTime(cpu);
        state.counters["cpu_s_per_MiB"] = cpu;
        state.counters["virtual_s"] = (machine.now() - virtualStart) / 1e9;
        state.counters["chars_lost"] = lost ? 1 : 0;
        if (lost || screen.scrolls() < targetScrolls)
            state.SkipWithError("characters lost or stream incomplete");
    }
}

void Idle(benchmark::State& state) {
    for (auto _ : state) {
        BenchDir dir;
        pc::host::MachineSetup setup(DefaultMachine(), nullptr, {.serial = true});
        pc::con::HeadlessConsole console(setup.machine());
        TermStart();
        const double cpuStart = pc::bench::cpuSeconds();
        const double wakeStart = pc::bench::wakeUps();
        const auto wallStart = std::chrono::steady_clock::now();
        constexpr double IDLE_SECONDS = 10;
        while (std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count() <
               IDLE_SECONDS) {
            TermPass();
        }
        const double cpu = pc::bench::cpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        ComClose(comPort);
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_core"] = 100.0 * cpu / wall;
        state.counters["wakeups_per_s"] = (pc::bench::wakeUps() - wakeStart) / wall;
        state.counters["peak_rss_MiB"] = pc::bench::statusMiB("self", "VmHWM");
    }
}

// The real wiroterm in `pane`, in `dir`, with COM1 on a pty linked at DIR/com1, up and done
// with its first full redraw; false (and the benchmark told why) if it never came up.
bool StartInTmux(benchmark::State& state, pc::test::TmuxPane& pane, const BenchDir& dir) {
    using namespace std::chrono_literals;
    const std::string link = (dir.dir / "com1").string();
    // exec: the pane's process is wiroterm itself.
    pane.start("cd " + pc::test::shellQuoted(dir.dir.string()) + " && exec " +
               pc::test::shellQuoted(WIROTERM_PATH) + " --set com1=pty:" + link + " 2>stderr.txt");
    if (!pc::test::waitUntil([&] { return std::filesystem::exists(link); }, 10s)) {
        state.SkipWithError("no pty link");
        return false;
    }
    std::this_thread::sleep_for(1s);
    return true;
}

void IdleInTmux(benchmark::State& state) {
    using namespace std::chrono_literals;
    for (auto _ : state) {
        BenchDir dir;
        pc::test::TmuxPane pane("wiroterm-idle-bench");
        if (!StartInTmux(state, pane, dir)) return;
        const std::string pid = pane.format("#{pane_pid}");
        // The share is far below the clock tick of /proc/PID/stat: the scheduler's own
        // nanoseconds are read.
        const double wakeStart = pc::bench::processWakeUps(pid);
        const double cpuStart = pc::bench::processRunSeconds(pid);
        const auto wallStart = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(10s);
        const double cpuEnd = pc::bench::processRunSeconds(pid);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double wakes = pc::bench::processWakeUps(pid) - wakeStart;
        if (cpuStart < 0 || cpuEnd < 0) {
            state.SkipWithError("wiroterm was not there throughout");
            return;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_core"] = 100.0 * (cpuEnd - cpuStart) / wall;
        state.counters["wakeups_per_s"] = wakes / wall;
    }
}

void Stream1MiBInTmux(benchmark::State& state) {
    using namespace std::chrono_literals;
    for (auto _ : state) {
        BenchDir dir;
        pc::test::TmuxPane pane("wiroterm-bench");
        if (!StartInTmux(state, pane, dir)) return;
        const std::string link = (dir.dir / "com1").string();
        const std::string pid = pane.format("#{pane_pid}");
        const std::string lastLine =
            StreamLine(static_cast<int>(STREAM_BYTES / LINE_LENGTH) - 1).substr(0, 20);
        const double cpuStart = pc::bench::processCpuSeconds(pid);
        const auto wallStart = std::chrono::steady_clock::now();
        int releaseFd = -1;
        const pid_t peer = StartPeer(link, releaseFd);
        // Looked at twice a second: tmux's work is not the program's.
        const bool done = pc::test::waitUntil(
            [&] {
                std::this_thread::sleep_for(500ms);
                return pane.capture().find(lastLine) != std::string::npos;
            },
            300s);
        const double cpu = pc::bench::processCpuSeconds(pid) - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime(wall);
        state.counters["cpu_s_per_MiB"] = cpu;
        state.counters["wall_s"] = wall;
        state.counters["peak_rss_MiB"] = pc::bench::statusMiB(pid, "VmHWM");
        close(releaseFd);
        waitpid(peer, nullptr, 0);
        if (!done) state.SkipWithError("the stream's last line never showed");
    }
}

// What the host charges for the stream's frames alone, with no machine behind them: a thread
// of this process writes a frame like the stream's (the window scrolled by the lines that
// arrive in a busy frame interval at 115200 bit/s, 18 in 100 ms, each new row written out) to
// a tmux pane's terminal once a busy frame interval, as the terminal bridge does while the
// screen keeps changing, for 250 frames. Reports the thread's CPU per frame
// (its wake-up and its write) and what the frames of the 91 s stream cost at that rate: a
// floor under Stream1MiBInTmux that no saving in the machine or the program can go below on
// this host.
void FramesAloneInTmux(benchmark::State& state) {
    using namespace std::chrono_literals;
    const auto FRAME_INTERVAL =
        std::chrono::nanoseconds(pc::host::TerminalOptions{}.busyFrameInterval);
    constexpr int FRAMES = 250;
    const int NEW_ROWS = static_cast<int>(11520 * FRAME_INTERVAL.count() / pc::SEC / LINE_LENGTH);
    for (auto _ : state) {
        pc::test::TmuxPane pane("wiroterm-frames-bench");
        pane.start("exec sleep 3600");
        const std::string tty = pane.format("#{pane_tty}");
        const int fd = open(tty.c_str(), O_WRONLY | O_NOCTTY);
        if (fd < 0) {
            state.SkipWithError("no pane terminal");
            return;
        }
        std::string frame = "\x1b[1;24r\x1b[24;1H" + std::string(NEW_ROWS, '\n');
        for (int r = 0; r < NEW_ROWS; ++r) {
            const std::string line = StreamLine(r);
            frame += "\x1b[" + std::to_string(TERMINAL_ROWS - NEW_ROWS + 1 + r) + ";1H" +
                     line.substr(0, line.size() - 2) + "\x1b[K";
        }
        frame += "\x1b[r\x1b[25;1H\x1b[7m COM1 115200 8N1 ANSI \x1b[0m\x1b[24;1H";
        double cpu = 0;
        std::thread writer([&] {
            auto threadCpu = [] {
                rusage usage{};
                getrusage(RUSAGE_THREAD, &usage);
                return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                       usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
            };
            const double start = threadCpu();
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; i < FRAMES; ++i) {
                next += FRAME_INTERVAL;
                std::this_thread::sleep_until(next);
                if (write(fd, frame.data(), frame.size()) < 0) break;
            }
            cpu = threadCpu() - start;
        });
        writer.join();
        close(fd);
        const double perFrame = cpu / FRAMES;
        const double streamSeconds = static_cast<double>(STREAM_BYTES) * 10 / 115200;
        state.SetIterationTime(FRAMES * std::chrono::duration<double>(FRAME_INTERVAL).count());
        state.counters["frame_bytes"] = static_cast<double>(frame.size());
        state.counters["cpu_us_per_frame"] = perFrame * 1e6;
        state.counters["stream_frames_cpu_s"] =
            perFrame * streamSeconds / std::chrono::duration<double>(FRAME_INTERVAL).count();
    }
}

}  // namespace

BENCHMARK(FramesAloneInTmux)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Stream1MiBInTmux)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Stream1MiB)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Stream1MiBHeadless)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(Idle)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(IdleInTmux)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
