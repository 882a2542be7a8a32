// The cards a machine can have, in the order the key table lists them and the machine is
// built. A new card kind adds its line here and nothing elsewhere.
#include "platform/host/card.h"
#include "platform/host/console_dump.h"
#include "platform/host/monitor_card.h"
#include "platform/host/joystick_card.h"
#include "platform/host/serial_card.h"
#include "platform/host/speaker_card.h"

namespace pc::host {

const std::vector<const CardKind*>& cardKinds() {
    static const std::vector<const CardKind*> kinds = {
        &serialCardKind,
        &speakerCardKind,
        &gamePortCardKind,
        &displayCardKind,
        &consoleDumpKind,
    };
    return kinds;
}

}  // namespace pc::host
