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
// count is written; the first count after a control word starts counting at once; a count
// written while the counter runs takes effect at the end of the current period.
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
    // The divisor of counter 2 (1-65536) when it produces a tone (mode 2 or 3, counting,
    // gated on), 0 otherwise.
    uint32_t toneDivisor2() const;
    // Counter 0's reload value (1-65536), 0 when it is not counting.
    uint32_t divisor0() const;

    // Counter 0 output edges (IRQ 0).
    std::function<void(bool)> onOut0;
    // Counter 2's programming changed (count, mode or gate): the speaker may sound different.
    std::function<void()> onChannel2Change;

    uint8_t ioRead(uint16_t offset) override;
    void ioWrite(uint16_t offset, uint8_t value) override;

  private:
    struct Counter {
        uint8_t mode = MODE_SQUARE;
        uint8_t access = RW_BOTH;
        bool counting = false;
        bool gate = true;
        uint32_t reload = 0;      // 1-65536
        uint32_t pending = 0;     // count waiting for the end of the period, 0 = none
        Nanos origin = 0;         // time of count 0
        int64_t periodStart = 0;  // counts from origin to the start of the current period
        bool writeHigh = false;   // RW_BOTH: next data write is the high byte
        uint8_t lowByte = 0;
        bool readHigh = false;  // RW_BOTH: next data read is the high byte
        bool latched = false;
        uint16_t latch = 0;
        bool out = true;  // counter 0 only: level last signalled
        EventId edge;
    };

    bool modelled(const Counter& c) const { return c.mode == MODE_RATE || c.mode == MODE_SQUARE; }
    int64_t countsNow(const Counter& c) const;
    void catchUp(Counter& c);  // moves periodStart to the period that contains now
    uint16_t currentCount(Counter& c);
    void load(int index, uint32_t value);
    void start(int index);
    void control(uint8_t value);
    // Counter 0 edges.
    void setOut0(bool level);
    void scheduleEdge0();
    void edge0();

    Clock& clock_;
    std::array<Counter, 3> counters_{};
};

}  // namespace pc
