#include "gameport/padix.h"

#include <algorithm>

PadixState padixState;

namespace {
// A program run starts with the state at its load values; so does the next machine.
[[maybe_unused]] const bool resets = pc::resetWithMachine([] { padixState = PadixState{}; });
}  // namespace

namespace {

PadixState& state = padixState;

constexpr uint8_t Y_AXIS_BIT = 0x01;  // axes 1 and 3 are the Y axes
constexpr uint8_t FIRE = 0x00;        // any value fires the one-shots
constexpr uint16_t MAX_COUNT = 0xFFFF;

bool present(int axis) {
    return (state.axisMask >> axis) & 1;
}

uint8_t axisBit(int axis) {
    return static_cast<uint8_t>(1u << axis);
}

// 16000 / span of a 16-bit difference: a span computed as negative wraps to a large
// number, whose factor is 0.
uint16_t factorOf(uint32_t high, uint32_t low) {
    return JoyScaleFactor(static_cast<uint16_t>(high - low));
}

}  // namespace

// The waits are the platform's polling loop: a port read, the bit test and the counted
// branch a pass, each pass one port access.
uint16_t JoyTimeAxis(uint8_t bit) {
    pc::disable();
    pc::outb(JOY_PORT, FIRE);
    const pc::PortPoll counted = pc::inbWhileSet(JOY_PORT, bit, JOY_COUNT_READS);
    // Short of the limit the loop stopped at the read that saw the bit at 0; the 65536th
    // read does not fit a count: it is a time-out, whatever it shows.
    const uint16_t count =
        counted.reads < JOY_COUNT_READS ? static_cast<uint16_t>(counted.reads) : 0;
    pc::enable();
    // Settle: no one-shot of a known axis may still run when the port is fired again, or
    // the next count of that axis would start late (a running one-shot is not restarted).
    pc::inbWhileSet(JOY_PORT, state.axisMask, JOY_SETTLE_READS);
    return count;
}

uint16_t JoyScaleFactor(uint16_t span) {
    if (span == 0) return 0;
    const uint16_t q = JOY_FULL_SCALE / span;
    const uint16_t r = JOY_FULL_SCALE % span;
    return r >= span / 2 ? static_cast<uint16_t>(q + 1) : q;
}

int16_t JoyScale(uint8_t axis, uint16_t count) {
    const int i = axis & JOY_AXIS_MASK;
    uint16_t n = count;
    if (n == 0 || n >= state.farLimit[i]) {
        n = state.farLimit[i];
    } else if (n <= state.nearLimit[i]) {
        n = state.nearLimit[i];
    }
    const int32_t center = state.center[i];
    int32_t d = static_cast<int32_t>(n) - center;
    const bool high = d > 0;
    if (i & Y_AXIS_BIT) d = -d;
    if (std::max({center, int32_t{state.nearLimit[i]}, int32_t{state.farLimit[i]}}) >=
        JOY_WIDE_COUNT) {
        // 16000 / span is below 2 here: the factor says almost nothing. Scale by the span
        // itself (a limit on the wrong side of the centre, or at it, flattens that side as a
        // factor of 0 does).
        const int32_t span = high ? state.farLimit[i] - center : center - state.nearLimit[i];
        if (span <= 0) return 0;
        const int64_t scaled = static_cast<int64_t>(d) * JOY_FULL_RANGE;
        return static_cast<int16_t>(scaled >= 0 ? scaled / span : -((-scaled + span - 1) / span));
    }
    const uint16_t factor = high ? state.scaleHigh[i] : state.scaleLow[i];
    // An arithmetic shift: the division rounds toward minus infinity.
    const int32_t position = (d * factor) >> JOY_FRACTION_BITS;
    return static_cast<int16_t>(std::clamp<int32_t>(position, INT16_MIN, INT16_MAX));
}

uint16_t JoyInit() {
    state.axisMask = 0;
    for (int i = 0; i < JOY_AXES; ++i) {
        // The firing that timed the axis before also fired this one, and the settle wait only
        // covered the axes found so far: should this one-shot still run, the next write would
        // not restart it and its count would come out short by the time already run. So let
        // it end first (bounded as the settle wait is: an absent axis never ends).
        pc::inbWhileSet(JOY_PORT, axisBit(i), JOY_SETTLE_READS);
        const uint16_t n = JoyTimeAxis(axisBit(i));
        if (n == 0) continue;
        state.axisMask |= axisBit(i);
        state.center[i] = state.restCenter[i] = n;
        state.farLimit[i] = static_cast<uint16_t>(std::min<uint32_t>(2u * n, MAX_COUNT));
        state.scaleLow[i] = state.scaleHigh[i] = JoyScaleFactor(n);
    }
    if (state.axisMask != 0 && state.oldTickVector.segment == 0) {
        state.oldTickVector = pc::getVector(pc::VEC_USER_TICK);
        pc::setVector(pc::VEC_USER_TICK, pc::isrAddress(JoyTickHandler));
    }
    return state.axisMask;
}

void JoyTerm() {
    if (state.oldTickVector.segment == 0) return;
    pc::setVector(pc::VEC_USER_TICK, state.oldTickVector);
    state.oldTickVector.segment = 0;
}

void JoyRead(uint8_t stick, int16_t* x, int16_t* y) {
    const int s = stick & JOY_STICK_BIT;
    int16_t* out[2] = {x, y};
    for (int k = 0; k < 2; ++k) {
        const int axis = 2 * s + k;
        *out[k] =
            present(axis) ? JoyScale(static_cast<uint8_t>(axis), JoyTimeAxis(axisBit(axis))) : 0;
    }
}

uint16_t JoyReadRaw(uint8_t axis) {
    const int a = axis & JOY_AXIS_MASK;
    return present(a) ? JoyTimeAxis(axisBit(a)) : 0;
}

uint16_t JoySetLimit(uint8_t axis, uint16_t count) {
    const int a = axis & JOY_AXIS_MASK;
    if (!present(a)) return 1;
    if (count >= state.center[a]) {
        state.farLimit[a] = count;
        state.scaleHigh[a] = factorOf(count, state.center[a]);
    } else {
        state.nearLimit[a] = count;
        state.scaleLow[a] = factorOf(state.center[a], count);
    }
    return 0;
}

void JoyCenter(uint8_t mode) {
    const bool mean = mode & JOY_STICK_BIT;
    for (int i = 0; i < JOY_AXES; ++i) {
        if (!present(i)) continue;
        state.center[i] =
            mean ? static_cast<uint16_t>(
                       (static_cast<uint32_t>(state.nearLimit[i]) + state.farLimit[i] + 1) / 2)
                 : state.restCenter[i];
        state.scaleLow[i] = factorOf(state.center[i], state.nearLimit[i]);
        state.scaleHigh[i] = factorOf(state.farLimit[i], state.center[i]);
    }
}

uint8_t JoyButtons() {
    const uint8_t now = static_cast<uint8_t>(pc::inb(JOY_PORT) >> JOY_BUTTON_SHIFT);
    pc::disable();
    const uint8_t seen = state.buttonLatch;
    state.buttonLatch = JOY_LATCH_IDLE;
    pc::enable();
    return static_cast<uint8_t>(~(now | (seen & JOY_LATCH_IDLE)));
}

void JoyTickHandler() {
    pc::callIsr(state.oldTickVector);
    state.buttonLatch = static_cast<uint8_t>(state.buttonLatch & pc::inb(JOY_PORT));
}
