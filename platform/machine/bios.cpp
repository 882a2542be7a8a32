#include "platform/machine/bios.h"

#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace pc::bios {

void timerTick() {
    uint32_t ticks = peekd(BDA_SEG, BDA_TICKS) + 1;
    if (ticks >= Machine::TICKS_PER_DAY) {
        ticks = 0;
        pokeb(BDA_SEG, BDA_MIDNIGHT, 1);
    }
    poked(BDA_SEG, BDA_TICKS, ticks);
    Machine::current().softwareInterrupt(VEC_USER_TICK);
    outb(PIC_CMD, PIC_EOI);
}

void iret() {}

void unexpectedIrq() { outb(PIC_CMD, PIC_EOI); }

}  // namespace pc::bios
