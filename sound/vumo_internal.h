// The sound library's own state and helpers, shared by its calls and its timer handler.
#pragma once

#include <cstdint>

#include "platform/pc.h"
#include "sound/vumo.h"

namespace vumo {

// One queue slot: word 0 is the kind (0 silence, 1 repeat marker, 2 and up a tone divisor),
// word 1 the duration in ticks or the number of passes.
struct Entry {
    uint16_t word0;
    uint16_t word1;
};
constexpr uint16_t ENTRY_SIZE = sizeof(Entry);  // 4 bytes
constexpr uint16_t KIND_SILENCE = 0;
constexpr uint16_t KIND_REPEAT = 1;

// Time base: channel 0 divisor 0x2000 << tb (16 bits, so 3 gives 0 = 65536); the previous
// handler is called every (divMask + 1)th tick, divMask = 7 >> tb.
constexpr uint8_t MAX_TIME_BASE = 3;
constexpr uint16_t TB0_DIVISOR = 0x2000;
constexpr uint8_t TB0_DIV_MASK = 7;
// Milliseconds to ticks: 8152 / 55969 ticks per ms at time base 0.
constexpr uint32_t MS_TICKS_NUM = 8152;
constexpr uint32_t MS_TICKS_DEN = 55969;
constexpr uint32_t MS_TICKS_HALF = 27984;  // a remainder from here rounds up

// Timer and interrupt controller values the library writes.
constexpr uint8_t PIT_CW_CH0_SQUARE = 0x36;  // counter 0, low then high byte, mode 3, binary
constexpr uint8_t PIT_CW_CH2_SQUARE = 0xB6;  // counter 2, low then high byte, mode 3, binary
constexpr uint8_t EOI_TIMER = pc::PIC_EOI_SPECIFIC | (pc::VEC_TIMER & 7);  // level 0
// Port 0x61: channel 2 gate and speaker data.
constexpr uint8_t SPEAKER_BITS = 0x03;
constexpr uint8_t SPEAKER_KEEP = 0xFC;
// Tone divisors: 1193182 / f, and the lowest pitch for 1-18 Hz.
constexpr uint32_t TONE_CLOCK_HZ = pc::PIT_CLOCK_HZ;
constexpr uint16_t LOWEST_TONE_DIVISOR = 0xFFFF;
constexpr uint16_t LOWEST_EXACT_HZ = 19;

// --- Timer and speaker state.
extern pc::FarPtr oldTimerVector;
extern volatile uint8_t timeBase;
extern volatile uint8_t divMask;
extern volatile uint8_t divCount;
extern volatile uint8_t holdFlag;
extern volatile uint8_t savedGate;

// --- Queue state (null while not installed).
extern Entry* volatile queueStart;
extern Entry* volatile queueEnd;
extern Entry* volatile readPtr;
extern Entry* volatile writePtr;
extern volatile int16_t ticksLeft;
extern volatile int16_t repeatLeft;
extern Entry* volatile repeatPos;
extern Entry* volatile blockEnd;

// The timer interrupt handler (vector 8 while installed).
void timerIsr();

uint16_t toneDivisor(uint16_t freq);
void speakerOn();
void speakerOff();
// Programs channel 0 for time base `tb` (interrupts disabled around the three writes).
void programTimeBase(uint8_t tb);

// Advances a queue position by one slot, with wrap-around.
inline Entry* advance(Entry* p) {
    ++p;
    return p == queueEnd ? queueStart : p;
}

// The append protocol: reserve room for a call's entries, write them from writePtr, then
// publish them with one store and wake an idle handler. A call whose entries do not fit is
// dropped whole (the wake still happens).
class Append {
  public:
    // `count` entries (at most 65537) for one call.
    explicit Append(uint32_t count);
    ~Append();
    Append(const Append&) = delete;
    Append& operator=(const Append&) = delete;
    void put(uint16_t word0, uint16_t word1);

  private:
    Entry* pos_ = nullptr;
    bool active_ = false;
    bool installed_ = false;
};

// Puts the library's state back as the program had it at load, without touching the
// machine; the machine calls it when it is torn down (resetWithMachine).
void resetState();

}  // namespace vumo
