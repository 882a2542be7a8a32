#include "platform/devices/pit_8254.h"

#include <algorithm>

namespace pc {

namespace {
constexpr uint32_t FULL_COUNT = 65536;  // a count of 0 counts 65536
constexpr uint32_t MIN_COUNT = 2;       // a count of 1 is illegal in modes 2 and 3
}  // namespace

Pit8254::Pit8254(Clock& clock) : clock_(clock), edge0_(clock, [this] { edge0(); }) {}

int64_t Pit8254::countsNow(const Counter& c) const {
    return nanosToPitCounts(clock_.now() - c.origin);
}

void Pit8254::catchUp(Counter& c) {
    if (!c.counting || !c.gate) return;
    const int64_t now = countsNow(c);
    for (;;) {
        if (c.segmentHigh && !c.pending && now - c.segmentStart >= c.reload) {
            // Whole periods with nothing waiting: skip them at once.
            c.segmentStart += (now - c.segmentStart) / c.reload * c.reload;
            continue;
        }
        const int64_t length = segmentLength(c);
        if (now < c.segmentStart + length) return;
        const bool periodEnds = !c.segmentHigh;
        c.segmentStart += length;
        c.segmentHigh = !c.segmentHigh;
        // Mode 3 loads a waiting count at the end of either half, mode 2 at the period end.
        if (c.pending && (c.mode == MODE_SQUARE || periodEnds)) {
            c.reload = c.pending;
            c.pending = 0;
        }
    }
}

int64_t Pit8254::pendingBoundary(const Counter& c) const {
    if (c.mode == MODE_SQUARE || !c.segmentHigh) return c.segmentStart + segmentLength(c);
    return c.segmentStart + c.reload;  // mode 2, high stretch: after it and the low count
}

uint16_t Pit8254::currentCount(Counter& c) {
    if (!c.counting || !c.gate) return static_cast<uint16_t>(c.reload);
    catchUp(c);
    const int64_t phase = countsNow(c) - c.segmentStart;
    const int64_t n = c.reload;
    int64_t count;
    if (c.mode == MODE_SQUARE) {
        // Mode 3 counts down by two through each half. An odd count is loaded as N, goes to
        // N - 1 on the next clock of the high half and to N - 3 on the next of the low half.
        if (phase == 0 || !(n & 1)) {
            count = n - 2 * phase;
        } else {
            count = c.segmentHigh ? n + 1 - 2 * phase : n - 1 - 2 * phase;
        }
    } else {
        count = c.segmentHigh ? n - phase : 1;
    }
    return static_cast<uint16_t>(count);
}

void Pit8254::control(uint8_t value) {
    const int index = value >> CW_SC_SHIFT;
    if (index == 3) return;  // 8254 read-back command: not used by PC software here
    Counter& c = counters_[index];
    const uint8_t access = (value >> CW_RW_SHIFT) & CW_RW_MASK;
    if (access == RW_LATCH) {
        if (!c.latched) {
            c.latch = currentCount(c);
            c.latched = true;
            c.readHigh = false;
        }
        return;
    }
    uint8_t mode = (value >> CW_M_SHIFT) & CW_M_MASK;
    if (mode >= 6) mode -= 4;
    c.mode = mode;
    c.access = access;
    c.counting = false;
    c.pending = 0;
    c.writeHigh = false;
    c.readHigh = false;
    c.latched = false;
    if (index == 0) {
        edge0_.cancel();
        setOut0(true);
    }
    if (index == 2) {
        clock_.cancel(c.takePending);
        channel2Changed();
    }
}

void Pit8254::load(int index, uint32_t value) {
    Counter& c = counters_[index];
    if (value == 0) value = FULL_COUNT;
    if (!modelled(c)) {
        c.reload = value;
        return;
    }
    value = std::max(value, MIN_COUNT);
    if (!c.counting) {
        c.reload = value;
        start(index);
    } else {
        catchUp(c);
        c.pending = value;
        if (index == 2 && c.gate) {
            // The speaker hears the new count from the segment end where it is taken.
            clock_.cancel(c.takePending);
            c.takePending =
                clock_.scheduleQuiet(c.origin + pitCountsToNanos(pendingBoundary(c)), [this] {
                    counters_[2].takePending = EventId{};
                    channel2Changed();
                });
        }
    }
}

void Pit8254::start(int index) {
    Counter& c = counters_[index];
    c.counting = true;
    c.origin = clock_.now();
    c.segmentStart = 0;
    c.segmentHigh = true;
    if (index == 0) scheduleEdge0();
    if (index == 2) channel2Changed();
}

void Pit8254::setOut0(bool level) {
    Counter& c = counters_[0];
    if (c.out == level) return;
    c.out = level;
    if (onOut0) onOut0(level);
}

void Pit8254::scheduleEdge0() {
    Counter& c = counters_[0];
    catchUp(c);
    edge0_.arm(c.origin + pitCountsToNanos(c.segmentStart + segmentLength(c)));
}

void Pit8254::edge0() {
    Counter& c = counters_[0];
    catchUp(c);  // a waiting count is taken here when this is where the chip takes it
    setOut0(c.segmentHigh);
    scheduleEdge0();
}

void Pit8254::setGate2(bool high) {
    Counter& c = counters_[2];
    if (c.gate == high) return;
    c.gate = high;
    if (high && c.counting) {
        // A rising gate restarts the period in modes 2 and 3.
        if (c.pending) {
            c.reload = c.pending;
            c.pending = 0;
        }
        c.origin = clock_.now();
        c.segmentStart = 0;
        c.segmentHigh = true;
    }
    clock_.cancel(c.takePending);  // gate low: nothing is taken; gate high: taken now
    channel2Changed();
}

bool Pit8254::out2() {
    Counter& c = counters_[2];
    if (!c.counting || !c.gate || !modelled(c)) return true;
    catchUp(c);
    return c.segmentHigh;
}

Pit8254::Channel2State Pit8254::channel2() {
    Counter& c = counters_[2];
    Channel2State s;
    s.mode = c.mode;
    s.gate = c.gate;
    if (!c.counting || !c.gate || !modelled(c)) return s;
    catchUp(c);
    s.oscillating = true;
    s.period = c.reload;
    s.origin = c.origin;
    s.segmentStart = c.segmentStart;
    s.segmentHigh = c.segmentHigh;
    s.out = c.segmentHigh;
    return s;
}

uint32_t Pit8254::divisor0() const {
    const Counter& c = counters_[0];
    return c.counting ? c.reload : 0;
}

uint8_t Pit8254::ioRead(uint16_t offset) {
    if (offset == CONTROL) return 0xFF;  // the control register cannot be read
    Counter& c = counters_[offset];
    uint16_t value;
    if (c.latched) {
        value = c.latch;
    } else {
        value = currentCount(c);
    }
    uint8_t result;
    bool done = true;
    switch (c.access) {
        case RW_LSB:
            result = value & 0xFF;
            break;
        case RW_MSB:
            result = value >> 8;
            break;
        default:
            result = c.readHigh ? value >> 8 : value & 0xFF;
            done = c.readHigh;
            c.readHigh = !c.readHigh;
            break;
    }
    if (done) c.latched = false;
    return result;
}

void Pit8254::ioWrite(uint16_t offset, uint8_t value) {
    if (offset == CONTROL) {
        control(value);
        return;
    }
    Counter& c = counters_[offset];
    switch (c.access) {
        case RW_LSB:
            load(offset, value);
            break;
        case RW_MSB:
            load(offset, static_cast<uint32_t>(value) << 8);
            break;
        default:
            if (!c.writeHigh) {
                c.lowByte = value;
                c.writeHigh = true;
            } else {
                c.writeHigh = false;
                load(offset, c.lowByte | (static_cast<uint32_t>(value) << 8));
            }
            break;
    }
}

}  // namespace pc
