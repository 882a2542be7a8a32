#include "platform/host/key_source.h"

#include "platform/console/console_core.h"
#include "platform/host/session.h"
#include "platform/machine/machine.h"

namespace pc::host {

namespace {

// A replay's console: the screen as a headless machine has it, shown nowhere; the keys come
// from the recording (the replay's own key source).
class ReplayConsole : public TerminalConsole {
  public:
    explicit ReplayConsole(Machine& machine) : console_(machine) {}
    uint64_t frames() const override { return 0; }
    void restore() override {}

  private:
    con::Console console_;
};

}  // namespace

std::unique_ptr<TerminalConsole> attachTerminal(Machine& machine, const ProgramInfo& program,
                                                std::string& whyNot, TerminalOptions options) {
    if (SessionReplay::running()) return std::make_unique<ReplayConsole>(machine);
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
