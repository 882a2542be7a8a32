#include "platform/host/machine_setup.h"

#include <cstdlib>
#include <string_view>

#include "platform/host/signal_cleanup.h"

namespace pc::host {

namespace {

MachineSetup* runningSetup = nullptr;

void closeAtExit() {
    if (runningSetup) runningSetup->closeHost(stderr);
}

std::string programName(const char* argv0) {
    if (!argv0 || !*argv0) return "program";
    const std::string_view s(argv0);
    const auto slash = s.rfind('/');
    return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

}  // namespace

struct SetupParts {
    MachineConfig config;
    ProgramInfo program;
    std::unique_ptr<Machine> machine;
    std::vector<std::unique_ptr<CardHost>> hosts;  // in the order of cardKinds()
    bool closed = false;
};

MachineSetup::MachineSetup(const MachineConfig& config, std::FILE* announce,
                           const ProgramInfo& program)
    : parts_(std::make_unique<SetupParts>()) {
    SetupParts& p = *parts_;
    p.config = config;
    p.program = program;
    MachineOptions options;
    options.realtime = config.realtime;
    p.machine = std::make_unique<Machine>(options);
    const CardSetup setup{*p.machine, p.config, p.program, announce};
    for (const CardKind* card : cardKinds()) {
        if (!card->setup) continue;
        // A card that refuses the configuration throws; the hosts started so far close as
        // `parts_` goes.
        if (auto host = card->setup(setup)) p.hosts.push_back(std::move(host));
    }
    if (announce) std::fflush(announce);
}

MachineSetup::~MachineSetup() {
    if (runningSetup == this) runningSetup = nullptr;
    closeHost(nullptr);
    // The hosts go before the machine their devices are plugged into.
    parts_->hosts.clear();
}

Machine& MachineSetup::machine() {
    return *parts_->machine;
}
const MachineConfig& MachineSetup::config() const {
    return parts_->config;
}
const ProgramInfo& MachineSetup::program() const {
    return parts_->program;
}

std::vector<CardHost*> MachineSetup::hosts() {
    std::vector<CardHost*> out;
    for (auto& h : parts_->hosts) out.push_back(h.get());
    return out;
}

void MachineSetup::closeHost(std::FILE* report) {
    SetupParts& p = *parts_;
    if (p.closed) return;
    p.closed = true;
    for (auto& h : p.hosts) h->close(report);
    if (report) std::fflush(report);
}

int runProgram(int argc, char** argv, const ProgramMain& programMain, const ProgramInfo& program) {
    const std::string name = programName(argc > 0 ? argv[0] : nullptr);
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.outcome == CommandLine::Outcome::Help) {
        std::fputs(helpText(name).c_str(), stdout);
        return 0;
    }
    if (line.outcome == CommandLine::Outcome::Error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), line.message.c_str());
        return 2;
    }
    std::unique_ptr<MachineSetup> setup;
    try {
        setup = std::make_unique<MachineSetup>(line.config, stderr, program);
    } catch (const SetupError& e) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        return 2;
    }
    installSignalCleanup();
    static bool atExitInstalled = false;
    if (!atExitInstalled) {
        std::atexit(closeAtExit);
        atExitInstalled = true;
    }
    runningSetup = setup.get();
    const int status = programMain(*setup);
    runningSetup = nullptr;
    setup->closeHost(stderr);
    return status;
}

int runProgram(int argc, char** argv, int (*programMain)(), const ProgramInfo& program) {
    return runProgram(
        argc, argv, [programMain](MachineSetup&) { return programMain(); }, program);
}

}  // namespace pc::host
