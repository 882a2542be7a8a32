// The platform API: each call does its work on the machine, then ends at an instruction
// boundary with its cost.
#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace pc {

namespace {
Machine& m() {
    return Machine::current();
}
}  // namespace

// The machine is looked up again after the device's call rather than kept across it: a
// program's port access then saves no registers on its way through.
uint8_t inb(uint16_t port) {
    // Set by the bus read: an idle read skips noteActivity() and passes the flag on to the
    // boundary, so a loop of such reads can still be taken for polling.
    bool idle;
    const uint8_t value = m().bus().read(port, idle);
    Machine& mc = m();
    if (!idle) mc.clock().noteActivity();
    mc.boundary(mc.options().portCost, idle);
    return value;
}

PortPoll inbWhileSet(uint16_t port, uint8_t mask, uint32_t limit) {
    PortPoll poll;
    // Each pass makes one real read, then adds the reads the machine can take in one step with the
    // same value. With limit 10, the first read leaves at most 9 to skip; if 4 are taken, reads is
    // 5 and the port is read again. Limit 0 touches no port and returns {0, 0}.
    while (poll.reads < limit) {
        poll.value = inb(port);
        ++poll.reads;
        // Leaves before any skipping, so the read that showed the bits clear is the last one
        // counted.
        if ((poll.value & mask) == 0) break;
        poll.reads += m().takeSteadyReads(port, poll.value, limit - poll.reads);
    }
    return poll;
}

void outb(uint16_t port, uint8_t value) {
    m().bus().write(port, value);
    Machine& mc = m();
    mc.clock().noteActivity();
    mc.boundary(mc.options().portCost, false);
}

void ioDelay() {
    Machine& mc = m();
    mc.clock().noteActivity();  // a delay is meant to take its time: never skipped
    mc.boundary(mc.options().portCost, false);
}

void disable() {
    Machine& mc = m();
    mc.setInterruptFlag(false);
    mc.boundary(mc.options().callCost, true);
}

void enable() {
    Machine& mc = m();
    // The flag goes up before the boundary, so interrupts already pending are delivered before
    // this call returns. disable() clears it first for the opposite effect.
    mc.setInterruptFlag(true);
    mc.boundary(mc.options().callCost, true);
}

bool interruptsEnabled() {
    Machine& mc = m();
    // Sampled before the boundary: the result is the state at the call, whatever runs there.
    const bool on = mc.interruptFlag();
    mc.boundary(mc.options().callCost, true);
    return on;
}

FarPtr getVector(uint8_t number) {
    Machine& mc = m();
    const FarPtr v = mc.vector(number);
    mc.boundary(mc.options().callCost, true);
    return v;
}

void setVector(uint8_t number, FarPtr handler) {
    Machine& mc = m();
    // Installed before the boundary, so an interrupt delivered there already goes to the new
    // handler.
    mc.setVector(number, handler);
    mc.boundary(mc.options().callCost, false);
}

FarPtr isrAddress(Isr handler) {
    return m().programAddress(handler);
}

void callIsr(FarPtr handler) {
    Machine& mc = m();
    // The handler runs to its return here; callCost is charged after it, on top of what its own
    // platform calls took.
    mc.callHandler(handler);
    mc.boundary(mc.options().callCost, false);
}

void callInterrupt(uint8_t number, Regs& regs) {
    Machine& mc = m();
    mc.softwareInterrupt(number, regs);
    mc.boundary(mc.options().callCost, false);
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
    Machine& mc = m();
    const uint8_t v = mc.read8(Machine::linear(segment, offset));
    mc.boundary(mc.options().callCost, true);
    return v;
}

uint16_t peekw(uint16_t segment, uint16_t offset) {
    Machine& mc = m();
    const uint16_t v = mc.read16(Machine::linear(segment, offset));
    mc.boundary(mc.options().callCost, true);
    return v;
}

uint32_t peekd(uint16_t segment, uint16_t offset) {
    Machine& mc = m();
    const uint32_t v = mc.read32(Machine::linear(segment, offset));
    mc.boundary(mc.options().callCost, true);
    return v;
}

void pokeb(uint16_t segment, uint16_t offset, uint8_t value) {
    Machine& mc = m();
    mc.write8(Machine::linear(segment, offset), value);
    mc.boundary(mc.options().callCost, false);
}

void pokew(uint16_t segment, uint16_t offset, uint16_t value) {
    Machine& mc = m();
    const uint32_t at = Machine::linear(segment, offset);
    // Low byte first: 0x1234 puts 0x34 at the address and 0x12 after it. No boundary falls between
    // the two writes, so no interrupt handler sees half a word.
    mc.write8(at, value & 0xFF);
    mc.write8(at + 1, value >> 8);
    mc.boundary(mc.options().callCost, false);
}

void poked(uint16_t segment, uint16_t offset, uint32_t value) {
    Machine& mc = m();
    const uint32_t at = Machine::linear(segment, offset);
    for (int i = 0; i < 4; ++i) mc.write8(at + i, static_cast<uint8_t>(value >> (8 * i)));
    mc.boundary(mc.options().callCost, false);
}

void* memAlloc(std::size_t bytes) {
    Machine& mc = m();
    void* block = mc.heap().allocate(bytes);
    // Counts as activity even when the block is null, so a loop retrying an allocation is not
    // taken for idle polling.
    mc.clock().noteActivity();
    mc.boundary(mc.options().callCost, false);
    return block;
}

void memFree(void* block) {
    Machine& mc = m();
    mc.heap().release(block);
    mc.clock().noteActivity();
    mc.boundary(mc.options().callCost, false);
}

void exitProgram(int status) {
    // A catch-all on the way up must rethrow this, or the program carries on instead of ending.
    throw ProgramExit{status};
}

}  // namespace pc
