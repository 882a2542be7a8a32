#include "platform/host/serial_card.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/devices/serial_line.h"
#include "platform/host/machine_setup.h"
#include "platform/host/serial/file_stream.h"
#include "platform/host/serial/pty.h"
#include "platform/host/serial/tcp.h"
#include "platform/host/serial/tty.h"
#include "platform/host/serial/uart_plug.h"
#include "platform/host/session.h"
#include "platform/host/signal_cleanup.h"
#include "platform/machine/uart_card.h"

namespace pc::host {

namespace {

// BIOS data area: the I/O addresses of COM1-COM4 as the power-on test found them.
constexpr uint16_t BDA_COM_TABLE = 0x0000;
constexpr int FIRST_IRQ = 2;  // the lines an 8-bit ISA card can drive: 2-7
constexpr int LAST_IRQ = 7;

// "HOST:PORT" or "[V6HOST]:PORT"; with `hostOptional`, "PORT" alone too (host left as is).
std::string parseHostPort(std::string_view s, bool hostOptional, long lowestPort, std::string& host,
                          uint16_t& port) {
    std::string_view hostPart;
    std::string_view portPart;
    if (startsWith(s, "[")) {
        const auto close = s.find(']');
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') {
            return "expected [ADDRESS]:PORT";
        }
        hostPart = s.substr(1, close - 1);
        portPart = s.substr(close + 2);
    } else {
        const auto colon = s.rfind(':');
        if (colon == std::string_view::npos) {
            if (!hostOptional) return "expected HOST:PORT";
            portPart = s;
        } else {
            hostPart = s.substr(0, colon);
            portPart = s.substr(colon + 1);
            if (hostPart.find(':') != std::string_view::npos) {
                return "an IPv6 address goes in brackets: [ADDRESS]:PORT";
            }
        }
    }
    long p = 0;
    if (!configNumber(portPart, lowestPort, 65535, p))
        return "the port must be a number up to 65535";
    if (hostPart.empty() && portPart.size() != s.size()) return "the host is empty";
    if (!hostPart.empty()) host = std::string(hostPart);
    port = static_cast<uint16_t>(p);
    return {};
}

std::string applyPlug(SerialCard& slot, int index, std::string_view value) {
    SerialPlug plug;
    plug.text = std::string(value);
    using Kind = SerialPlug::Kind;
    if (value == "none") {
        plug.kind = Kind::None;
    } else if (value == "loopback") {
        plug.kind = Kind::Loopback;
    } else if (startsWith(value, "nullmodem:")) {
        const auto target = value.substr(10);
        long n = 0;
        if (!startsWith(target, "com") || !configNumber(target.substr(3), 1, COM_PORTS, n)) {
            return "expected nullmodem:com1 ... nullmodem:com4";
        }
        if (n - 1 == index) return "a null-modem cable needs another port";
        plug.kind = Kind::NullModem;
        plug.peer = static_cast<int>(n - 1);
    } else if (value == "pty") {
        plug.kind = Kind::Pty;
    } else if (startsWith(value, "pty:")) {
        plug.kind = Kind::Pty;
        plug.path = std::string(value.substr(4));
        if (plug.path.empty()) return "the LINK after pty: is empty";
    } else if (startsWith(value, "tcp-listen:")) {
        plug.kind = Kind::TcpListen;
        plug.host = "127.0.0.1";
        if (auto e = parseHostPort(value.substr(11), true, 0, plug.host, plug.port); !e.empty()) {
            return e;
        }
    } else if (startsWith(value, "tcp:")) {
        plug.kind = Kind::TcpConnect;
        if (auto e = parseHostPort(value.substr(4), false, 1, plug.host, plug.port); !e.empty()) {
            return e;
        }
    } else if (startsWith(value, "file:")) {
        plug.kind = Kind::File;
        plug.path = std::string(value.substr(5));
        if (plug.path.empty()) return "the FILE after file: is empty";
    } else if (value == "modem") {
        plug.kind = Kind::Modem;
    } else if (startsWith(value, "tty:")) {
        plug.kind = Kind::Tty;
        plug.path = std::string(value.substr(4));
        if (plug.path.empty()) return "the DEVICE after tty: is empty";
    } else {
        return "not a plug this port takes";
    }
    slot.plug = std::move(plug);
    return {};
}

std::string uartValues() {
    std::string values;
    for (const UartCaps& caps : allUartCaps()) {
        if (!values.empty()) values += " | ";
        values += caps.name;
    }
    return values;
}

// The modem plug's keys, comN.modem.*.
void addModemKeys(std::vector<ConfigKey>& keys, int i) {
    const std::string key = "com" + std::to_string(i + 1) + ".modem";
    keys.push_back(ConfigKey{
        key + ".listen",
        "off | [HOST:]PORT",
        "off",
        "the modem on " + comName(i) + " answers callers there (127.0.0.1 unless HOST is given)",
        [i](MachineConfig& c, std::string_view v) -> std::string {
            ModemLink::Options& link = c.part<SerialCards>().com[i].modem.link;
            if (v == "off") {
                link.listen = false;
                return {};
            }
            std::string host = "127.0.0.1";
            uint16_t port = 0;
            if (auto e = parseHostPort(v, true, 0, host, port); !e.empty()) return e;
            link.listen = true;
            link.listenHost = host;
            link.listenPort = port;
            return {};
        },
    });
    keys.push_back(ConfigKey{
        key + ".telnet",
        "auto | on | off",
        "auto",
        "telnet on the modem's calls (auto: when the far end starts with a telnet command)",
        [i](MachineConfig& c, std::string_view v) -> std::string {
            TelnetMode& mode = c.part<SerialCards>().com[i].modem.link.telnet;
            if (v == "auto") {
                mode = TelnetMode::Auto;
            } else if (v == "on") {
                mode = TelnetMode::On;
            } else if (v == "off") {
                mode = TelnetMode::Off;
            } else {
                return "expected auto, on or off";
            }
            return {};
        },
    });
    keys.push_back(ConfigKey{
        key + ".phonebook",
        "none | FILE",
        "none",
        "the modem's phone book: lines NUMBER HOST:PORT (read at start)",
        [i](MachineConfig& c, std::string_view v) -> std::string {
            if (v == "none") {
                c.part<SerialCards>().com[i].modem.phoneBook = PhoneBook{};
                return {};
            }
            std::string error;
            auto book = PhoneBook::read(std::string(v), error);
            if (!book) return error;
            c.part<SerialCards>().com[i].modem.phoneBook = std::move(*book);
            return {};
        },
    });
}

void addSerialKeys(std::vector<ConfigKey>& keys) {
    for (int i = 0; i < COM_PORTS; ++i) {
        const std::string com = "com" + std::to_string(i + 1);
        char where[48];
        std::snprintf(where, sizeof where, "at 0x%03X", COM_SLOTS[i].base);
        keys.push_back(ConfigKey{
            com,
            "none | loopback | nullmodem:comN | pty | pty:LINK | tcp-listen:[HOST:]PORT | "
            "tcp:HOST:PORT | tty:DEVICE | file:FILE | modem",
            i == 0 ? "pty" : "none",
            "what is plugged into " + comName(i) + "'s connector" +
                (i == 0 ? " (pty only for a program that uses a serial port, else none)" : ""),
            [i](MachineConfig& c, std::string_view v) {
                return applyPlug(c.part<SerialCards>().com[i], i, v);
            },
        });
        keys.push_back(ConfigKey{
            com + ".uart",
            uartValues(),
            uartCaps(UartType::U16550A).name,
            "the UART on " + comName(i) + "'s card " + where + " (absent: no card)",
            [i](MachineConfig& c, std::string_view v) -> std::string {
                const auto type = uartTypeByName(v);
                if (!type) return "not a UART model";
                c.part<SerialCards>().com[i].uart = *type;
                return {};
            },
        });
        keys.push_back(ConfigKey{
            com + ".irq",
            "2 ... 7",
            std::to_string(COM_SLOTS[i].irq),
            "the IRQ line " + comName(i) + "'s card drives",
            [i](MachineConfig& c, std::string_view v) -> std::string {
                long irq = 0;
                if (!configNumber(v, FIRST_IRQ, LAST_IRQ, irq)) return "an IRQ line is 2 to 7";
                c.part<SerialCards>().com[i].irq = static_cast<int>(irq);
                return {};
            },
        });
        addModemKeys(keys, i);
    }
}

// A null-modem cable joins two ports, so `com1 = nullmodem:com2` also plugs COM2 into COM1
// unless COM2 was set to something else (an error). A modem's keys on a port without a modem
// are an error too: the setting would do nothing.
std::string finishSerial(MachineConfig& config) {
    auto& com = config.part<SerialCards>().com;
    using Kind = SerialPlug::Kind;
    for (int i = 0; i < COM_PORTS; ++i) {
        // (A replayed port's modem is played from the recording: its keys stay unused.)
        if (com[i].plug.kind == Kind::Modem || config.part<SerialCards>().replayed[i]) continue;
        const std::string port = "com" + std::to_string(i + 1);
        for (const char* option : {".modem.listen", ".modem.telnet", ".modem.phonebook"}) {
            if (config.explicitKeys.contains(port + option)) {
                return port + option + ": " + port + " is not a modem (set " + port + " = modem)";
            }
        }
    }
    std::array<bool, COM_PORTS> cabled{};  // plugged here as the far end of a cable
    for (int i = 0; i < COM_PORTS; ++i) {
        const SerialPlug& plug = com[i].plug;
        if (plug.kind != Kind::NullModem) continue;
        SerialPlug& other = com[plug.peer].plug;
        const std::string otherKey = "com" + std::to_string(plug.peer + 1);
        if (other.kind == Kind::NullModem && other.peer == i) continue;
        if (!cabled[plug.peer] &&
            (!config.explicitKeys.contains(otherKey) || other.kind == Kind::None)) {
            cabled[plug.peer] = true;
            other = SerialPlug{};
            other.kind = Kind::NullModem;
            other.peer = i;
            other.text = "nullmodem:com" + std::to_string(i + 1);
            continue;
        }
        return "com" + std::to_string(i + 1) + ": bad value " + quoted(plug.text) + ": " +
               otherKey + " is " + quoted(other.text) + ", not the other end of the cable";
    }
    return {};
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

void removeLinks() {
    for (auto& slot : signalLinks) {
        if (!slot.used.load()) continue;
        char buffer[sizeof slot.target];
        const ssize_t n = ::readlink(slot.link, buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        buffer[n] = '\0';
        if (std::strcmp(buffer, slot.target) == 0) ::unlink(slot.link);
    }
}

class SerialHostImpl final : public SerialHost {
  public:
    std::array<Uart8250*, COM_PORTS> uarts{};
    std::array<HostStream*, COM_PORTS> streams{};  // owned by the UARTs' plugs
    std::array<std::string, COM_PORTS> hostNames;
    std::array<uint64_t, COM_PORTS> lost{};
    bool closed = false;

    ~SerialHostImpl() override { close(nullptr); }

    Uart8250* uart(int com) override { return com < 0 || com >= COM_PORTS ? nullptr : uarts[com]; }
    std::string hostName(int com) const override {
        return com < 0 || com >= COM_PORTS ? std::string() : hostNames[com];
    }
    uint64_t lostBytes(int com) const override {
        if (com < 0 || com >= COM_PORTS) return 0;
        const HostStream* s = streams[com];
        return closed || !s ? lost[com] : s->lostBytes();
    }

    void close(std::FILE* report) override {
        if (closed) return;
        closed = true;
        for (int i = 0; i < COM_PORTS; ++i) {
            HostStream* s = streams[i];
            if (!s) continue;
            s->shutdown();
            forgetLink(i);
            lost[i] = s->lostBytes();
            if (report && lost[i] > 0) {
                std::fprintf(report, "%s: %llu bytes sent to the host side were lost\n",
                             comName(i).c_str(), static_cast<unsigned long long>(lost[i]));
            }
        }
        removeSignalCleanup(removeLinks);
    }
};

// Plugs a UART into the machine for each card present and lists its base in the BIOS data
// area's COM table, in order, as the power-on test does.
void plugCards(Machine& m, const SerialCards& cards, SerialHostImpl& p) {
    int found = 0;
    for (int i = 0; i < COM_PORTS; ++i) {
        const SerialCard& card = cards.com[i];
        if (card.uart == UartType::Absent) continue;
        p.uarts[i] = &plugUart(m, card.base, card.irq, card.uart);
        const uint32_t at = Machine::linear(BDA_SEG, BDA_COM_TABLE) + 2 * found++;
        m.write8(at, card.base & 0xFF);
        m.write8(at + 1, card.base >> 8);
    }
}

// A file for what COM(i+1) sends (`file:OUT`; none for a replayed line without one). On a
// replayed line the input comes from the recording, modem inputs too (the plug records those
// it starts with); a file plug alone has a peer there.
std::unique_ptr<HostStream> openFile(const CardSetup& s, int i, const SerialPlug& plug,
                                     bool replayed) {
    std::string error;
    auto file = std::make_unique<FileStream>(
        s.machine.host(), plug.kind == SerialPlug::Kind::File ? plug.path : std::string(),
        replayed ? ModemInputs{} : peerPresent(true), error);
    if (!error.empty()) {
        throw SetupError("com" + std::to_string(i + 1) + ": bad value \"" + plug.text +
                         "\": " + error);
    }
    if (replayed) {
        FileStream* f = file.get();
        s.replay->connect("com" + std::to_string(i + 1), [f](const RecordedInput& r) {
            if (r.what == "in") {
                std::vector<LineChar> chars;
                parseLineChars(r.data, chars);
                f->enterInput(chars.data(), chars.size());
            } else {
                ModemInputs lines;
                parseModemLines(r.data, lines);
                f->enterModem(lines);
            }
        });
    }
    return file;
}

// Opens the host end that `plug` names for COM(i+1), announcing it; null for the plugs that
// are not a host stream (none, loopback, null-modem, and the modem with its own link: plugged
// here) and for a pty that cannot be made without a LINK (the line stays quiet). Throws
// SetupError for a LINK refused.
std::unique_ptr<HostStream> openPlug(const CardSetup& s, SerialHostImpl& p, int i) {
    Machine& m = s.machine;
    Uart8250& uart = *p.uarts[i];
    const SerialPlug& plug = s.config.part<SerialCards>().com[i].plug;
    const std::string com = comName(i);
    std::string error;
    using Kind = SerialPlug::Kind;
    if (s.replay && s.config.part<SerialCards>().replayed[i]) return openFile(s, i, plug, true);
    switch (plug.kind) {
        case Kind::None:
            return nullptr;
        case Kind::Loopback:
            uart.plug<LoopbackPlug>();
            return nullptr;
        case Kind::NullModem:
            if (plug.peer > i && p.uarts[plug.peer]) connectNullModem(uart, *p.uarts[plug.peer]);
            return nullptr;
        case Kind::Pty: {
            auto pty = PtyBridge::create(m.host(), plug.path, error);
            if (!pty) {
                // A LINK asked for and refused stops the program: a peer would be led to the
                // wrong line. No pty at all leaves the line quiet.
                if (!plug.path.empty()) {
                    throw SetupError("com" + std::to_string(i + 1) + ": bad value \"" + plug.text +
                                     "\": " + error);
                }
                s.say(com + ": pty: " + error + "; the line stays quiet");
                return nullptr;
            }
            if (!plug.path.empty()) {
                rememberLink(i, plug.path, pty->hostName());
                addSignalCleanup(removeLinks);
            }
            s.say(com + ": pty " + pty->hostName() + (plug.path.empty() ? "" : " at " + plug.path));
            return pty;
        }
        case Kind::TcpListen: {
            auto server = std::make_unique<TcpListenBridge>(m.host(), plug.host, plug.port, error);
            s.say(com + ": tcp-listen " + server->hostName() +
                  (error.empty() ? "" : ": " + error + "; trying again"));
            return server;
        }
        case Kind::TcpConnect: {
            auto client = std::make_unique<TcpClientBridge>(m.host(), plug.host, plug.port);
            s.say(com + ": tcp " + client->hostName());
            return client;
        }
        case Kind::Tty: {
            auto tty = std::make_unique<TtyBridge>(m.host(), plug.path, error);
            s.say(com + ": tty " + plug.path +
                  (error.empty() ? "" : ": " + error + "; trying again"));
            return tty;
        }
        case Kind::File:
            return openFile(s, i, plug, false);
        case Kind::Modem: {
            // A plug of its own (not a stream plug), whose link is the host stream.
            ModemPlug& modem =
                uart.plug<ModemPlug>(m.host(), s.config.part<SerialCards>().com[i].modem, error,
                                     "com" + std::to_string(i + 1));
            const std::string where = modem.link().hostName();
            s.say(com + ": modem" + (where.empty() ? "" : ", listening on " + where) +
                  (error.empty() ? "" : ": " + error + "; trying again"));
            p.hostNames[i] = where;
            p.streams[i] = &modem.link();
            return nullptr;
        }
    }
    return nullptr;
}

std::unique_ptr<CardHost> setupSerial(const CardSetup& s) {
    auto host = std::make_unique<SerialHostImpl>();
    SerialHostImpl& p = *host;
    plugCards(s.machine, s.config.part<SerialCards>(), p);
    for (int i = 0; i < COM_PORTS; ++i) {
        if (!p.uarts[i]) continue;  // no card: nothing to plug into
        // COM1's default pty serves a program that uses a serial port; any other program gets
        // none (no pty made, nothing announced) unless a file or --set asks for it.
        if (i == 0 && s.config.part<SerialCards>().com[0].plug.kind == SerialPlug::Kind::Pty &&
            !s.program.serial && s.config.explicitKeys.count("com1") == 0) {
            continue;
        }
        if (auto stream = openPlug(s, p, i)) {
            p.hostNames[i] = stream->hostName();
            p.streams[i] = stream.get();
            p.uarts[i]->plug<StreamPlug>(std::move(stream), "com" + std::to_string(i + 1));
        }
    }
    return host;
}

constexpr std::string_view SERIAL_HELP =
    "A pty's slave path is printed to standard error at start; pty:LINK also makes a\n"
    "symbolic link LINK to it. tcp-listen takes one client at a time, on 127.0.0.1\n"
    "unless HOST is given; port 0 picks a free port (printed at start).\n"
    "modem: a Hayes modem whose line is TCP, in command state at power-on: ATDT HOST[:PORT]\n"
    "(port 23 unless given) or a number of comN.modem.phonebook dials, ATA answers a caller\n"
    "of comN.modem.listen (nothing listens unless it is set), +++ with a second's pause\n"
    "around it returns to command state, ATH hangs up.\n";

}  // namespace

std::array<SerialCard, COM_PORTS> SerialCards::defaults() {
    std::array<SerialCard, COM_PORTS> com{};
    for (int i = 0; i < COM_PORTS; ++i) {
        com[i].base = COM_SLOTS[i].base;
        com[i].irq = COM_SLOTS[i].irq;
    }
    return com;
}

SerialHost& serialHost(MachineSetup& setup) {
    // Every machine has the serial card kind (cardKinds()), so its host is always there.
    return *setup.host<SerialHost>();
}

std::string comName(int index) {
    return "COM" + std::to_string(index + 1);
}

// A replay feeds each line whose host side fed input from the recording, and opens no host
// side of its own: such a port is left unplugged unless the replay's own settings plug one in
// (file:OUT for what it sends).
void serialForReplay(MachineConfig& config) {
    SerialCards& cards = config.part<SerialCards>();
    using Kind = SerialPlug::Kind;
    for (int i = 0; i < COM_PORTS; ++i) {
        const Kind kind = cards.com[i].plug.kind;
        if (kind == Kind::Pty || kind == Kind::TcpListen || kind == Kind::TcpConnect ||
            kind == Kind::Tty || kind == Kind::File || kind == Kind::Modem) {
            cards.replayed[i] = true;
            cards.com[i].plug = SerialPlug{};
        }
    }
}

const CardKind serialCardKind{
    .addKeys = addSerialKeys,
    .finish = finishSerial,
    .helpNotes = SERIAL_HELP,
    .setup = setupSerial,
    .forReplay = serialForReplay,
};

}  // namespace pc::host
