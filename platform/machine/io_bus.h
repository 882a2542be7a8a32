// The ISA I/O bus. Cards decode only the low ten address bits, so port 0x43F8 reaches the
// card at 0x3F8, as on a PC. A port no card answers reads as a floating bus (0xFF) and
// swallows writes.
#pragma once

#include <array>
#include <cstdint>

#include "platform/machine/clock.h"

namespace pc {

// A read's value, and whether it was an idle one (IoDevice::idleRead, asked before the read).
struct PortRead {
    uint8_t value;
    bool idle;
};

// What reads of a register answer from now on, and the virtual time before which every read
// answers it (IoDevice::steadyRead).
struct SteadyRead {
    uint8_t value = 0;
    Nanos until = 0;  // 0: not known
};

// A device on the bus sees register offsets from its own base, never the base itself.
class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual uint8_t ioRead(uint16_t offset) = 0;
    virtual void ioWrite(uint16_t offset, uint8_t value) = 0;
    // True when reading `offset` now would change nothing in the device and return a value
    // that only a device event or a write can change (a status register that is polled while
    // waiting). A run of such reads lets the machine skip to the next event. The default,
    // false, is always safe: counters, one-shots and reads with side effects keep it. A
    // device whose events often change none of what such reads show may schedule them with
    // Clock::scheduleQuiet and note activity itself when they do; the wait then goes on.
    virtual bool idleRead(uint16_t offset) const {
        (void)offset;
        return false;
    }
    // The read with idleRead() asked before it, as the bus makes every program's read. One
    // call for both: a device whose registers are polled in long runs answers it at once.
    virtual PortRead ioReadIdle(uint16_t offset);
    // What every read of `offset` answers from now until `until`, if nothing else happens in
    // between (no write, no event, no host input): reads that change nothing in the device and
    // are not idle, such as a one-shot's bit polled while it runs. A program's polling of the
    // register (pc::inbWhileSet) is then taken in steps of such runs. The default, not known,
    // is always safe.
    virtual SteadyRead steadyRead(uint16_t offset) const {
        (void)offset;
        return {};
    }
};

class IoBus {
  public:
    static constexpr uint16_t DECODE_MASK = 0x3FF;
    static constexpr uint8_t FLOATING = 0xFF;

    // Maps `count` ports from `base` to `device` (offsets 0 .. count-1). A later map of the
    // same ports replaces the earlier one.
    void map(uint16_t base, uint16_t count, IoDevice& device);
    void unmap(uint16_t base, uint16_t count);
    IoDevice* deviceAt(uint16_t port) const { return slots_[port & DECODE_MASK].device; }

    uint8_t read(uint16_t port) {
        const Slot& s = slots_[port & DECODE_MASK];
        return s.device ? s.device->ioRead(s.offset) : FLOATING;
    }
    // The read, and whether it was an idle one (IoDevice::idleRead, asked before the read).
    uint8_t read(uint16_t port, bool& idle) {
        const Slot& s = slots_[port & DECODE_MASK];
        if (!s.device) {
            idle = false;  // nothing will ever answer: not a wait the machine can shorten
            return FLOATING;
        }
        const PortRead r = s.device->ioReadIdle(s.offset);
        idle = r.idle;
        return r.value;
    }
    // What reads of `port` answer from now on (IoDevice::steadyRead); a port no card answers
    // floats for ever.
    SteadyRead steadyRead(uint16_t port) const {
        const Slot& s = slots_[port & DECODE_MASK];
        return s.device ? s.device->steadyRead(s.offset) : SteadyRead{FLOATING, NEVER};
    }
    void write(uint16_t port, uint8_t value) {
        const Slot& s = slots_[port & DECODE_MASK];
        if (s.device) s.device->ioWrite(s.offset, value);
    }

  private:
    struct Slot {
        IoDevice* device = nullptr;
        uint16_t offset = 0;
    };
    std::array<Slot, DECODE_MASK + 1> slots_{};
};

}  // namespace pc
