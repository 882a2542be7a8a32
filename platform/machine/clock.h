// The machine's virtual clock: nanoseconds since the machine was switched on, and the queue of
// device events with absolute deadlines. Devices never count cycles; they ask the clock what
// time it is and schedule only the next edge that someone must hear.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <vector>

namespace pc {

using Nanos = int64_t;
constexpr Nanos NEVER = std::numeric_limits<Nanos>::max();
constexpr Nanos USEC = 1000;
constexpr Nanos MSEC = 1000 * USEC;
constexpr Nanos SEC = 1000 * MSEC;

// Handle of a scheduled event. Default-constructed handles refer to nothing; cancelling a
// handle whose event has run (or was cancelled) is harmless.
struct EventId {
    uint32_t slot = 0;
    uint32_t generation = 0;
    explicit operator bool() const { return generation != 0; }
};

class Clock;

// A device's own event: its action is fixed when it is made, and arming, moving or cancelling
// it allocates nothing. A device that schedules the same kind of event again and again (a
// character's end, a time-out, a timer edge) keeps one of these. Arming it (again) places it
// exactly as Clock::schedule() would place a new event: at an equal deadline after everything
// scheduled before.
class Timer {
  public:
    // `noted`: running it counts as activity (see Clock::scheduleQuiet for quiet ones).
    Timer(Clock& clock, std::function<void()> action, bool noted = true)
        : clock_(&clock), action_(std::move(action)), noted_(noted) {}
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Runs the action once the clock reaches `at`; an armed timer moves to `at`.
    void arm(Nanos at);
    void armIn(Nanos delay);
    void cancel();
    // While its own action runs a timer is not armed, though its entry may still be queued:
    // an action that arms it again moves that entry in place (see Clock::runEventsUntil).
    bool armed() const;
    // Deadline while armed.
    Nanos deadline() const { return deadline_; }

  private:
    friend class Clock;
    static constexpr uint32_t NOT_QUEUED = UINT32_MAX;
    static constexpr uint32_t NO_SLOT = UINT32_MAX;
    Clock* clock_;
    std::function<void()> action_;
    Nanos deadline_ = NEVER;
    uint32_t index_ = NOT_QUEUED;  // place in the clock's queue
    uint32_t slot_ = NO_SLOT;      // the clock's own timers (schedule()): their slot
    bool noted_;
};

class Clock {
  public:
    Clock() = default;
    ~Clock();
    Clock(const Clock&) = delete;
    Clock& operator=(const Clock&) = delete;

    Nanos now() const { return now_; }

    // Runs `action` once the clock reaches `at` (at the first instruction boundary at or after
    // it). Events due at the same time run in the order they were scheduled.
    EventId schedule(Nanos at, std::function<void()> action) {
        return add(at, std::move(action), true);
    }
    EventId scheduleIn(Nanos delay, std::function<void()> action) {
        return schedule(now_ + delay, std::move(action));
    }
    // The same for an event that notes activity itself, and only when it changes something a
    // polling program can read: an event that changes nothing visible does not end a wait.
    EventId scheduleQuiet(Nanos at, std::function<void()> action) {
        return add(at, std::move(action), false);
    }
    void cancel(EventId& id);
    bool pending(EventId id) const;

    // Deadline of the earliest live event, NEVER if none. Read from inside a device timer's
    // action, it may still be that action's own deadline (its entry leaves the queue once the
    // action is done, unless the action arms the timer again).
    Nanos nextDeadline() const { return nextDeadline_; }

    // Moves the clock to `target` (never backwards), running every event due by then; each
    // event runs with the clock at its own deadline.
    void advanceTo(Nanos target) {
        if (nextDeadline() <= target) {
            runEventsUntil(target);
        } else if (target > now_) {
            now_ = target;
        }
    }
    void advanceBy(Nanos delta) { advanceTo(now_ + delta); }
    // Runs the events due at the current time.
    void runDue() {
        if (nextDeadline() <= now_) advanceTo(now_);
    }

    // Anything that changes machine state that a polling loop could observe bumps this
    // counter: device state changes, memory writes, events (quiet ones only when they change
    // something visible), interrupts. A run of platform calls during which it does not move is
    // an idle loop and may be skipped forward.
    void noteActivity() { ++activity_; }
    uint64_t activity() const { return activity_; }

  private:
    friend class Timer;
    // The queue: a binary heap ordered by deadline, then by the order of scheduling. Each
    // timer knows its place, so that moving or cancelling one is a sift, not a search.
    struct Entry {
        Nanos deadline;
        uint64_t seq;
        Timer* timer;
        bool before(const Entry& o) const {
            return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
        }
    };
    // The timers behind schedule(): reused, each with the generation its handle must match.
    struct Slot {
        explicit Slot(Clock& clock) : timer(clock, nullptr) {}
        Timer timer;
        uint32_t generation = 1;
    };

    EventId add(Nanos at, std::function<void()> action, bool noted);
    void arm(Timer& t, Nanos at);
    void remove(Timer& t);
    void place(uint32_t index, const Entry& e) {
        queue_[index] = e;
        e.timer->index_ = index;
        if (index == 0) nextDeadline_ = e.deadline;
    }
    void siftUp(uint32_t index, const Entry& e);
    void siftDown(uint32_t index, const Entry& e);
    void runEventsUntil(Nanos target);
    // The entry of the timer whose action runs leaves the queue now (events run from inside
    // an action).
    void settleFiring();

    Nanos now_ = 0;
    // The device timer whose action runs, its entry still queued: arming it again from the
    // action moves the entry (one sift) instead of taking it out and putting it back.
    Timer* firing_ = nullptr;
    Nanos nextDeadline_ = NEVER;  // the queue's first deadline, kept at hand
    uint64_t seq_ = 0;
    uint64_t activity_ = 0;
    std::vector<Entry> queue_;
    std::deque<Slot> slots_;  // a deque: the timers in it never move
    std::vector<uint32_t> freeSlots_;
};

inline bool Timer::armed() const {
    return index_ != NOT_QUEUED && clock_->firing_ != this;
}
inline void Timer::arm(Nanos at) {
    clock_->arm(*this, at);
}
inline void Timer::armIn(Nanos delay) {
    arm(clock_->now() + delay);
}
inline void Timer::cancel() {
    if (armed()) clock_->remove(*this);
}

// Converts between timer-clock counts and nanoseconds without drift: the time of count c is
// rounded up, so that nanosToPitCounts(pitCountsToNanos(c)) == c.
constexpr int64_t PIT_HZ = 1193182;
// The first point of a grid of `step` strictly after `t` (t >= 0, step > 0). Presenters take
// their pictures on such a grid, as a display refreshes at a fixed rate: a picture taken at
// the moment a program starts to change the screen would show its redraw half done (a value's
// box cleared, its new text not yet drawn) for a whole frame.
constexpr Nanos nextGridPoint(Nanos t, Nanos step) {
    return (t / step + 1) * step;
}

constexpr Nanos pitCountsToNanos(int64_t counts) {
    if (counts < 0) {
        return static_cast<Nanos>((static_cast<__int128>(counts) * SEC + PIT_HZ - 1) / PIT_HZ);
    }
    // Whole seconds of counts apart, the rest within 64 bits: the speaker's renderer takes
    // this for every edge of a tone, and a 128-bit division costs ten times as much.
    return counts / PIT_HZ * SEC + (counts % PIT_HZ * SEC + PIT_HZ - 1) / PIT_HZ;
}
constexpr int64_t nanosToPitCounts(Nanos t) {
    return static_cast<int64_t>((static_cast<__int128>(t) * PIT_HZ) / SEC);
}

}  // namespace pc
