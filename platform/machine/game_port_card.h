// The game port adapter card: the one-shots and buttons at port 0x201. Plugging it also sets
// the game port bit of the BIOS equipment word, as the power-on test does when it finds the
// adapter; the BIOS joystick service answers only then.
#pragma once

#include "platform/devices/game_port.h"
#include "platform/machine/machine.h"

namespace pc {

// Plugs the card into `machine`, which owns it.
GamePort& plugGamePort(Machine& machine);

}  // namespace pc
