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
    const ListenerId id = nextId_++;
    listeners_.push_back(Listener{id, std::move(listener)});
    return id;
}

void Pacer::removeRebaseListener(ListenerId id) {
    std::erase_if(listeners_, [id](const Listener& l) { return l.id == id; });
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
    // A listener may add or remove listeners.
    const std::vector<Listener> listeners = listeners_;
    for (const Listener& l : listeners) l.fn(change);
}

// Waits on the host until the wall clock reaches `target` or the host has something for the
// machine. When it has to sleep it sleeps a quantum past the target: the events that follow
// within that quantum are then already due and run without waking the host again, so a
// stream of device events (a character every 87 us at 115200 bit/s) costs a host wake-up a
// quantum, not one an event. The clock stays behind the wall clock, never ahead of it; the
// wall clock is only read again once the virtual clock has passed the last reading.
Nanos Pacer::waitUntil(Nanos target) {
    if (target > wallSeen_ && readWall() < target) {
        const Nanos q = quantum();
        const Nanos wake = target > NEVER - q ? NEVER : target + q;
        while (readWall() < wake) {
            if (host_.wait(wake - wallSeen_)) {
                readWall();
                giveUpLag(target);
                clock_.advanceTo(std::min(wallSeen_, target));
                host_.runReady();
                lastHostPoll_ = wallSeen_;
                return nextGate();
            }
        }
        lastHostPoll_ = wallSeen_;
    }
    if (wallSeen_ >= target) giveUpLag(target);
    clock_.advanceTo(target);
    return nextGate();
}

Nanos Pacer::keepPace() {
    const Nanos now = clock_.now();
    readWall();
    giveUpLag(now);
    const Nanos wall = wallSeen_;
    if (now >= wall) {
        // Caught up with the wall clock: sleep a quantum (answering the host meanwhile).
        const Nanos until = now + quantum();
        while (readWall() < until) {
            if (host_.wait(until - wallSeen_)) {
                host_.runReady();
                break;
            }
        }
        lastHostPoll_ = wallSeen_;
    } else if (host_.hasWatches() && wall - lastHostPoll_ >= QUANTUM) {
        host_.dispatch(0);
        lastHostPoll_ = wall;
    }
    return nextGate();
}

}  // namespace pc
