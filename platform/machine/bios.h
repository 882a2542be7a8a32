// The ROM BIOS handlers the machine starts with. They are code running on the machine, so
// they go through the platform API like any program's handler.
#pragma once

#include "platform/pc.h"

namespace pc {
class Machine;
}

namespace pc::bios {

// The equipment word at 0040:0010 as the power-on test leaves it; bit 12 says a game port
// adapter was found.
constexpr uint16_t BDA_EQUIPMENT = 0x0010;
constexpr uint16_t EQUIP_GAME_PORT = 0x1000;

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
// Int 15h, the system services: dispatches on AH. Function 84h is the joystick service
// (joystickService); every other function answers as a BIOS without it: carry set, AH = 86h.
// The registers are the machine's (Machine::registers()).
void systemServices();
// Int 15h function 84h. DX = 0: the buttons in AL bits 4-7 as the port shows them (0 =
// pressed), bits 0-3 clear. DX = 1: the four axes (A-X, A-Y, B-X, B-Y) in AX, BX, CX, DX, in
// units of JOY_READS_PER_UNIT port reads (about 7 us), rounded: a stick's travel of 0-100 kOhm
// spans about 3-161 units, centre 82, so about 79 units each side. An axis that has not
// finished within JOY_TIMEOUT_READS reads (absent) gives 0. The wait covers every resistance
// up to JOY_LONGEST_OHMS, the most a host stick's range may set (1000 kOhm: 11.0 ms), so a
// plugged axis is always counted and no one-shot is left running for the next reader. The
// counting takes the virtual time of its reads: at most about 12.3 ms. Any other DX: carry set, AH
// = 86h. Without a game port (equipment word bit 12 clear) it answers carry set, AH = 86h, like an
// unknown function.
void joystickService(Regs& regs);
constexpr uint16_t JOY_READS_PER_UNIT = 7;
constexpr uint32_t JOY_LONGEST_OHMS = 1000000;
constexpr unsigned JOY_TIMEOUT_READS = 12288;  // at 1 us a read, beyond the longest one-shot
constexpr uint8_t JOY_AXIS_BITS = 0x0F;
constexpr uint8_t JOY_BUTTON_BITS = 0xF0;
// Power-on state of the key buffer (empty, at 0040:001E-003D) and the keyboard flags.
void initKeyboardData(Machine& machine);

}  // namespace pc::bios
