/*
 * Puts the device on the machine's clock, claims one I/O port for it and updates the equipment
 * word in BIOS memory.
 */
#include "platform/machine/game_port_card.h"

#include "platform/machine/bios.h"

namespace pc {

GamePort& plugGamePort(Machine& machine) {
    GamePort& port = machine.addDevice<GamePort>(machine.clock());
    machine.bus().map(GAME_PORT, 1, port);
    // The word is stored low byte first and read back before the OR, so its other bits survive.
    const uint32_t at = Machine::linear(BDA_SEG, bios::BDA_EQUIPMENT);
    const uint16_t equipment =
        static_cast<uint16_t>(machine.read8(at) | machine.read8(at + 1) << 8) |
        bios::EQUIP_GAME_PORT;
    machine.write8(at, equipment & 0xFF);
    machine.write8(at + 1, equipment >> 8);
    return port;
}

}  // namespace pc
