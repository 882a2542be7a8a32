// Keys handed over from a host thread (a window's event thread) to the machine's keyboard.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "platform/machine/key_feed.h"

namespace pc {

class Machine;

// Keys handed over from any host thread (a window's event thread), entering the machine
// through its input door at the time of the press, and kept in order until the machine's key
// buffer has room for them. Attaches itself to the machine's keyboard when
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
    std::deque<KeyStroke> keys_;           // entered the machine (machine thread)
    std::atomic<std::size_t> waiting_{0};  // pushed and not yet taken by the keyboard
};

}  // namespace pc
