// The sound queue: the append protocol of the queueing calls and the timer handler that plays
// the queue tick by tick.
#include "sound/vumo_internal.h"

namespace vumo {

Entry* volatile queueStart = nullptr;
Entry* volatile queueEnd = nullptr;
Entry* volatile readPtr = nullptr;
Entry* volatile writePtr = nullptr;
volatile int16_t ticksLeft = -1;
volatile int16_t repeatLeft = 0;
Entry* volatile repeatPos = nullptr;
Entry* volatile blockEnd = nullptr;

namespace {

// Entries not yet played (the whole of an active block counts), from the two positions the
// handler and the calls each store in one write.
uint32_t queuedEntries(const Entry* read, const Entry* write) {
    std::ptrdiff_t n = write - read;
    if (n < 0) n += queueEnd - queueStart;
    return static_cast<uint32_t>(n);
}

}  // namespace

Append::Append(uint32_t count) {
    Entry* const write = writePtr;
    if (!write) return;  // not installed: nothing is queued, nothing woken
    installed_ = true;
    // A ring of N slots holds at most N - 1 unplayed entries. readPtr may move on while this
    // runs, which only frees room.
    const uint32_t slots = static_cast<uint32_t>(queueEnd - queueStart);
    const uint32_t used = queuedEntries(readPtr, write);
    if (count > slots - 1 - used) return;  // does not fit: the call is dropped whole
    pos_ = write;
    active_ = true;
}

void Append::put(uint16_t word0, uint16_t word1) {
    if (!active_) return;
    pos_->word0 = word0;
    pos_->word1 = word1;
    pos_ = advance(pos_);
}

Append::~Append() {
    if (!installed_) return;
    if (active_) writePtr = pos_;  // one store publishes the whole group
    // Wake an idle handler: it only ever leaves a negative ticksLeft alone.
    if (ticksLeft < 0) ticksLeft = 0;
}

void timerIsr() {
    // 1. Tick divider: the previous handler 18.2 times a second, our own EOI otherwise.
    divCount = (divCount + 1) & divMask;
    if (divCount != 0) {
        pc::outb(pc::PIC_CMD, EOI_TIMER);
    } else {
        pc::callIsr(oldTimerVector);
    }
    // 2-4. Held, idle, or the sounding entry still has ticks to go.
    if (holdFlag) return;
    if (ticksLeft < 0) return;
    if (ticksLeft > 0) {
        ticksLeft = ticksLeft - 1;
        return;
    }
    // 5. The sounding entry's time is up: the next one.
    Entry* pos;
    if (repeatLeft != 0) {
        pos = repeatPos;
    } else {
        pos = readPtr;
        if (pos == writePtr) {
            speakerOff();
            ticksLeft = -1;
            return;
        }
    }
    // 6. A marker opens its block and plays the block's first entry in this same tick.
    if (pos->word0 == KIND_REPEAT) {
        const uint16_t passes = pos->word1;
        repeatLeft = passes == 0 ? int16_t{-1} : static_cast<int16_t>(passes);
        pos = advance(pos);
        const uint16_t n = pos->word1;
        pos = advance(pos);
        repeatPos = pos;
        readPtr = pos;
        Entry* end = pos;
        for (uint16_t i = 0; i < n; ++i) end = advance(end);
        blockEnd = end;
    }
    const Entry entry = *pos;
    if (entry.word0 != KIND_SILENCE) {
        pc::outb(pc::PIT_MODE, PIT_CW_CH2_SQUARE);
        pc::outb(pc::PIT_CH2, entry.word0 & 0xFF);
        pc::outb(pc::PIT_CH2, entry.word0 >> 8);
        speakerOn();
    } else {
        speakerOff();
    }
    // 7-8.
    ticksLeft = static_cast<int16_t>(entry.word1 - 1);
    pos = advance(pos);
    // 9-10.
    if (repeatLeft == 0) {
        readPtr = pos;
        return;
    }
    if (pos != blockEnd) {
        repeatPos = pos;
        return;
    }
    if (repeatLeft > 0) repeatLeft = repeatLeft - 1;
    if (repeatLeft != 0) {
        repeatPos = readPtr;
    } else {
        readPtr = blockEnd;
    }
}

}  // namespace vumo
