// The serial cards COM1-COM4: each a UART (or an empty socket) at its address and IRQ line,
// with what is plugged into its connector (a plug of the machine, or a host bridge).
//
// Keys: comN (the plug), comN.uart (the UART model, named as the capability table of
// platform/devices/uart_8250.h names it), comN.irq (2-7), and for a modem plug
// comN.modem.listen, comN.modem.telnet and comN.modem.phonebook.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/devices/uart_8250.h"
#include "platform/host/card.h"
#include "platform/host/serial/modem.h"

namespace pc::host {

class HostStream;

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
        File,        // what the UART sends goes into the file `path`; nothing comes back
        Modem,       // a Hayes modem dialling and answering TCP calls (SerialCard::modem)
    };
    Kind kind = Kind::None;
    int peer = -1;      // NullModem: index 0-3 of the other port
    std::string path;   // Pty: LINK (empty: no link); Tty: the device
    std::string host;   // TcpListen, TcpConnect
    uint16_t port = 0;  // TcpListen (0: any free port, printed at start), TcpConnect
    std::string text;   // the value as written, for messages

    friend bool operator==(const SerialPlug&, const SerialPlug&) = default;
};

struct SerialCard {
    uint16_t base = 0;  // the card's I/O address (fixed per port)
    int irq = 0;        // the board IRQ line the card drives, 2-7
    UartType uart = UartType::U16550A;
    SerialPlug plug;
    ModemOptions modem;  // the modem plug's options (its listen address, telnet, phone book)
};

// The settings of the four cards: config.part<SerialCards>(). COM1 0x3F8 IRQ 4, COM2 0x2F8
// IRQ 3, COM3 0x3E8 IRQ 5, COM4 0x2E8 IRQ 3 (the wiring of COM_SLOTS).
struct SerialCards {
    std::array<SerialCard, COM_PORTS> com = defaults();
    // Replay: the ports whose host side fed input in the recording; their input comes from
    // the recording (and what they send goes to a `file:` plug if one is set).
    std::array<bool, COM_PORTS> replayed{};
    static std::array<SerialCard, COM_PORTS> defaults();
};

std::string comName(int index);  // "COM1" ... "COM4"

extern const CardKind serialCardKind;

// The serial cards' host side while the machine runs.
class SerialHost : public CardHost {
  public:
    // The UART on COM1-COM4's card (index 0-3), null when the socket is empty (`absent`).
    // A test may plug its own far end into it (uart(0)->plug<test::LinePartner>()).
    virtual Uart8250* uart(int com) = 0;
    // The host side of a port: the pty slave path, the address listened on or connected to,
    // the device; empty for none, loopback and null-modem.
    virtual std::string hostName(int com) const = 0;
    // Bytes the UART of a port sent that the host side never took (its buffer overflowed).
    virtual uint64_t lostBytes(int com) const = 0;
};

class MachineSetup;
// The serial cards' host side of a machine that was set up.
SerialHost& serialHost(MachineSetup& setup);

}  // namespace pc::host
