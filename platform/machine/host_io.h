// The machine's link to the host: file descriptors it waits on, and work that host threads
// hand to the machine thread. Everything registered here runs on the machine thread, between
// two instruction boundaries, so device models need no locks.
//
// Both are host input: each is stamped with the wall time at which it came (posted work when
// it is posted, a descriptor when the wait finds it ready) and goes through the machine's
// input door (input_door.h), which lets it in at the virtual time that wall time maps to. A
// descriptor whose callback waits for its time is not waited on again until it has run.
#pragma once

#include <poll.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/input_door.h"

namespace pc {

class HostIo {
  public:
    HostIo();
    ~HostIo();
    // The door input goes through (null: work runs as soon as it is taken in).
    void setDoor(InputDoor* door) { door_ = door; }
    HostIo(const HostIo&) = delete;
    HostIo& operator=(const HostIo&) = delete;

    // Calls `ready(revents)` on the machine thread when `fd` has any of `events`. The watch
    // stays until unwatch(); one watch per descriptor (a second one replaces the first).
    void watch(int fd, short events, std::function<void(short)> ready);
    void unwatch(int fd);

    // From any thread: runs `work` on the machine thread soon, waking it if it is waiting.
    void post(std::function<void()> work);
    // From any thread: the same without waking the machine. The work is taken in at the next
    // instruction boundary or when the machine's sleep ends, at the virtual time its wall time
    // maps to as always; only the machine's wake-up is saved. For input the machine does not
    // need yet (more of a stream it is still taking in, so that it wakes within a quantum).
    void postLater(std::function<void()> work);
    // From any thread: ends the machine's wait at once (for work posted with postLater() that
    // turns out to be wanted now).
    void wake();

    // Cheap test for posted work, made at every instruction boundary.
    bool hasPosted() const { return posted_.load(std::memory_order_relaxed); }
    bool hasWatches() const { return !watches_.empty(); }

    // Waits at most `timeout` nanoseconds (0: only looks) until posted work or a watched
    // descriptor is ready; true if something is. Runs nothing: the machine first brings its
    // clock up to the moment of waking, then calls runReady().
    bool wait(Nanos timeout);
    // Takes in posted work and the callbacks of the descriptors found ready by the last
    // wait(), each through the door; true if there was any.
    bool runReady();
    // How many runReady() calls have taken anything in (the pacer's sign of a host at work).
    uint64_t takings() const { return takings_; }
    // wait(timeout), then runReady().
    bool dispatch(Nanos timeout) {
        wait(timeout);
        return runReady();
    }

  private:
    using WallTime = Pacer::WallTime;
    struct Watch {
        int fd;
        short events;
        std::function<void(short)> ready;
        uint64_t id;           // tells a watch from a later one on the same descriptor
        bool waiting = false;  // its callback waits in the door for its time
    };
    struct Ready {
        int fd;
        short revents;
        WallTime came;
    };
    struct Post {
        WallTime came;
        std::function<void()> work;
    };
    bool runPosted();
    void enter(WallTime came, std::function<void()> work);
    void runWatch(int fd, uint64_t id, short revents);

    InputDoor* door_ = nullptr;
    uint64_t takings_ = 0;
    int wakeFd_ = -1;
    std::vector<Watch> watches_;
    uint64_t nextWatchId_ = 1;
    std::vector<pollfd> pollSet_;
    std::vector<Ready> ready_;
    std::mutex mutex_;
    std::vector<Post> posts_;
    std::atomic<bool> posted_{false};
};

}  // namespace pc
