// What several benchmarks measure the same way: the process's CPU time and a resident-memory
// figure from /proc.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

namespace pc::bench {

// User and system CPU seconds this process has used.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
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
