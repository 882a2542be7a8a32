#include "platform/host/machine_config.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace pc::host {

namespace {

constexpr std::array<uint16_t, COM_PORTS> COM_BASE = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr std::array<int, COM_PORTS> COM_IRQ = {4, 3, 5, 3};
constexpr int FIRST_IRQ = 2;  // the lines an 8-bit ISA card can drive: 2-7
constexpr int LAST_IRQ = 7;

struct UartName {
    UartModel model;
    std::string_view name;
};
constexpr std::array<UartName, 6> UART_NAMES = {{
    {UartModel::Uart16550A, "16550a"},
    {UartModel::Uart16550, "16550"},
    {UartModel::Uart16450, "16450"},
    {UartModel::Uart8250, "8250"},
    {UartModel::Fifo64, "fifo64"},
    {UartModel::Absent, "absent"},
}};

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// A decimal number in [low, high], nothing else.
bool parseNumber(std::string_view s, long low, long high, long& out) {
    if (s.empty() || s.size() > 10) return false;
    long v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < low || v > high) return false;
    out = v;
    return true;
}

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
    if (!parseNumber(portPart, lowestPort, 65535, p))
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
        if (!startsWith(target, "com") || !parseNumber(target.substr(3), 1, COM_PORTS, n)) {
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

std::vector<ConfigKey> buildKeys() {
    std::vector<ConfigKey> keys;
    for (int i = 0; i < COM_PORTS; ++i) {
        const std::string com = "com" + std::to_string(i + 1);
        char where[48];
        std::snprintf(where, sizeof where, "at 0x%03X", COM_BASE[i]);
        keys.push_back(ConfigKey{
            com,
            "none | loopback | nullmodem:comN | pty | pty:LINK | tcp-listen:[HOST:]PORT | "
            "tcp:HOST:PORT | tty:DEVICE",
            i == 0 ? "pty" : "none",
            "what is plugged into " + comName(i) + "'s connector",
            [i](MachineConfig& c, std::string_view v) { return applyPlug(c.com[i], i, v); },
        });
        std::string uartValues;
        for (const auto& u : UART_NAMES) {
            if (!uartValues.empty()) uartValues += " | ";
            uartValues += u.name;
        }
        keys.push_back(ConfigKey{
            com + ".uart",
            uartValues,
            "16550a",
            "the UART on " + comName(i) + "'s card " + where + " (absent: no card)",
            [i](MachineConfig& c, std::string_view v) -> std::string {
                for (const auto& u : UART_NAMES) {
                    if (v == u.name) {
                        c.com[i].uart = u.model;
                        return {};
                    }
                }
                return "not a UART model";
            },
        });
        keys.push_back(ConfigKey{
            com + ".irq",
            "2 ... 7",
            std::to_string(COM_IRQ[i]),
            "the IRQ line " + comName(i) + "'s card drives",
            [i](MachineConfig& c, std::string_view v) -> std::string {
                long irq = 0;
                if (!parseNumber(v, FIRST_IRQ, LAST_IRQ, irq)) return "an IRQ line is 2 to 7";
                c.com[i].irq = static_cast<int>(irq);
                return {};
            },
        });
    }
    keys.push_back(ConfigKey{
        "clock",
        "realtime | headless",
        "realtime",
        "realtime: paced to the wall clock; headless: as fast as the host computes",
        [](MachineConfig& c, std::string_view v) -> std::string {
            if (v == "realtime") {
                c.realtime = true;
            } else if (v == "headless") {
                c.realtime = false;
            } else {
                return "not a clock mode";
            }
            return {};
        },
    });
    appendDisplayKeys(keys);
    return keys;
}

std::string quoted(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

std::string comName(int index) {
    return "COM" + std::to_string(index + 1);
}

std::string_view uartModelName(UartModel model) {
    for (const auto& u : UART_NAMES) {
        if (u.model == model) return u.name;
    }
    return "?";
}

const std::vector<ConfigKey>& configKeys() {
    static const std::vector<ConfigKey> keys = buildKeys();
    return keys;
}

MachineConfig defaultConfig() {
    MachineConfig config;
    for (int i = 0; i < COM_PORTS; ++i) {
        config.com[i].base = COM_BASE[i];
        config.com[i].irq = COM_IRQ[i];
    }
    for (const auto& key : configKeys()) key.apply(config, key.defaultValue);
    return config;
}

std::string applySetting(MachineConfig& config, std::string_view key, std::string_view value) {
    key = trim(key);
    value = trim(value);
    for (const auto& k : configKeys()) {
        if (k.name != key) continue;
        const std::string why = k.apply(config, value);
        if (!why.empty()) {
            return k.name + ": bad value " + quoted(value) + ": " + why + " (one of: " + k.values +
                   ")";
        }
        config.explicitKeys.insert(k.name);
        return {};
    }
    return "unknown key " + quoted(key) + " (value " + quoted(value) + "); --help lists the keys";
}

std::string applyConfigText(MachineConfig& config, std::string_view text, std::string_view origin) {
    int lineNumber = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++lineNumber;
        // A comment starts at "#" at the line's start or after a blank, so that a path
        // holding "#" inside a word still reads as written.
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) {
                line = line.substr(0, i);
                break;
            }
        }
        line = trim(line);
        if (line.empty()) continue;
        const std::string where =
            std::string(origin) + " line " + std::to_string(lineNumber) + ": ";
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            return where + "expected key = value, found " + quoted(line);
        }
        if (auto e = applySetting(config, line.substr(0, eq), line.substr(eq + 1)); !e.empty()) {
            return where + e;
        }
    }
    return {};
}

