// The game port adapter: four 558-style one-shots (one per axis) and four button inputs at
// a single port.
//
// Write (any value): fires the four one-shots. A one-shot still running is not restarted,
// as on the 558. Read: bit i = 1 while axis i's one-shot runs (0 A-X, 1 A-Y, 2 B-X, 3 B-Y);
// bits 4-7 the buttons A1, A2, B1, B2, 0 while pressed (pulled up, closed to ground).
//
// A one-shot lasts 24.2 us + 0.011 us per ohm of its axis's potentiometer (a stick's travel
// is 0-100 kOhm, the centre 50 kOhm; any other resistance is taken as it is, so a worn or
// odd potentiometer can stretch a count as far as it likes). An axis with nothing plugged in never
// charges its capacitor: its one-shot, once fired, runs until a stick is plugged in, which ends it,
// so the next write fires it normally. Unplugging a stick while its one-shot runs leaves that
// one-shot running for ever. A change of resistance takes effect at the next firing.
//
// The one-shot is only a deadline compared with the clock on each read: no events. Reads
// are never idle (IoDevice::idleRead stays false): a counting loop is measured by the fixed
// cost of its reads, so a count depends only on virtual time. A counting loop reads the port
// hundreds of times between two changes of what it shows, so the value read is kept with the
// time until which it holds (the next one-shot end), and worked out again only after that or
// after a write, a stick or a button changed it. The same pair tells the machine how long
// reads keep answering it (steadyRead), so that a program's polling loop (pc::inbWhileSet)
// takes the reads between two changes in one step, each still counted at its own time.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/clock.h"
#include "platform/machine/io_bus.h"

namespace pc {

class GamePort : public IoDevice {
  public:
    static constexpr int AXES = 4;
    static constexpr int BUTTONS = 4;
    static constexpr uint8_t AXIS_BITS = 0x0F;     // read: one-shot of axis i running (bit i)
    static constexpr uint8_t BUTTON_SHIFT = 4;     // read: button i released (bit 4 + i)
    static constexpr Nanos ONE_SHOT_BASE = 24200;  // 24.2 us with 0 ohms
    static constexpr uint32_t NANOS_PER_OHM = 11;  // 0.011 us per ohm
    static constexpr uint32_t MAX_OHMS = 100000;   // a stick's full travel
    static constexpr uint32_t CENTER_OHMS = 50000;

    explicit GamePort(Clock& clock);

    // The potentiometer of `axis` (0-3), in ohms, or none plugged in.
    void setAxis(int axis, uint32_t ohms);
    void unplugAxis(int axis);
    bool axisPlugged(int axis) const { return axes_[axis].plugged; }
    uint32_t axisOhms(int axis) const { return axes_[axis].ohms; }
    // Button `button` (0-3: A1, A2, B1, B2).
    void setButton(int button, bool pressed);
    bool buttonPressed(int button) const { return (buttons_ >> button) & 1; }

    // How long a one-shot runs with `ohms` on its axis.
    static constexpr Nanos oneShotLength(uint32_t ohms) {
        return ONE_SHOT_BASE + static_cast<Nanos>(ohms) * NANOS_PER_OHM;
    }

    uint8_t ioRead(uint16_t) override {
        if (clock_.now() >= valueUntil_) workOutValue();
        return value_;
    }
    PortRead ioReadIdle(uint16_t offset) override { return {GamePort::ioRead(offset), false}; }
    // Until the next one-shot end, or until a write, a stick or a button changes it; a read
    // not worked out since such a change (or after the end it was kept for) is not known.
    SteadyRead steadyRead(uint16_t) const override { return {value_, valueUntil_}; }
    void ioWrite(uint16_t offset, uint8_t value) override;

  private:
    void workOutValue();
    void changed() {
        valueUntil_ = 0;  // the clock never goes back: the next read works the value out
        clock_.noteActivity();
    }

    struct Axis {
        bool plugged = false;
        uint32_t ohms = CENTER_OHMS;
        Nanos end = 0;  // when the current one-shot ends; NEVER: runs until plugged in
    };
    Clock& clock_;
    std::array<Axis, AXES> axes_{};
    uint8_t buttons_ = 0;  // bit i: button i pressed
    uint8_t value_ = 0;    // what a read shows until valueUntil_
    Nanos valueUntil_ = 0;
};

}  // namespace pc
