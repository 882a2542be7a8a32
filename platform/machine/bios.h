// The ROM BIOS handlers the machine starts with. They are code running on the machine, so
// they go through the platform API like any program's handler.
#pragma once

namespace pc::bios {

// Int 8 (IRQ 0): advances the tick count at 0040:006C, wraps it at midnight and sets the
// midnight flag at 0040:0070, calls int 1Ch, then sends a non-specific end of interrupt.
void timerTick();
// A bare interrupt return: int 1Ch and every vector nobody has taken.
void iret();
// A hardware interrupt with no handler of its own: end of interrupt, so that its level does
// not stay in service.
void unexpectedIrq();

}  // namespace pc::bios
