// Installing and removing the library, the time base, the tick divider's constants, the
// speaker switches and the hold.
#include "sound/vumo_internal.h"

namespace vumo {

pc::FarPtr oldTimerVector{};
volatile uint8_t timeBase = 0;
volatile uint8_t divMask = 0;
volatile uint8_t divCount = 0;
volatile uint8_t holdFlag = 0;
volatile uint8_t savedGate = 0;

uint16_t toneDivisor(uint16_t freq) {
    if (freq == 0) return 0;
    if (freq < LOWEST_EXACT_HZ) return LOWEST_TONE_DIVISOR;
    return static_cast<uint16_t>(TONE_CLOCK_HZ / freq);  // 19 Hz and up: never 1
}

void speakerOn() {
    pc::outb(pc::SYS_PORT, pc::inb(pc::SYS_PORT) | SPEAKER_BITS);
}
void speakerOff() {
    pc::outb(pc::SYS_PORT, pc::inb(pc::SYS_PORT) & SPEAKER_KEEP);
}

void programTimeBase(uint8_t tb) {
    const uint16_t divisor = static_cast<uint16_t>(TB0_DIVISOR << tb);
    pc::disable();
    pc::outb(pc::PIT_MODE, PIT_CW_CH0_SQUARE);
    pc::outb(pc::PIT_CH0, divisor & 0xFF);
    pc::outb(pc::PIT_CH0, divisor >> 8);
    pc::enable();
}

namespace {
bool installed() {
    return oldTimerVector.segment != 0;
}
uint8_t validTimeBase(uint8_t tb) {
    return tb > MAX_TIME_BASE ? MAX_TIME_BASE : tb;
}
}  // namespace

namespace {
// The queue lived in the machine's heap: a new machine finds the library as a program run
// does, not installed.
[[maybe_unused]] const bool resets = pc::resetWithMachine(resetState);
}  // namespace

void resetState() {
    oldTimerVector = {};
    timeBase = 0;
    divMask = 0;
    divCount = 0;
    holdFlag = 0;
    savedGate = 0;
    queueStart = nullptr;
    queueEnd = nullptr;
    readPtr = nullptr;
    writePtr = nullptr;
    repeatPos = nullptr;
    blockEnd = nullptr;
    ticksLeft = -1;
    repeatLeft = 0;
}

}  // namespace vumo

using namespace vumo;

uint16_t SndOpen(uint16_t size, uint8_t tb) {
    if (installed()) return SND_INSTALLED;
    const uint16_t bytes = size & ~(ENTRY_SIZE - 1);
    if (bytes == 0) return SND_ERR_SIZE;
    auto* buffer = static_cast<Entry*>(pc::memAlloc(bytes));
    if (!buffer) return SND_ERR_MEMORY;

    queueStart = buffer;
    readPtr = buffer;
    writePtr = buffer;
    queueEnd = buffer + bytes / ENTRY_SIZE;
    ticksLeft = -1;
    repeatLeft = 0;

    oldTimerVector = pc::getVector(pc::VEC_TIMER);
    pc::setVector(pc::VEC_TIMER, pc::isrAddress(timerIsr));

    tb = validTimeBase(tb);
    timeBase = tb;
    divMask = TB0_DIV_MASK >> tb;
    programTimeBase(tb);
    return SND_OK;
}

void SndClose() {
    if (!installed()) return;
    divMask = 0;  // from here every tick reaches the previous handler

    // The standard rate before the vector goes back, so that the system's handler never runs
    // on a fast timer.
    pc::disable();
    pc::outb(pc::PIT_MODE, PIT_CW_CH0_SQUARE);
    pc::outb(pc::PIT_CH0, 0);
    pc::ioDelay();
    pc::outb(pc::PIT_CH0, 0);
    pc::enable();

    pc::setVector(pc::VEC_TIMER, oldTimerVector);
    oldTimerVector.segment = 0;

    // The handler can no longer run: the buffer may go.
    pc::memFree(queueStart);
    queueStart = nullptr;
    writePtr = nullptr;
    readPtr = nullptr;
    queueEnd = nullptr;

    speakerOff();
}

uint8_t SndTbase(uint8_t tb) {
    uint8_t previous = MAX_TIME_BASE;
    for (uint8_t m = divMask; m & 1; m >>= 1) --previous;

    tb = validTimeBase(tb);
    timeBase = tb;
    divMask = TB0_DIV_MASK >> tb;
    // Under the system's own handler (not installed) a faster timer would speed up the BIOS
    // clock, and nobody would set it back: leave it alone.
    if (installed()) programTimeBase(tb);
    return previous;
}

uint8_t SndHold(uint16_t on) {
    pc::disable();
    const uint8_t previous = holdFlag;
    if (on) {
        const uint8_t gate = pc::inb(pc::SYS_PORT);
        if (!holdFlag) savedGate = gate;
        pc::outb(pc::SYS_PORT, gate & SPEAKER_KEEP);
        holdFlag = 1;
    } else if (holdFlag) {
        // A release without a hold changes nothing: it must not switch the speaker on.
        pc::outb(pc::SYS_PORT, pc::inb(pc::SYS_PORT) | (savedGate & SPEAKER_BITS));
        holdFlag = 0;
    }
    pc::enable();
    return previous;
}
