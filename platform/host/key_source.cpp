#include "platform/host/key_source.h"

#include "platform/machine/machine.h"

namespace pc::host {

std::unique_ptr<TerminalConsole> attachTerminal(Machine& machine, const ProgramInfo& program,
                                                std::string& whyNot, TerminalOptions options) {
    const bool windowHasKeys = machine.keyFeed().source() != nullptr;
    switch (keySourceFor(program, windowHasKeys)) {
        case KeySourceKind::Terminal:
            options.screen = options.keys = true;
            break;
        case KeySourceKind::TerminalKeysOnly:
            options.screen = false;
            options.keys = true;
            break;
        case KeySourceKind::Window:
            options.screen = options.keys = false;
            break;
    }
    return attachTerminal(machine, whyNot, options);
}

}  // namespace pc::host
