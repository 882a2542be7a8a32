// Intel 8259A programmable interrupt controller, the master of a PC (IRQ 0-7).
//
// Offsets: 0 = command (ICW1, OCW2, OCW3; reads IRR or ISR), 1 = data (ICW2-4; OCW1 = IMR).
// Edge-triggered as the BIOS programs it: a rising input sets its IRR bit, and the request
// stays latched there until the CPU acknowledges it, even when the input has fallen again
// meanwhile, as PC emulators model the chip (the real part wants the input held until the
// acknowledge and otherwise answers it with a spurious IRQ 7). So a clock tick that comes
// while interrupts are disabled waits and is delivered at the next enable. Only a second
// edge on a line whose request is still pending is lost: it merges with the first. A handler
// may therefore be entered after its device has withdrawn the request; it finds nothing to
// do and sends its end of interrupt. In level-triggered mode
// (ICW1_LTIM, not used on a PC) a request is the input's level and goes when it falls.
// Fixed priority, IRQ 0 highest. A level in service blocks itself and every lower level
// until its end of interrupt, so a handler that forgets its EOI silences those lines.
#pragma once

#include <bit>
#include <cstdint>

#include "platform/machine/io_bus.h"

namespace pc {

class Pic8259 : public IoDevice {
  public:
    // Register offsets.
    static constexpr uint16_t COMMAND = 0;  // ICW1, OCW2, OCW3; reads IRR or ISR
    static constexpr uint16_t DATA = 1;     // ICW2-4 during initialisation, else OCW1 (IMR)

    // Command port writes.
    static constexpr uint8_t ICW1_INIT = 0x10;    // bit 4: initialisation command word 1
    static constexpr uint8_t ICW1_IC4 = 0x01;     // ICW4 follows
    static constexpr uint8_t ICW1_SNGL = 0x02;    // single chip: no ICW3
    static constexpr uint8_t ICW1_LTIM = 0x08;    // level-triggered inputs
    static constexpr uint8_t OCW3_SELECT = 0x08;  // bit 3 (with bit 4 clear): OCW3, else OCW2
    static constexpr uint8_t OCW3_RR = 0x02;      // read register command
    static constexpr uint8_t OCW3_RIS = 0x01;     // with RR: 1 reads ISR, 0 reads IRR
    static constexpr uint8_t OCW2_EOI = 0x20;     // end of interrupt
    static constexpr uint8_t OCW2_SL = 0x40;      // specific: level in bits 0-2
    static constexpr uint8_t OCW2_LEVEL = 0x07;
    // Data port writes during initialisation.
    static constexpr uint8_t ICW2_VECTOR_MASK = 0xF8;  // vector of IR0; bits 0-2 are the level
    static constexpr uint8_t ICW4_8086 = 0x01;         // 8086 mode (normal EOI, not buffered)

    static constexpr uint8_t DEFAULT_VECTOR_BASE = 0x08;

    // Raises or lowers input line `irq` (0-7). Inline: every device interrupt's rise and
    // fall comes this way, thousands of times a second.
    void setInput(int irq, bool level) {
        const uint8_t bit = static_cast<uint8_t>(1u << irq);
        const bool was = inputs_ & bit;
        if (level == was) return;
        if (level) {
            inputs_ |= bit;
            irr_ |= bit;  // a rising edge (or a level) requests; a second edge merges with it
        } else {
            inputs_ &= ~bit;
            if (levelTriggered_) irr_ &= ~bit;  // a level request goes with the level
        }
        update();
    }

    // True when an unmasked request outranks everything in service: the INT output.
    bool interruptRequested() const { return intr_; }
    // The CPU's acknowledge: moves the best request into service, returns its vector.
    uint8_t acknowledge();

    uint8_t irr() const { return irr_; }
    uint8_t isr() const { return isr_; }
    uint8_t imr() const { return imr_; }
    void setImr(uint8_t mask);

    uint8_t ioRead(uint16_t offset) override;
    // The registers change only through inputs and writes.
    bool idleRead(uint16_t) const override { return true; }
    void ioWrite(uint16_t offset, uint8_t value) override;

  private:
    // Highest-priority (lowest-numbered) bit of a mask, 8 when none.
    static int topLevel(uint8_t bits) { return bits ? std::countr_zero(bits) : 8; }
    void update() { intr_ = topLevel(irr_ & ~imr_) < topLevel(isr_); }
    void endOfInterrupt(uint8_t command);

    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = 0xFF;
    uint8_t inputs_ = 0;  // present level of each input line
    uint8_t vectorBase_ = DEFAULT_VECTOR_BASE;
    bool levelTriggered_ = false;
    bool readIsr_ = false;
    bool intr_ = false;
    // Initialisation sequence: which ICW the data port expects next (0 = none).
    int expectIcw_ = 0;
    bool needIcw3_ = false;
    bool needIcw4_ = false;
};

}  // namespace pc
