#include "platform/devices/pic_8259.h"

namespace pc {

uint8_t Pic8259::acknowledge() {
    const uint8_t requests = irr_ & ~imr_;
    const int level = topLevel(requests);
    if (level >= topLevel(isr_)) return static_cast<uint8_t>(vectorBase_ + 7);  // spurious
    const uint8_t bit = static_cast<uint8_t>(1u << level);
    isr_ |= bit;
    // An edge-triggered request must rise again to be seen again; a level-triggered input
    // that is still high keeps requesting.
    if (!levelTriggered_ || !(inputs_ & bit)) irr_ &= ~bit;
    update();
    return static_cast<uint8_t>(vectorBase_ + level);
}

void Pic8259::setImr(uint8_t mask) {
    imr_ = mask;
    update();
}

void Pic8259::endOfInterrupt(uint8_t command) {
    if (command & OCW2_SL) {
        isr_ &= ~static_cast<uint8_t>(1u << (command & OCW2_LEVEL));
    } else if (isr_) {
        isr_ &= static_cast<uint8_t>(isr_ - 1);  // clears the highest-priority bit in service
    }
    update();
}

uint8_t Pic8259::ioRead(uint16_t offset) {
    if (offset == DATA) return imr_;
    return readIsr_ ? isr_ : irr_;
}

void Pic8259::ioWrite(uint16_t offset, uint8_t value) {
    if (offset == COMMAND) {
        if (value & ICW1_INIT) {
            levelTriggered_ = value & ICW1_LTIM;
            needIcw3_ = !(value & ICW1_SNGL);
            needIcw4_ = value & ICW1_IC4;
            imr_ = 0;
            isr_ = 0;
            irr_ = levelTriggered_ ? inputs_ : 0;
            readIsr_ = false;
            expectIcw_ = 2;
            update();
        } else if (value & OCW3_SELECT) {
            if (value & OCW3_RR) readIsr_ = value & OCW3_RIS;
        } else if (value & OCW2_EOI) {
            endOfInterrupt(value);
        }
        // Priority rotation commands (OCW2 without EOI) are not used on a PC and are ignored.
        return;
    }
    switch (expectIcw_) {
        case 2:
            vectorBase_ = value & ICW2_VECTOR_MASK;
            expectIcw_ = needIcw3_ ? 3 : (needIcw4_ ? 4 : 0);
            return;
        case 3:
            expectIcw_ = needIcw4_ ? 4 : 0;
            return;
        case 4:
            expectIcw_ = 0;  // 8086 mode, normal EOI: the only mode a PC uses
            return;
        default:
            setImr(value);
    }
}

}  // namespace pc
