// The calls that queue sound, empty the queue, cut the current sound and measure.
#include "sound/vumo_internal.h"

using namespace vumo;

// Turns sound calls into queue entries that the timer handler plays later. A queueing call builds
// an Append for its exact entry count, which takes all the entries or none and publishes them
// together at the end of the scope. A repeated effect starts with two marker entries, holding the
// passes and the block's length.
void SndTone(uint16_t freq, uint16_t dur) {
    Append a(1);
    a.put(toneDivisor(freq), dur);
}

void SndPause(uint16_t dur) {
    SndTone(0, dur);
}

void SndString(const SndNote* notes, uint16_t n, uint16_t passes) {
    if (n == 0 || !notes) return;
    Append a(2u + n);
    a.put(KIND_REPEAT, passes);
    a.put(0, n);
    for (uint16_t i = 0; i < n; ++i) a.put(toneDivisor(notes[i].freq), notes[i].dur);
}

void SndSlide(uint16_t start, int16_t step, uint16_t n, uint16_t passes) {
    if (n == 0) return;
    Append a(2u + n);
    a.put(KIND_REPEAT, passes);
    a.put(0, n);
    uint16_t f = start;
    for (uint16_t i = 0; i < n; ++i) {
        a.put(toneDivisor(f), 1);
        f = static_cast<uint16_t>(f + step);  // 16-bit wrap-around
    }
}

void SndTrill(uint16_t freq1, uint16_t freq2, uint16_t dur1, uint16_t dur2, uint16_t passes) {
    Append a(4);
    a.put(KIND_REPEAT, passes);
    a.put(0, 2);
    a.put(toneDivisor(freq1), dur1);
    a.put(toneDivisor(freq2), dur2);
}

void SndPulse(uint16_t freq, uint16_t onDur, uint16_t offDur, uint16_t passes) {
    SndTrill(freq, 0, onDur, offDur, passes);
}

void SndFlush() {
    pc::disable();
    readPtr = queueStart;
    writePtr = queueStart;
    ticksLeft = 0;
    repeatLeft = 0;
    pc::enable();
}

void SndTerm() {
    pc::disable();
    if (repeatLeft != 0) {
        repeatLeft = 0;
        // Inside a block readPtr stays on its first entry, so the cut must jump to blockEnd; for a
        // plain entry it has already moved on.
        readPtr = blockEnd;
    }
    ticksLeft = 0;
    pc::enable();
}

uint16_t SndLen() {
    Entry* const write = writePtr;
    Entry* const read = readPtr;
    if (!write) return 0;
    std::ptrdiff_t bytes = (write - read) * static_cast<std::ptrdiff_t>(ENTRY_SIZE);
    // In a ring of 8 slots, read at 6 and write at 1 give -20 + 32 = 12 bytes.
    if (bytes < 0) bytes += (queueEnd - queueStart) * static_cast<std::ptrdiff_t>(ENTRY_SIZE);
    return static_cast<uint16_t>(bytes);
}

uint16_t SndMs(uint16_t ms) {
    if (ms == 0) return 0;
    const uint32_t k = MS_TICKS_NUM >> timeBase;
    const uint32_t product = static_cast<uint32_t>(ms) * k;
    const uint32_t q = product / MS_TICKS_DEN;
    const uint32_t r = product % MS_TICKS_DEN;
    if (q == 0) return 1;
    // At time base 3, 100 ms gives 101900 / 55969, which is 1 with remainder 45931, so 2 ticks.
    return static_cast<uint16_t>(r >= MS_TICKS_HALF ? q + 1 : q);
}
