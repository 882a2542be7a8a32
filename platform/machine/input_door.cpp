#include "platform/machine/input_door.h"

#include <algorithm>

namespace pc {

Nanos InputDoor::entryTime(Pacer::WallTime came) const {
    const Nanos now = clock_.now();
    if (!pacer_.active()) return now;
    return std::max({pacer_.virtualAt(came), last_, now});
}

void InputDoor::enter(Pacer::WallTime came, std::function<void()> work) {
    const Nanos at = entryTime(came);
    last_ = at;
    if (at <= clock_.now() && waiting_ == 0) {
        work();
        return;
    }
    ++waiting_;
    // Quiet: the input notes activity itself where it changes something a program can see,
    // so that input that changes nothing (a wake-up) does not break an idle wait, which a
    // replay, without it, would skip.
    clock_.scheduleQuiet(at, [this, work = std::move(work)] {
        --waiting_;
        work();
    });
}

}  // namespace pc
