#include "platform/host/machine_setup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/devices/serial_line.h"
#include "platform/devices/uart_8250.h"
#include "platform/host/pty_bridge.h"
#include "platform/host/serial_bridge.h"
#include "platform/host/tcp_bridge.h"
#include "platform/host/tty_bridge.h"
#include "platform/machine/uart_card.h"

namespace pc::host {

namespace {

// BIOS data area: the I/O addresses of COM1-COM4 as the power-on test found them.
constexpr uint16_t BDA_COM_TABLE = 0x0000;

UartType uartType(UartModel model) {
    switch (model) {
        case UartModel::Uart16550A:
            return UartType::U16550A;
        case UartModel::Uart16550:
            return UartType::U16550;
        case UartModel::Uart16450:
            return UartType::U16450;
        case UartModel::Uart8250:
            return UartType::U8250;
        case UartModel::Fifo64:
            return UartType::Fifo64;
        case UartModel::Absent:
            return UartType::Absent;
    }
    return UartType::Absent;
}

// --- LINKs that a signal handler may have to remove: fixed storage, no allocation.
struct LinkSlot {
    std::atomic<bool> used{false};
    char link[PATH_MAX];
    char target[64];
};
std::array<LinkSlot, COM_PORTS> signalLinks;

void rememberLink(int com, const std::string& link, const std::string& target) {
    LinkSlot& slot = signalLinks[com];
    slot.used.store(false);
    if (link.size() >= sizeof slot.link || target.size() >= sizeof slot.target) return;
    std::memcpy(slot.link, link.c_str(), link.size() + 1);
    std::memcpy(slot.target, target.c_str(), target.size() + 1);
    slot.used.store(true);
}

void forgetLink(int com) {
    signalLinks[com].used.store(false);
}

constexpr std::array<int, 4> ENDING_SIGNALS = {SIGINT, SIGTERM, SIGHUP, SIGABRT};

extern "C" void endingSignal(int sig) {
    removeLinksFromSignal();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

void installSignalCleanup() {
    for (int sig : ENDING_SIGNALS) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = endingSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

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

void removeLinksFromSignal() {
    for (auto& slot : signalLinks) {
        if (!slot.used.load()) continue;
        char buffer[sizeof slot.target];
        const ssize_t n = ::readlink(slot.link, buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        buffer[n] = '\0';
        if (std::strcmp(buffer, slot.target) == 0) ::unlink(slot.link);
    }
}

struct SetupParts {
    MachineConfig config;
    std::unique_ptr<Machine> machine;
    std::array<Uart8250*, COM_PORTS> uarts{};
    std::array<HostStream*, COM_PORTS> streams{};  // owned by the UARTs' plugs
    std::array<std::string, COM_PORTS> hostNames;
    bool closed = false;
    std::array<uint64_t, COM_PORTS> lost{};
};

MachineSetup::MachineSetup(const MachineConfig& config, std::FILE* announce)
    : parts_(std::make_unique<SetupParts>()) {
    SetupParts& p = *parts_;
    p.config = config;
    MachineOptions options;
    options.realtime = config.realtime;
    p.machine = std::make_unique<Machine>(options);
    Machine& m = *p.machine;

    int found = 0;
    for (int i = 0; i < COM_PORTS; ++i) {
        const SerialCard& card = config.com[i];
        if (card.uart == UartModel::Absent) continue;
        p.uarts[i] = &plugUart(m, card.base, card.irq, uartType(card.uart));
        const uint32_t at = Machine::linear(BDA_SEG, BDA_COM_TABLE) + 2 * found++;
        m.write8(at, card.base & 0xFF);
        m.write8(at + 1, card.base >> 8);
    }

    const auto say = [announce](const std::string& line) {
        if (announce) std::fprintf(announce, "%s\n", line.c_str());
    };
    using Kind = SerialPlug::Kind;
    for (int i = 0; i < COM_PORTS; ++i) {
        Uart8250* uart = p.uarts[i];
        const SerialPlug& plug = config.com[i].plug;
        if (!uart) continue;  // no card: nothing to plug into
        const std::string com = comName(i);
        std::unique_ptr<HostStream> stream;
        std::string error;
        switch (plug.kind) {
            case Kind::None:
                break;
            case Kind::Loopback:
                uart->plug<LoopbackPlug>();
                break;
            case Kind::NullModem:
                if (plug.peer > i && p.uarts[plug.peer])
                    connectNullModem(*uart, *p.uarts[plug.peer]);
                break;
            case Kind::Pty: {
                auto pty = PtyBridge::create(m.host(), plug.path, error);
                if (!pty) {
                    // A LINK asked for and refused stops the program: a peer would be led to
                    // the wrong line. No pty at all leaves the line quiet.
                    if (!plug.path.empty()) {
                        throw SetupError("com" + std::to_string(i + 1) + ": bad value \"" +
                                         plug.text + "\": " + error);
                    }
                    say(com + ": pty: " + error + "; the line stays quiet");
                    break;
                }
                if (!plug.path.empty()) rememberLink(i, plug.path, pty->hostName());
                say(com + ": pty " + pty->hostName() +
                    (plug.path.empty() ? "" : " at " + plug.path));
                stream = std::move(pty);
                break;
            }
            case Kind::TcpListen: {
                auto server =
                    std::make_unique<TcpListenBridge>(m.host(), plug.host, plug.port, error);
                say(com + ": tcp-listen " + server->hostName() +
                    (error.empty() ? "" : ": " + error + "; trying again"));
                stream = std::move(server);
                break;
            }
            case Kind::TcpConnect:
                stream = std::make_unique<TcpClientBridge>(m.host(), plug.host, plug.port);
                say(com + ": tcp " + stream->hostName());
                break;
            case Kind::Tty: {
                auto tty = std::make_unique<TtyBridge>(m.host(), plug.path, error);
                say(com + ": tty " + plug.path +
                    (error.empty() ? "" : ": " + error + "; trying again"));
                stream = std::move(tty);
                break;
            }
        }
        if (stream) {
            p.hostNames[i] = stream->hostName();
            p.streams[i] = stream.get();
            uart->plug<StreamPlug>(std::move(stream));
        }
    }
    if (announce) std::fflush(announce);
}

MachineSetup::~MachineSetup() {
    if (runningSetup == this) runningSetup = nullptr;
    closeHost(nullptr);
}

Machine& MachineSetup::machine() {
    return *parts_->machine;
}
const MachineConfig& MachineSetup::config() const {
    return parts_->config;
}

std::string MachineSetup::hostName(int com) const {
    if (com < 0 || com >= COM_PORTS) return {};
    return parts_->hostNames[com];
}

uint64_t MachineSetup::lostBytes(int com) const {
    if (com < 0 || com >= COM_PORTS) return 0;
    const HostStream* s = parts_->streams[com];
    return parts_->closed || !s ? parts_->lost[com] : s->lostBytes();
}

void MachineSetup::closeHost(std::FILE* report) {
    SetupParts& p = *parts_;
    if (p.closed) return;
    p.closed = true;
    for (int i = 0; i < COM_PORTS; ++i) {
        HostStream* s = p.streams[i];
        if (!s) continue;
        s->shutdown();
        forgetLink(i);
        p.lost[i] = s->lostBytes();
        if (report && p.lost[i] > 0) {
            std::fprintf(report, "%s: %llu bytes sent to the host side were lost\n",
                         comName(i).c_str(), static_cast<unsigned long long>(p.lost[i]));
        }
    }
    if (report) std::fflush(report);
}

Uart8250* MachineSetup::uart(int com) {
    if (com < 0 || com >= COM_PORTS) return nullptr;
    return parts_->uarts[com];
}

int runProgram(int argc, char** argv, const ProgramMain& programMain) {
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
        setup = std::make_unique<MachineSetup>(line.config, stderr);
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

int runProgram(int argc, char** argv, int (*programMain)()) {
    return runProgram(argc, argv, [programMain](MachineSetup&) { return programMain(); });
}

}  // namespace pc::host
