/*
 * Turns stick and button settings into the byte a port read returns. The setters and ioWrite
 * update deadlines or button bits and zero valueUntil_, which makes the next read call
 * workOutValue; later reads reuse the stored byte until the earliest running deadline.
 */
#include "platform/devices/game_port.h"

#include <algorithm>

namespace pc {

GamePort::GamePort(Clock& clock) : clock_(clock) {}

void GamePort::setAxis(int axis, uint32_t ohms) {
    Axis& a = axes_[axis];
    a.ohms = ohms;
    if (!a.plugged) {
        a.plugged = true;
        // The capacitor that never reached its threshold now does: the one-shot ends.
        if (a.end == NEVER) a.end = clock_.now();
    }
    changed();
}

void GamePort::unplugAxis(int axis) {
    Axis& a = axes_[axis];
    a.plugged = false;
    if (a.end > clock_.now()) a.end = NEVER;  // a running one-shot now never ends
    changed();
}

void GamePort::setButton(int button, bool pressed) {
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    buttons_ = static_cast<uint8_t>(pressed ? buttons_ | bit : buttons_ & ~bit);
    changed();
}

void GamePort::workOutValue() {
    const Nanos now = clock_.now();
    // Inverted, since a pressed button reads 0: with only button 0 down, 0x0E shifts up to 0xE0.
    uint8_t value = static_cast<uint8_t>((~buttons_ & 0x0F) << BUTTON_SHIFT);
    Nanos until = NEVER;
    for (int i = 0; i < AXES; ++i) {
        if (now < axes_[i].end) {
            value |= static_cast<uint8_t>(1u << i);
            until = std::min(until, axes_[i].end);
        }
    }
    value_ = value;
    valueUntil_ = until;
}

void GamePort::ioWrite(uint16_t, uint8_t) {
    const Nanos now = clock_.now();
    for (Axis& a : axes_) {
        if (now < a.end) continue;  // still running: the 558 ignores the trigger
        // At the centre, 50000 ohms, the deadline lies 24200 + 550000 = 574200 ns ahead.
        a.end = a.plugged ? now + oneShotLength(a.ohms) : NEVER;
    }
    valueUntil_ = 0;
}

}  // namespace pc
