// A machine with a game port card and both sticks plugged in at their centres (the Padix
// state starts at its load values with every machine).
#pragma once

#include <gtest/gtest.h>

#include "gameport/padix.h"
#include "platform/devices/game_port.h"
#include "platform/machine/game_port_card.h"
#include "tests/support/machine_fixture.h"

namespace pc::test {

class PadixTest : public MachineTest {
  protected:
    PadixTest() : port(plugGamePort(machine())) {
        for (int axis = 0; axis < GamePort::AXES; ++axis) {
            port.setAxis(axis, GamePort::CENTER_OHMS);
        }
    }
    // The resistance whose one-shot a counting loop of 1 us reads counts as `count` (25 and
    // more: 24.2 us is the shortest one-shot).
    uint32_t ohmsForCount(uint32_t count) {
        const Nanos read = machine().options().portCost;
        return static_cast<uint32_t>((count * read - GamePort::ONE_SHOT_BASE) /
                                     GamePort::NANOS_PER_OHM);
    }
    void setCount(int axis, uint32_t count) { port.setAxis(axis, ohmsForCount(count)); }
    void setAllCounts(uint32_t count) {
        for (int axis = 0; axis < GamePort::AXES; ++axis) setCount(axis, count);
    }

    GamePort& port;
};

}  // namespace pc::test
