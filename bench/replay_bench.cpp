// libs: test_support
// Replaying a recorded session: the real wiroterm in tmux records 60 s of real time (a line
// of text from a peer on its pty every 100 ms, a few keys typed every 5 s), then replays the
// recording headless. Reports the replay's wall and CPU time (goal: under 1 s for 60 s), the
// session's virtual length and the recording's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

namespace {

using namespace std::chrono_literals;

// Wall-clock length of the recording loop. Each pass sleeps 100 ms on top of its own work, so a
// session holds at most about 600 lines.
constexpr auto SESSION = 60s;

// CPU seconds of the children waited for so far.
double childrenCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    // The division by 1e6 makes the sum a double, so 2 s and 500000 us give 2.5.
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void ReplaySixtySeconds(benchmark::State& state) {
    for (auto _ : state) {
        pc::test::TempDir dir("replay-bench");
        const std::string link = dir.file("com1");
        {
            // The pane lives only in this block, so it is gone before the replay is timed.
            pc::test::TmuxPane pane("replay-bench");
            pane.start("cd " + pc::test::shellQuoted(dir.path().string()) + " && exec " +
                       pc::test::shellQuoted(WIROTERM_PATH) +
                       " --record session.rec --set com1=pty:" + link + " 2>stderr.txt");
            // The link is the sign that the program has its pty up; opening it sooner would fail.
            if (!pc::test::waitUntil([&] { return std::filesystem::exists(link); }, 10s)) {
                state.SkipWithError("no pty link");
                return;
            }
            const int peer = open(link.c_str(), O_RDWR | O_NOCTTY);
            // Raw mode stops the tty layer from echoing the terminal's output back and from
            // turning the line's LF into a second CR LF.
            termios t{};
            tcgetattr(peer, &t);
            cfmakeraw(&t);
            tcsetattr(peer, TCSANOW, &t);
            const auto start = std::chrono::steady_clock::now();
            for (int tick = 0; std::chrono::steady_clock::now() - start < SESSION; ++tick) {
                const std::string line = "line " + std::to_string(tick) + " from the peer\r\n";
                [[maybe_unused]] ssize_t n = write(peer, line.data(), line.size());
                // True at ticks 49, 99, 149 and so on: every 50 passes of 100 ms, about 5 s apart.
                if (tick % 50 == 49) pane.type("typed ");
                std::this_thread::sleep_for(100ms);
            }
            pane.keys("M-x");
            // Either sign ends the wait: the pane's process has exited, or the recording holds its
            // end mark. The peer stays open until then, so no hang-up falls into the session.
            pc::test::waitUntil(
                [&] {
                    return pane.format("#{pane_dead}") == "1" ||
                           pc::test::slurp(dir.file("session.rec")).find(" end ") !=
                               std::string::npos;
                },
                10s);
            close(peer);
        }
        // The baseline takes out children already waited for during the recording.
        const double cpuBefore = childrenCpuSeconds();
        const auto wallStart = std::chrono::steady_clock::now();
        pc::test::Process replay({{WIROTERM_PATH, "--replay", dir.file("session.rec")},
                                  dir.file("replay.txt"),
                                  "",
                                  dir.path().string()});
        const int status = replay.wait(60s);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        state.SetIterationTime(wall);
        state.counters["replay_wall_s"] = wall;
        // Read after the wait, because RUSAGE_CHILDREN gains a child's time only once it has been
        // waited for.
        state.counters["replay_cpu_s"] = childrenCpuSeconds() - cpuBefore;
        state.counters["recording_KiB"] =
            static_cast<double>(std::filesystem::file_size(dir.file("session.rec"))) / 1024;
        if (status != 0)
            state.SkipWithError(("the replay ended with " + std::to_string(status) + ": " +
                                 pc::test::slurp(dir.file("replay.txt")))
                                    .c_str());
    }
}

}  // namespace

// Manual time counts the replay alone, not the minute of recording before it, which is also why
// one iteration is enough.
BENCHMARK(ReplaySixtySeconds)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK_MAIN();
