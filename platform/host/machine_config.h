// The configuration of the simulated machine: which cards sit in it and what their host sides
// are connected to. Every program reads it before it starts, from
//
//   --config FILE        lines "key = value"; "#" starts a comment (at the start of a line or
//                        after a blank); blank lines are ignored; several files apply in order
//   --set key=value      repeatable; applied after every file, so it wins over them
//   --help               lists every key with its values and default, and exits with 0
//
// An unknown key or a bad value stops the program before it starts, with a message that names
// the key and the value, and exit status 2 (see parseCommandLine()).
//
// The keys are rows of one table (configKeys()): a row has the key's name, the values it
// takes, its default, one line of help and the function that checks a value and stores it in
// MachineConfig. A later card (speaker, joystick, display) adds its rows and its fields; the
// parser, the file reader and --help need no change.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/display_settings.h"

namespace pc::host {

constexpr int COM_PORTS = 4;

// What is plugged into a serial port's connector.
struct SerialPlug {
    enum class Kind {
        None,        // nothing: no modem input on
        Loopback,    // a loopback plug: TX to RX, RTS to CTS, DTR to DSR and DCD
        NullModem,   // a null-modem cable to another port of this machine (`peer`)
        Pty,         // a new pseudo-terminal; `path` is the optional LINK
        TcpListen,   // a raw TCP server on `host`:`port`, one client at a time
        TcpConnect,  // a raw TCP client of `host`:`port`, reconnecting with back-off
        Tty,         // a host serial device at `path`
    };
    Kind kind = Kind::None;
    int peer = -1;      // NullModem: index 0-3 of the other port
    std::string path;   // Pty: LINK (empty: no link); Tty: the device
    std::string host;   // TcpListen, TcpConnect
    uint16_t port = 0;  // TcpListen (0: any free port, printed at start), TcpConnect
    std::string text;   // the value as written, for messages

    friend bool operator==(const SerialPlug&, const SerialPlug&) = default;
};

// The UART model on a serial card, as the identification code of the driver tells them apart.
enum class UartModel { Uart16550A, Uart16550, Uart16450, Uart8250, Fifo64, Absent };

struct SerialCard {
    uint16_t base = 0;  // the card's I/O address (fixed per port)
    int irq = 0;        // the board IRQ line the card drives, 2-7
    UartModel uart = UartModel::Uart16550A;
    SerialPlug plug;
};

struct MachineConfig {
    // COM1 0x3F8 IRQ 4, COM2 0x2F8 IRQ 3, COM3 0x3E8 IRQ 5, COM4 0x2E8 IRQ 3.
    std::array<SerialCard, COM_PORTS> com;
    bool realtime = true;  // key `clock`: realtime (paced to the wall clock) or headless
    DisplaySettings display;  // keys `display`, `display.*`

    // The keys set explicitly (by a file or --set), as opposed to left at their default.
    std::set<std::string> explicitKeys;
};

// One row of the key table.
struct ConfigKey {
    std::string name;          // e.g. "com1.uart"
    std::string values;        // e.g. "16550a | 16550 | 16450 | 8250 | fifo64 | absent"
    std::string defaultValue;  // e.g. "16550a"
    std::string help;          // one line
    // Checks `value` and stores it in `config`. Returns an empty string when the value is
    // good, else a short reason (the caller adds the key and the value).
    std::function<std::string(MachineConfig& config, std::string_view value)> apply;
};

// Every key, in the order --help lists them.
const std::vector<ConfigKey>& configKeys();

// The machine with every key at its default: COM1 on `pty`, COM2-COM4 `none`, every UART a
// 16550A at its usual address and IRQ, real-time clock.
MachineConfig defaultConfig();

// One setting. Returns an empty string, or a message naming the key and the value.
std::string applySetting(MachineConfig& config, std::string_view key, std::string_view value);

// The text of a configuration file; `origin` (the file name) prefixes messages with the line
// number. Stops at the first bad line. Returns an empty string or the message.
std::string applyConfigText(MachineConfig& config, std::string_view text, std::string_view origin);
std::string applyConfigFile(MachineConfig& config, const std::string& path);

// Checks what single keys cannot: a null-modem cable joins two ports, so `com1 =
// nullmodem:com2` also plugs COM2 into COM1 unless COM2 was set to something else (an error).
// Returns an empty string or the message.
std::string finishConfig(MachineConfig& config);

// The outcome of reading a program's command line.
struct CommandLine {
    enum class Outcome { Run, Help, Error };
    Outcome outcome = Outcome::Run;
    MachineConfig config;
    std::string message;  // Error: what is wrong (without the program name)
    // What the program should return when it does not run: 0 after --help, 2 on an error.
    int exitStatus() const { return outcome == Outcome::Error ? 2 : 0; }
};

// Reads --config, --set and --help; any other argument is an error (the programs take no
// options of their own). Files apply in the order given, then the --set settings in order.
CommandLine parseCommandLine(int argc, const char* const* argv);

// The --help text: usage, then every key with its values and default.
std::string helpText(std::string_view program);

// The text of a value of the key table, for messages and --help.
std::string_view uartModelName(UartModel model);
std::string comName(int index);  // "COM1" ... "COM4"

}  // namespace pc::host
