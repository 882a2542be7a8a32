// Keys handed over from a host thread (a window's event thread) to the machine's keyboard.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/machine/key_feed.h"

namespace pc {

class Machine;

// Keys handed over from any host thread (a window's event thread), kept in order until the
// machine's key buffer has room for them. Attaches itself to the machine's keyboard when
// made (on the machine thread) and detaches when it goes. Nothing is dropped: a window
// cannot make its user type slower, so what waits is kept here, however much it is.
class HostKeyQueue : public KeySource {
  public:
    explicit HostKeyQueue(Machine& machine);
    ~HostKeyQueue() override;
    HostKeyQueue(const HostKeyQueue&) = delete;
    HostKeyQueue& operator=(const HostKeyQueue&) = delete;

    // Any thread.
    void push(KeyStroke stroke);
    std::size_t waiting() const;

    // Machine thread.
    std::optional<KeyStroke> nextKey() override;

  private:
    Machine& machine_;
    // Posted work checks that the queue still stands.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    mutable std::mutex mutex_;
    std::deque<KeyStroke> keys_;
    bool announced_ = false;  // a wake-up is posted and has not run yet
};

}  // namespace pc
