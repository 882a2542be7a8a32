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
    bool announce = false;
    {
        std::lock_guard lock(mutex_);
        keys_.push_back(stroke);
        announce = !announced_;
        announced_ = true;
    }
    if (!announce) return;
    machine_.host().post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.expired()) return;
        {
            std::lock_guard lock(mutex_);
            announced_ = false;
        }
        machine_.keyFeed().keysWaiting();
    });
}

std::size_t HostKeyQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return keys_.size();
}

std::optional<KeyStroke> HostKeyQueue::nextKey() {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return std::nullopt;
    const KeyStroke stroke = keys_.front();
    keys_.pop_front();
    return stroke;
}

}  // namespace pc
