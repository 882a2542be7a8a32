#include "platform/machine/clock.h"

namespace pc {

EventId Clock::add(Nanos at, std::function<void()> action, bool noted) {
    uint32_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    s.action = std::move(action);
    s.live = true;
    s.noted = noted;
    queue_.push(Entry{at, seq_++, slot, s.generation});
    if (at < nextDeadline_) nextDeadline_ = at;
    return EventId{slot, s.generation};
}

bool Clock::pending(EventId id) const {
    return id && id.slot < slots_.size() && slots_[id.slot].live &&
           slots_[id.slot].generation == id.generation;
}

void Clock::cancel(EventId& id) {
    if (pending(id)) {
        Slot& s = slots_[id.slot];
        s.live = false;
        s.action = nullptr;
        ++s.generation;
        freeSlots_.push_back(id.slot);
        refreshNext();
    }
    id = EventId{};
}

// Drops cancelled entries from the top of the heap so that nextDeadline_ is exact.
void Clock::refreshNext() {
    while (!queue_.empty()) {
        const Entry& top = queue_.top();
        const Slot& s = slots_[top.slot];
        if (s.live && s.generation == top.generation) {
            nextDeadline_ = top.deadline;
            return;
        }
        queue_.pop();
    }
    nextDeadline_ = NEVER;
}

void Clock::runEventsUntil(Nanos target) {
    while (nextDeadline_ <= target) {
        Entry e = queue_.top();
        queue_.pop();
        Slot& s = slots_[e.slot];
        std::function<void()> action = std::move(s.action);
        s.action = nullptr;
        s.live = false;
        ++s.generation;
        if (s.noted) ++activity_;
        freeSlots_.push_back(e.slot);
        refreshNext();
        if (e.deadline > now_) now_ = e.deadline;
        action();
    }
    if (target > now_) now_ = target;
}

}  // namespace pc
