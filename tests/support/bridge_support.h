// Helpers for the host bridge tests: peer processes, waiting on the machine's host queue with
// a bound, test data.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/serial/stream.h"
#include "platform/machine/machine.h"

namespace pc::host::test {

// Real time allowed for anything a host peer does in these tests; a bridge that never
// delivers fails instead of hanging.
constexpr auto PEER_DEADLINE = std::chrono::seconds(20);

// Runs the machine's host work (what the bridges post) until `done` holds or the deadline.
inline bool serviceUntil(Machine& m, const std::function<bool()>& done,
                         std::chrono::steady_clock::duration limit = PEER_DEADLINE) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        m.host().dispatch(5 * MSEC);
    }
    return true;
}

// Takes `count` characters from a stream (bounded in time).
inline std::vector<uint8_t> readBytes(Machine& m, HostStream& s, std::size_t count) {
    std::vector<uint8_t> got;
    serviceUntil(m, [&] {
        LineChar c;
        while (got.size() < count && s.read(c)) got.push_back(c.data);
        return got.size() >= count;
    });
    return got;
}

inline void writeBytes(HostStream& s, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) s.write(b);
}

// Bytes that show loss, duplication and reordering (every value occurs).
inline std::vector<uint8_t> pattern(std::size_t count, uint32_t seed = 1) {
    std::vector<uint8_t> out(count);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

// A forked peer process. The body runs in the child, which may use only async-signal-safe
// calls (open, read, write, close, execv, _exit ...): the parent has threads.
class Child {
  public:
    explicit Child(const std::function<int()>& body) {
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(body());
    }
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Waits for the child's end (bounded: killed at the deadline); its exit status, or -1.
    int wait() {
        const auto end = std::chrono::steady_clock::now() + PEER_DEADLINE;
        int status = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (r < 0 || std::chrono::steady_clock::now() >= end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                reaped_ = true;
                return -1;
            }
            ::usleep(1000);
        }
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool running() {
        if (reaped_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        reaped_ = true;
        return false;
    }
    void kill() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            reaped_ = true;
        }
    }

  private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// In a child: writes all of `data` to `fd`; false on an error.
inline bool writeAll(int fd, const uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// In a child: reads exactly `count` bytes; false on EOF or an error.
inline bool readAll(int fd, uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t n = ::read(fd, data, count);
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

// A peer process that opens a pty's slave and copies everything it reads back to it (cat on
// the slave).
inline std::unique_ptr<Child> echoPeer(const std::string& slave) {
    return std::make_unique<Child>([path = slave.c_str()] {
        const int fd = ::open(path, O_RDWR | O_NOCTTY);
        if (fd < 0) return 10;
        ::dup2(fd, 0);
        ::dup2(fd, 1);
        char cat[] = "cat";
        char* args[] = {cat, nullptr};
        ::execvp("cat", args);
        return 11;
    });
}

}  // namespace pc::host::test
