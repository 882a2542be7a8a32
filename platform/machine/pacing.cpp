#include "platform/machine/pacing.h"

#include <algorithm>

#include "platform/machine/host_io.h"

namespace pc {

Pacer::Pacer(Clock& clock, HostIo& host, bool active)
    : clock_(clock),
      host_(host),
      active_(active),
      origin_(
          std::chrono::duration_cast<std::chrono::nanoseconds>(WallClock::now().time_since_epoch())
              .count()) {}

Pacer::ListenerId Pacer::addRebaseListener(RebaseListener listener) {
    return listeners_.add(std::move(listener));
}

void Pacer::removeRebaseListener(ListenerId id) {
    listeners_.remove(id);
}

Nanos Pacer::readWall() {
    wallSeen_ = virtualAt(WallClock::now());
    return wallSeen_;
}

// The virtual clock can be at `reachable` at once (nothing happens before it). Further behind
// the wall clock than MAX_LAG, the machine stops trying to catch up and gives the rest up.
void Pacer::giveUpLag(Nanos reachable) {
    if (wallSeen_ - reachable > MAX_LAG) rebase(reachable, wallSeen_ - reachable);
}

// Host input taken in since the last look (at any instruction boundary, or after a wait)
// keeps the machine out of its idle quantum for IDLE_AFTER.
void Pacer::noteTakings() {
    if (host_.takings() == takingsSeen_) return;
    takingsSeen_ = host_.takings();
    noteInput();
}

Nanos Pacer::nextGate() const {
    return std::max(wallSeen_, clock_.now());
}

// The machine gives up `lost` nanoseconds of wall time at virtual time `at`: the virtual clock
// goes on from there, each of its moments now that much later on the wall clock.
void Pacer::rebase(Nanos at, Nanos lost) {
    origin_.fetch_add(lost, std::memory_order_release);
    wallSeen_ -= lost;
    lastHostPoll_ -= lost;
    const Rebase change{at, lost};
    listeners_.notify(change);
}

// Sleeps on the host until the wall clock reaches `wake` (on the virtual scale) or an
// appointment, or the host has something for the machine; true when the host or the
// appointment woke it. A sleep that ends far later than planned (the host stopped the process,
// as Ctrl-Z does) gives that time up.
bool Pacer::sleepUntil(Nanos wake) {
    if (appointment_ <= clock_.now()) appointment_ = NEVER;  // what was due then has run
    const bool appointed = appointment_ < wake;
    const Nanos end = appointed ? appointment_ : wake;
    while (readWall() < end) {
        if (host_.wait(end - wallSeen_)) {
            readWall();
            giveUpLag(end);
            return true;
        }
    }
    giveUpLag(end);
    if (!appointed) return false;
    appointment_ = NEVER;
    noteInput();
    return true;
}

// Waits on the host until the wall clock reaches `target` or the host has something for the
// machine. When it has to sleep it sleeps a quantum past the target: the events that follow
// within that quantum are then already due and run without waking the host again, so a
// stream of device events (a character every 87 us at 115200 bit/s) costs a host wake-up a
// quantum, not one an event. The clock stays behind the wall clock, never ahead of it; the
// wall clock is only read again once the virtual clock has passed the last reading.
//
// Lag is judged on fresh readings only: up to the last reading the machine runs behind the
// wall clock by design (a quantum and the time the host takes to run it).
Nanos Pacer::waitUntil(Nanos target) {
    noteTakings();
    if (target > wallSeen_) {
        if (readWall() < target) {
            const Nanos q = quantum();
            const bool woken = sleepUntil(target > NEVER - q ? NEVER : target + q);
            lastHostPoll_ = wallSeen_;
            if (woken) {
                // What the host brought enters at the virtual times its wall times map to
                // (the input door): the clock runs on to the first of them, as it would
                // headless, but never past the wall clock or the target.
                host_.runReady();
                const Nanos next = std::min(clock_.nextDeadline(), target);
                if (next <= wallSeen_) clock_.advanceTo(next);
                return nextGate();
            }
        } else {
            giveUpLag(target);
        }
    }
    clock_.advanceTo(target);
    return nextGate();
}

Nanos Pacer::keepPace() {
    noteTakings();
    const Nanos now = clock_.now();
    readWall();
    giveUpLag(now);
    if (now >= wallSeen_) {
        // Caught up with the wall clock: sleep a quantum (answering the host meanwhile).
        if (sleepUntil(now + quantum())) host_.runReady();
        lastHostPoll_ = wallSeen_;
    } else if (host_.hasWatches() && wallSeen_ - lastHostPoll_ >= QUANTUM) {
        host_.dispatch(0);
        lastHostPoll_ = wallSeen_;
    }
    return nextGate();
}

}  // namespace pc
