/*
 * Fills and clears the slot table that port accesses index, and pairs a read with its idle test.
 */
#include "platform/machine/io_bus.h"

namespace pc {

PortRead IoDevice::ioReadIdle(uint16_t offset) {
    // Asked first, because ioRead() may change the state being judged.
    const bool idle = idleRead(offset);
    return PortRead{ioRead(offset), idle};
}

void IoBus::map(uint16_t base, uint16_t count, IoDevice& device) {
    // Masking wraps the range: base 0x3FF with count 2 fills slots 0x3FF and 0.
    for (uint16_t i = 0; i < count; ++i) slots_[(base + i) & DECODE_MASK] = Slot{&device, i};
}

void IoBus::unmap(uint16_t base, uint16_t count) {
    for (uint16_t i = 0; i < count; ++i) slots_[(base + i) & DECODE_MASK] = Slot{};
}

}  // namespace pc
