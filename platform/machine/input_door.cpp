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
    clock_.schedule(at, [this, work = std::move(work)] {
        --waiting_;
        work();
    });
}

}  // namespace pc
