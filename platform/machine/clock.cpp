#include "platform/machine/clock.h"

namespace pc {

Timer::~Timer() {
    // Also a timer whose own action is running: its entry goes with it.
    if (index_ == NOT_QUEUED) return;
    if (clock_->firing_ == this) clock_->firing_ = nullptr;
    clock_->remove(*this);
}

Clock::~Clock() {
    // Timers that outlive the clock (their owners go later) find themselves disarmed.
    for (const Entry& e : queue_) e.timer->index_ = Timer::NOT_QUEUED;
    queue_.clear();
    nextDeadline_ = NEVER;
}

inline void Clock::siftUp(uint32_t index, const Entry& e) {
    while (index > 0) {
        const uint32_t parent = (index - 1) / 2;
        if (!e.before(queue_[parent])) break;
        place(index, queue_[parent]);
        index = parent;
    }
    place(index, e);
}

inline void Clock::siftDown(uint32_t index, const Entry& e) {
    const auto size = static_cast<uint32_t>(queue_.size());
    for (;;) {
        uint32_t child = 2 * index + 1;
        if (child >= size) break;
        if (child + 1 < size && queue_[child + 1].before(queue_[child])) ++child;
        if (!queue_[child].before(e)) break;
        place(index, queue_[child]);
        index = child;
    }
    place(index, e);
}

void Clock::arm(Timer& t, Nanos at) {
    // A new sequence number each time: a timer armed again goes behind every event already
    // scheduled for the same deadline, as a newly scheduled event would.
    const Entry e{at, seq_++, &t};
    t.deadline_ = at;
    if (t.index_ == Timer::NOT_QUEUED) {
        queue_.push_back(e);
        siftUp(static_cast<uint32_t>(queue_.size() - 1), e);
        return;
    }
    // Queued: armed, or the timer whose action runs, arming itself again.
    if (firing_ == &t) firing_ = nullptr;
    if (t.index_ > 0 && e.before(queue_[(t.index_ - 1) / 2])) {
        siftUp(t.index_, e);
    } else {
        siftDown(t.index_, e);
    }
}

void Clock::remove(Timer& t) {
    const uint32_t index = t.index_;
    t.index_ = Timer::NOT_QUEUED;
    const Entry last = queue_.back();
    queue_.pop_back();
    if (queue_.empty()) nextDeadline_ = NEVER;
    if (index >= queue_.size()) return;  // it was the last entry
    if (index > 0 && last.before(queue_[(index - 1) / 2])) {
        siftUp(index, last);
    } else {
        siftDown(index, last);
    }
}

EventId Clock::add(Nanos at, std::function<void()> action, bool noted) {
    uint32_t slot;
    if (!freeSlots_.empty()) {
        slot = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        slot = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back(*this);
        slots_.back().timer.slot_ = slot;
    }
    Slot& s = slots_[slot];
    s.timer.action_ = std::move(action);
    s.timer.noted_ = noted;
    arm(s.timer, at);
    return EventId{slot, s.generation};
}

bool Clock::pending(EventId id) const {
    return id && id.slot < slots_.size() && slots_[id.slot].generation == id.generation &&
           slots_[id.slot].timer.armed();
}

void Clock::cancel(EventId& id) {
    if (pending(id)) {
        Slot& s = slots_[id.slot];
        remove(s.timer);
        s.timer.action_ = nullptr;
        ++s.generation;
        freeSlots_.push_back(id.slot);
    }
    id = EventId{};
}

void Clock::settleFiring() {
    Timer& t = *firing_;
    firing_ = nullptr;
    remove(t);
}

void Clock::runEventsUntil(Nanos target) {
    if (firing_) settleFiring();
    while (nextDeadline_ <= target && !queue_.empty()) {
        Timer& t = *queue_.front().timer;
        const Nanos deadline = queue_.front().deadline;
        if (t.noted_) ++activity_;
        if (deadline > now_) now_ = deadline;
        if (t.slot_ == Timer::NO_SLOT) {
            // A device's timer mostly arms itself again from its action: its entry stays
            // queued while the action runs, so that doing so is one sift. The entry leaves
            // afterwards if the action did not (also when it throws).
            firing_ = &t;
            struct Settle {
                Clock& clock;
                Timer& timer;
                ~Settle() {
                    if (clock.firing_ == &timer) clock.settleFiring();
                }
            } settle{*this, t};
            t.action_();
            continue;
        }
        remove(t);
        // One of schedule()'s: its handle is stale from now on, and its slot is free again
        // once the action is done (also when the action throws), so that whatever the action
        // schedules cannot overwrite it while it runs.
        Slot& s = slots_[t.slot_];
        ++s.generation;
        struct Release {
            Clock& clock;
            Timer& timer;
            ~Release() {
                timer.action_ = nullptr;
                clock.freeSlots_.push_back(timer.slot_);
            }
        } release{*this, t};
        t.action_();
    }
    if (target > now_) now_ = target;
}

}  // namespace pc
