#include "platform/host/machine_setup.h"

#include <cstdlib>
#include <string_view>

#include "platform/host/session.h"
#include "platform/host/signal_cleanup.h"
#include "platform/host/terminal/console_bridge.h"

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

// The lines the cards say while the machine is built, gathered in memory.
class StartupLines {
  public:
    StartupLines() : file_(open_memstream(&text_, &size_)) {}
    ~StartupLines() {
        if (file_) std::fclose(file_);
        std::free(text_);
    }
    StartupLines(const StartupLines&) = delete;
    StartupLines& operator=(const StartupLines&) = delete;

    // Where the cards write; standard error itself when no memory stream could be had.
    std::FILE* file() { return file_ ? file_ : stderr; }
    // What was written so far (and ends the gathering).
    std::string take() {
        if (!file_) return {};
        std::fclose(file_);
        file_ = nullptr;
        std::string out(text_ ? text_ : "", size_);
        return out;
    }

  private:
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

}  // namespace

struct SetupParts {
    MachineConfig config;
    ProgramInfo program;
    std::unique_ptr<Machine> machine;
    std::unique_ptr<SessionReplay> replay;         // --replay
    std::unique_ptr<SessionRecorder> recorder;     // --record
    std::vector<std::unique_ptr<CardHost>> hosts;  // in the order of cardKinds()
    bool closed = false;
    bool ended = false;
};

MachineSetup::MachineSetup(const MachineConfig& config, std::FILE* announce,
                           const ProgramInfo& program)
    : parts_(std::make_unique<SetupParts>()) {
    SetupParts& p = *parts_;
    p.config = config;
    p.program = program;
    MachineOptions options;
    options.realtime = config.realtime;
    if (config.replay) {
        const Recording& r = *config.replay;
        if (!r.program.empty() && !config.programName.empty() && r.program != config.programName) {
            throw SetupError("--replay: the recording is of " + r.program + ", not of " +
                             config.programName);
        }
        options.startTicks = r.ticks;
    }
    p.machine = std::make_unique<Machine>(options);
    // Every check before the first card makes anything: a refused file leaves the files of
    // the cards before it as they were.
    for (const CardKind* card : cardKinds()) {
        if (!card->checkHost) continue;
        if (std::string why = card->checkHost(p.config); !why.empty()) throw SetupError(why);
    }
    if (config.replay) p.replay = std::make_unique<SessionReplay>(*p.machine, config.replay);
    if (!config.recordPath.empty()) {
        std::string error;
        p.recorder = std::make_unique<SessionRecorder>(
            config.recordPath, config.programName, config.settings, p.machine->biosTicks(), error);
        if (!error.empty()) throw SetupError("--record: cannot write " + error);
        p.machine->inputDoor().addRecorder(p.recorder.get());
    }
    const CardSetup setup{*p.machine, p.config, p.program, announce, p.replay.get()};
    for (const CardKind* card : cardKinds()) {
        if (!card->setup) continue;
        // A card that refuses the configuration throws; the hosts started so far close as
        // `parts_` goes.
        if (auto host = card->setup(setup)) p.hosts.push_back(std::move(host));
    }
    if (p.replay) {
        if (auto e = p.replay->start(); !e.empty()) throw SetupError("--replay: " + e);
    }
    if (announce) std::fflush(announce);
}

MachineSetup::~MachineSetup() {
    if (runningSetup == this) runningSetup = nullptr;
    closeHost(nullptr);
    // The hosts go before the machine their devices are plugged into.
    parts_->hosts.clear();
    if (parts_->recorder) parts_->machine->inputDoor().removeRecorder(parts_->recorder.get());
}

SessionReplay* MachineSetup::replay() {
    return parts_->replay.get();
}

int MachineSetup::endSession(int status, std::FILE* report) {
    SetupParts& p = *parts_;
    if (p.ended) return status;
    p.ended = true;
    const Nanos at = p.machine->now();
    if (p.replay) status = p.replay->finish(at, status, report);
    if (p.recorder) p.recorder->finish(at, status);
    return status;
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

bool MachineSetup::closeFailed() const {
    for (const auto& h : parts_->hosts) {
        if (h->closeFailed()) return true;
    }
    return false;
}

int runProgram(int argc, char** argv, const ProgramMain& programMain, const ProgramInfo& program) {
    const std::string name = programName(argc > 0 ? argv[0] : nullptr);
    const CommandLine line = parseCommandLine(argc, argv);
    if (line.outcome == CommandLine::Outcome::Help) {
        std::fputs(helpText(name, program.about).c_str(), stdout);
        return 0;
    }
    if (line.outcome == CommandLine::Outcome::Error) {
        std::fprintf(stderr, "%s: %s\n", name.c_str(), line.message.c_str());
        return 2;
    }
    // The start-up lines (host paths, warnings) go to standard error and are kept: a
    // full-screen display that covers them shows them again when it has ended.
    std::string said;
    std::unique_ptr<MachineSetup> setup;
    MachineConfig config = line.config;
    config.programName = name;
    try {
        StartupLines lines;
        try {
            setup = std::make_unique<MachineSetup>(config, lines.file(), program);
        } catch (const SetupError&) {
            said = lines.take();
            throw;
        }
        said = lines.take();
    } catch (const SetupError& e) {
        std::fputs(said.c_str(), stderr);
        std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
        return 2;
    }
    std::fputs(said.c_str(), stderr);
    std::fflush(stderr);
    const uint64_t screensBefore = fullScreenStarts();
    installSignalCleanup();
    static bool atExitInstalled = false;
    if (!atExitInstalled) {
        std::atexit(closeAtExit);
        atExitInstalled = true;
    }
    runningSetup = setup.get();
    int status = 0;
    try {
        status = programMain(*setup);
    } catch (const ProgramExit& end) {
        // exitProgram() from a program that does not catch it itself (a replay's stop).
        status = end.status;
    }
    runningSetup = nullptr;
    status = setup->endSession(status, stderr);
    setup->closeHost(stderr);
    if (!said.empty() && fullScreenStarts() != screensBefore) {
        std::fprintf(stderr, "%s: at start:\n%s", name.c_str(), said.c_str());
    }
    // What the user asked for and did not get (a picture, a sound file, reported above) is a
    // failure of the run.
    if (status == 0 && setup->closeFailed()) status = 1;
    return status;
}

int runProgram(int argc, char** argv, int (*programMain)(), const ProgramInfo& program) {
    return runProgram(
        argc, argv, [programMain](MachineSetup&) { return programMain(); }, program);
}

}  // namespace pc::host
