// Intel 8254 programmable interval timer, input clock 1,193,182 Hz.
//
// Offsets: 0-2 = counters 0-2, 3 = control word. Counter 0's output drives IRQ 0; counter
// 2 is gated by the system port and its output feeds the speaker. Counter 1 (DRAM refresh)
// is not wired to anything.
//
// Modes 2 (rate generator) and 3 (square wave) are modelled; they are what a PC uses. A
// counter programmed to another mode stops with its output high. BCD counting is ignored
// (counts are binary). Time is lazy: a count is worked out from the time since the counter
// was loaded when it is read, and only counter 0's output edges are scheduled, because the
// interrupt controller must hear them.
//
// As on the chip: a control word stops the counter and sets its output high until the new
// count is written; the first count after a control word starts counting at once. A count
// written while the counter runs takes effect at the end of the current half-cycle in mode 3
// and at the end of the current period in mode 2.
//
// A running counter is a sequence of segments, each a stretch of constant output: in mode 3 a
// high half of (N + 1) / 2 counts and a low half of N / 2 counts (an odd count is high one
// count longer, as on the chip), in mode 2 a high stretch of N - 1 counts and one low count.
// A waiting count is taken at a segment end where the chip would load it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "platform/machine/clock.h"
#include "platform/machine/io_bus.h"

namespace pc {

class Pit8254 : public IoDevice {
  public:
    // Control word fields.
    static constexpr uint8_t CW_SC_SHIFT = 6;  // counter select; 3 = read-back (ignored)
    static constexpr uint8_t CW_RW_SHIFT = 4;  // access: 0 latch, 1 low byte, 2 high byte, 3 both
    static constexpr uint8_t CW_RW_MASK = 0x03;
    static constexpr uint8_t CW_M_SHIFT = 1;  // mode 0-5 (6 and 7 mean 2 and 3)
    static constexpr uint8_t CW_M_MASK = 0x07;
    static constexpr uint8_t RW_LATCH = 0, RW_LSB = 1, RW_MSB = 2, RW_BOTH = 3;
    static constexpr uint8_t MODE_RATE = 2, MODE_SQUARE = 3;
    static constexpr uint16_t CONTROL = 3;

    explicit Pit8254(Clock& clock);

    // Counter 2's gate input (system port bit 0).
    void setGate2(bool high);
    // Counter 2's output level now (system port bit 5).
    bool out2();
    // Counter 2 as the speaker sees it. While it oscillates (mode 2 or 3, counting, gated on),
    // the output is at `segmentHigh` from `segmentStart` (counts since `origin`, the time the
    // count was loaded or the gate rose) and then alternates with the segment lengths of
    // `period`; otherwise the output is held high.
    struct Channel2State {
        bool oscillating = false;
        uint8_t mode = MODE_SQUARE;
        bool gate = false;
        uint32_t period = 0;  // counts, 2-65536, while oscillating
        Nanos origin = 0;
        int64_t segmentStart = 0;
        bool segmentHigh = true;
        bool out = true;  // the output level now
    };
    Channel2State channel2();
    // Lengths in counts of the high and the low stretch of one period of `count` in `mode`.
    static int64_t highCounts(uint8_t mode, uint32_t count) {
        return mode == MODE_SQUARE ? (count + 1) / 2 : count - 1;
    }
    static int64_t lowCounts(uint8_t mode, uint32_t count) {
        return mode == MODE_SQUARE ? count / 2 : 1;
    }
    // Counter 0's reload value (1-65536), 0 when it is not counting.
    uint32_t divisor0() const;

    // Counter 0 output edges (IRQ 0).
    std::function<void(bool)> onOut0;
    // Counter 2's output changed its course (control word, count loaded, waiting count taken,
    // gate): the speaker may sound different. Not called for the edges of a running counter.
    std::function<void()> onChannel2Change;

    uint8_t ioRead(uint16_t offset) override;
    void ioWrite(uint16_t offset, uint8_t value) override;

  private:
    struct Counter {
        uint8_t mode = MODE_SQUARE;
        uint8_t access = RW_BOTH;
        bool counting = false;
        bool gate = true;
        uint32_t reload = 0;       // 1-65536
        uint32_t pending = 0;      // count waiting for a segment end, 0 = none
        Nanos origin = 0;          // time of count 0
        int64_t segmentStart = 0;  // counts from origin to the start of the current segment
        bool segmentHigh = true;   // output level during the current segment
        bool writeHigh = false;    // RW_BOTH: next data write is the high byte
        uint8_t lowByte = 0;
        bool readHigh = false;  // RW_BOTH: next data read is the high byte
        bool latched = false;
        uint16_t latch = 0;
        bool out = true;      // counter 0 only: level last signalled
        EventId takePending;  // counter 2: tells the speaker when a waiting count is taken
    };

    bool modelled(const Counter& c) const { return c.mode == MODE_RATE || c.mode == MODE_SQUARE; }
    int64_t countsNow(const Counter& c) const;
    static int64_t segmentLength(const Counter& c) {
        return c.segmentHigh ? highCounts(c.mode, c.reload) : lowCounts(c.mode, c.reload);
    }
    // Counts from origin to the segment end at which a waiting count is taken.
    int64_t pendingBoundary(const Counter& c) const;
    void catchUp(Counter& c);  // moves to the segment that contains now
    uint16_t currentCount(Counter& c);
    void load(int index, uint32_t value);
    void start(int index);
    void channel2Changed() {
        if (onChannel2Change) onChannel2Change();
    }
    void control(uint8_t value);
    // Counter 0 edges.
    void setOut0(bool level);
    void scheduleEdge0();
    void edge0();

    Clock& clock_;
    std::array<Counter, 3> counters_{};
    Timer edge0_;  // counter 0's next output edge
};

}  // namespace pc
