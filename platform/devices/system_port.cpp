/*
 * Combines the port's latched bits with the state of timer counter 2 to form the speaker input.
 * Port writes and counter changes both end in updateSpeaker(), which takes a sample, drops it if
 * the course equals the last one reported, and otherwise stores it and tells the listeners.
 */
#include "platform/devices/system_port.h"

namespace pc {

SystemPort::SystemPort(Clock& clock, Pit8254& pit) : clock_(clock), pit_(pit) {
    pit_.setGate2(false);
}

int SystemPort::addSpeakerListener(SpeakerListener listener) {
    SpeakerChange now = sample();
    now.restart = false;
    listener(now);
    return static_cast<int>(listeners_.add(std::move(listener)));
}

void SystemPort::removeSpeakerListener(int id) {
    listeners_.remove(static_cast<ListenerList<>::Id>(id));
}

uint8_t SystemPort::ioRead(uint16_t) {
    uint8_t value = latch_ & WRITABLE;
    // Worked out from virtual time, so no event is needed: at 15084 ns the quotient is 0 and the
    // bit clear, at 15085 it is 1 and the bit set.
    if ((clock_.now() / REFRESH_HALF_PERIOD) & 1) value |= REFRESH;
    if (pit_.out2()) value |= OUT2;
    return value;
}

void SystemPort::ioWrite(uint16_t, uint8_t value) {
    // Stored before the gate moves, because the callback samples this latch.
    latch_ = value & WRITABLE;
    pit_.setGate2(latch_ & GATE2);  // reports back through channel2Changed
    // Catches a change of the data bit alone; if the callback has already reported this course,
    // nothing is sent twice.
    updateSpeaker();
}

SpeakerChange SystemPort::sample() {
    const Pit8254::Channel2State ch = pit_.channel2();
    const bool data = latch_ & SPKR_DATA;
    SpeakerChange s;
    s.time = clock_.now();
    s.gate = ch.gate;
    s.mode = ch.mode;
    s.level = data && ch.out;
    s.oscillating = data && ch.oscillating;
    if (s.oscillating) {
        s.period = ch.period;
        s.origin = ch.origin;
        s.segmentStart = ch.segmentStart;
        s.segmentHigh = ch.segmentHigh;
        s.restart = ch.origin == s.time;
    }
    return s;
}

void SystemPort::updateSpeaker() {
    SpeakerChange next = sample();
    if (next.sameCourse(speaker_)) return;
    if (next.oscillating && speaker_.oscillating && next.origin == speaker_.origin) {
        next.restart = false;  // the same count running on: a new count taken at a half end
    }
    // Stored before notifying, so that a nested update compares against this change.
    speaker_ = next;
    const SpeakerChange change = speaker_;  // a listener may cause the next change
    listeners_.notify(change);
}

}  // namespace pc
