// The ROM BIOS handlers the machine starts with. They are code running on the machine, so
// they go through the platform API like any program's handler.
#pragma once

namespace pc {
class Machine;
}

namespace pc::bios {

// Int 8 (IRQ 0): advances the tick count at 0040:006C, wraps it at midnight and sets the
// midnight flag at 0040:0070, calls int 1Ch, then sends a non-specific end of interrupt.
void timerTick();
// A bare interrupt return: int 1Ch and every vector nobody has taken.
void iret();
// A hardware interrupt with no handler of its own: end of interrupt, so that its level does
// not stay in service.
void unexpectedIrq();
// Int 9 (IRQ 1): reads the keyboard controller's data port and puts the key's BIOS code at
// the tail of the key buffer (a full buffer drops it and beeps). The Insert key also toggles
// bit 7 of 0040:0017. Ctrl-Break empties the buffer, leaves a code 0 in it, sets bit 7 of
// 0040:0071 and calls int 1Bh. Ends with a non-specific end of interrupt.
void keyboardIrq();
// Power-on state of the key buffer (empty, at 0040:001E-003D) and the keyboard flags.
void initKeyboardData(Machine& machine);

}  // namespace pc::bios