std::string applyConfigFile(MachineConfig& config, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "cannot read the configuration file " + quoted(path);
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return "cannot read the configuration file " + quoted(path);
    return applyConfigText(config, text.str(), path);
}

std::string finishConfig(MachineConfig& config) {
    using Kind = SerialPlug::Kind;
    std::array<bool, COM_PORTS> cabled{};  // plugged here as the far end of a cable
    for (int i = 0; i < COM_PORTS; ++i) {
        const SerialPlug& plug = config.com[i].plug;
        if (plug.kind != Kind::NullModem) continue;
        SerialPlug& other = config.com[plug.peer].plug;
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

CommandLine parseCommandLine(int argc, const char* const* argv) {
    CommandLine result;
    result.config = defaultConfig();
    std::vector<std::string> files;
    std::vector<std::string> sets;
    const auto fail = [&result](std::string message) {
        result.outcome = CommandLine::Outcome::Error;
        result.message = std::move(message);
        return result;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i] ? argv[i] : "";
        if (arg == "--help" || arg == "-h") {
            result.outcome = CommandLine::Outcome::Help;
            return result;
        }
        if (arg == "--config" || arg == "--set") {
            if (i + 1 >= argc || !argv[i + 1]) return fail(std::string(arg) + " needs a value");
            (arg == "--config" ? files : sets).emplace_back(argv[++i]);
        } else if (startsWith(arg, "--config=")) {
            files.emplace_back(arg.substr(9));
        } else if (startsWith(arg, "--set=")) {
            sets.emplace_back(arg.substr(6));
        } else {
            return fail("unknown argument " + quoted(arg) +
                        " (the program takes only --config FILE, --set key=value and --help)");
        }
    }
    for (const auto& file : files) {
        if (auto e = applyConfigFile(result.config, file); !e.empty()) return fail(e);
    }
    for (const auto& set : sets) {
        const auto eq = set.find('=');
        if (eq == std::string::npos) {
            return fail("--set " + quoted(set) + ": expected key=value");
        }
        if (auto e = applySetting(result.config, std::string_view(set).substr(0, eq),
                                  std::string_view(set).substr(eq + 1));
            !e.empty()) {
            return fail(e);
        }
    }
    if (auto e = finishConfig(result.config); !e.empty()) return fail(e);
    return result;
}

std::string helpText(std::string_view program) {
    std::string out;
    out += "usage: " + std::string(program) + " [--config FILE]... [--set key=value]...\n\n";
    out += "The program itself takes no options; these configure the simulated PC it runs on.\n";
    out += "  --config FILE     read settings from FILE: lines \"key = value\", # comments\n";
    out += "  --set key=value   one setting; wins over every file\n";
    out += "  --help            this list\n\n";
    out += "Keys:\n";
    for (const auto& k : configKeys()) {
        out += "  " + k.name + " = " + k.values + "\n";
        out += "      " + k.help + "; default " + k.defaultValue + "\n";
    }
    out += "\nA pty's slave path is printed to standard error at start; pty:LINK also makes a\n";
    out += "symbolic link LINK to it. tcp-listen takes one client at a time, on 127.0.0.1\n";
    out += "unless HOST is given; port 0 picks a free port (printed at start).\n";
    return out;
}

}  // namespace pc::host
