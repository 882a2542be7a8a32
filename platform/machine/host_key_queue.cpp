#include "platform/machine/host_key_queue.h"

#include "platform/machine/machine.h"

namespace pc {

HostKeyQueue::HostKeyQueue(Machine& machine) : machine_(machine) {
    machine_.keyFeed().attach(this);
}

HostKeyQueue::~HostKeyQueue() {
    machine_.keyFeed().detach(this);
    alive_.reset();  // a wake-up posted and not yet run does nothing
}

void HostKeyQueue::push(KeyStroke stroke) {
    waiting_.fetch_add(1);
    // The key enters the machine through its input door, at the virtual time of the press.
    machine_.host().post([this, alive = std::weak_ptr<int>(alive_), stroke] {
        if (alive.expired()) return;
        keys_.push_back(stroke);
        machine_.keyFeed().keysWaiting();
    });
}

std::size_t HostKeyQueue::waiting() const {
    return waiting_.load();
}

std::optional<KeyStroke> HostKeyQueue::nextKey() {
    if (keys_.empty()) return std::nullopt;
    const KeyStroke stroke = keys_.front();
    keys_.pop_front();
    waiting_.fetch_sub(1);
    return stroke;
}

}  // namespace pc
