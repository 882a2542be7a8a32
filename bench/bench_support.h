// What several benchmarks measure the same way: the CPU time of this process or another, its
// wake-ups and write calls, and a resident-memory figure from /proc.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace pc::bench {

// User and system CPU seconds this process has used.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User and system CPU seconds of process `pid` (fields 14 and 15 of /proc/PID/stat, every
// thread it has had); -1 when it is not there.
inline double processCpuSeconds(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The CPU process `pid` uses over `span` of wall time, as a share of one core.
struct CpuShare {
    double cpuSeconds = -1;  // -1: the process was not there at the start or the end
    double wallSeconds = 0;
    double percentOfCore() const { return 100.0 * cpuSeconds / wallSeconds; }
};
inline CpuShare cpuShareOver(const std::string& pid, std::chrono::steady_clock::duration span) {
    const double start = processCpuSeconds(pid);
    const auto wallStart = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const double end = processCpuSeconds(pid);
    CpuShare share;
    share.wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    if (start >= 0 && end >= 0) share.cpuSeconds = end - start;
    return share;
}

// Times the threads of this process have gone to sleep and been woken (voluntary context
// switches, all threads).
inline double wakeUps() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_nvcsw);
}

// CPU seconds the threads process `pid` has now have run, to the nanosecond (the first field
// of /proc/PID/task/TID/schedstat): for shares too small for the clock ticks of
// processCpuSeconds(). -1 when it is not there.
inline double processRunSeconds(const std::string& pid) {
    double total = 0;
    bool any = false;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + pid + "/task", ignored)) {
        std::ifstream stat(task.path() / "schedstat");
        double ns = 0;
        if (stat >> ns) {
            total += ns / 1e9;
            any = true;
        }
    }
    return any ? total : -1;
}

// The same for process `pid`: the voluntary context switches of its threads (those it has
// now), from /proc/PID/task/TID/status.
inline double processWakeUps(const std::string& pid) {
    double total = 0;
    std::error_code ignored;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + pid + "/task", ignored)) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stod(line.substr(24));
        }
    }
    return total;
}

// A counter of /proc/PID/io ("syscw": write calls, "syscr": read calls); -1 when it is not
// there.
inline double ioCounter(const std::string& pid, const std::string& name) {
    std::ifstream io("/proc/" + pid + "/io");
    std::string line;
    while (std::getline(io, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1));
    }
    return -1;
}

// A memory line of /proc/PID/status ("VmRSS", "VmHWM") in MiB; `pid` "self" is this process.
// 0 when the line is not there.
inline double statusMiB(const std::string& pid, const std::string& name) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024.0;
    }
    return 0;
}

}  // namespace pc::bench
