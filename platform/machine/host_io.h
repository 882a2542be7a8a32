// The machine's door to the host: file descriptors it waits on, and work that host threads
// hand to the machine thread. Everything registered here runs on the machine thread, between
// two instruction boundaries, so device models need no locks.
#pragma once

#include <poll.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/machine/clock.h"

namespace pc {

class HostIo {
  public:
    HostIo();
    ~HostIo();
    HostIo(const HostIo&) = delete;
    HostIo& operator=(const HostIo&) = delete;

    // Calls `ready(revents)` on the machine thread when `fd` has any of `events`. The watch
    // stays until unwatch(); one watch per descriptor (a second one replaces the first).
    void watch(int fd, short events, std::function<void(short)> ready);
    void unwatch(int fd);

    // From any thread: runs `work` on the machine thread soon, waking it if it is waiting.
    void post(std::function<void()> work);

    // Cheap test for posted work, made at every instruction boundary.
    bool hasPosted() const { return posted_.load(std::memory_order_relaxed); }
    bool hasWatches() const { return !watches_.empty(); }

    // Waits at most `timeout` nanoseconds (0: only looks) until posted work or a watched
    // descriptor is ready; true if something is. Runs nothing: the machine first brings its
    // clock up to the moment of waking, then calls runReady().
    bool wait(Nanos timeout);
    // Runs posted work and the callbacks of the descriptors found ready by the last wait().
    bool runReady();
    // wait(timeout), then runReady().
    bool dispatch(Nanos timeout) {
        wait(timeout);
        return runReady();
    }

  private:
    struct Watch {
        int fd;
        short events;
        std::function<void(short)> ready;
    };
    bool runPosted();

    int wakeFd_ = -1;
    std::vector<Watch> watches_;
    std::vector<pollfd> pollSet_;
    std::vector<std::pair<int, short>> ready_;
    std::mutex mutex_;
    std::vector<std::function<void()>> posts_;
    std::atomic<bool> posted_{false};
};

}  // namespace pc
