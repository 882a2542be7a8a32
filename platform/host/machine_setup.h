// The entry of every program: reads the machine configuration from the command line, builds
// the simulated machine with its cards and their host bridges, runs the program on it and
// tidies up after it.
//
//   int main(int argc, char** argv) { return pc::host::runProgram(argc, argv, ProgramMain); }
//
// runProgram() in order:
//  1. parses --config / --set / --help (machine_config.h); --help prints the key list to
//     standard output and returns 0; a bad key, value or argument prints a message naming
//     it to standard error and returns 2. Nothing has been drawn at that point;
//  2. builds the machine (MachineSetup): the motherboard, a UART card per present port at its
//     address and IRQ, each port's plug or host bridge. A pty bridge prints its slave path to
//     standard error ("COM1: pty /dev/pts/3", with " at LINK" when linked), a TCP server its
//     address ("COM2: tcp-listen 127.0.0.1:5000"). A LINK that may not be made is reported and
//     returns 2; a host resource that cannot be had (no device, an address in use) is
//     reported, and that line stays quiet while the bridge keeps trying;
//  3. runs the program and takes its exit status;
//  4. closes the bridges (removing LINKs) and prints, per port, the bytes lost because the host
//     side did not take them ("COM1: 123 bytes sent to the host side were lost"), only when
//     some were. This also happens when the program calls exit(), and LINKs are removed when
//     the process is ended by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/host/machine_config.h"
#include "platform/machine/machine.h"

namespace pc {
class Uart8250;
}

namespace pc::host {

struct SetupParts;

// A configuration that the host refuses (a LINK that may not be made). The program stops
// with status 2 before it starts.
struct SetupError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class MachineSetup {
  public:
    // Builds the machine of `config`. Throws SetupError (nothing left behind) when a LINK may
    // not be made; every other host failure only leaves its line quiet. `announce` receives
    // the start-up lines (slave paths, addresses, host errors); null sends them nowhere.
    explicit MachineSetup(const MachineConfig& config, std::FILE* announce = stderr);
    ~MachineSetup();
    MachineSetup(const MachineSetup&) = delete;
    MachineSetup& operator=(const MachineSetup&) = delete;

    Machine& machine();
    const MachineConfig& config() const;

    // The host side of COM1-COM4 (index 0-3): the pty slave path, the address listened on or
    // connected to, the device; empty for none, loopback and null-modem.
    std::string hostName(int com) const;

    // The UART on COM1-COM4's card (index 0-3), null when the socket is empty (`absent`).
    // A test may plug its own far end into it (uart(0)->plug<test::LinePartner>()).
    Uart8250* uart(int com);

    // Bytes the UART of a port sent that the host side never took (its buffer overflowed).
    uint64_t lostBytes(int com) const;

    // Stops the bridges, removes the LINKs and prints the lost-byte counts to `report` (null:
    // nowhere). Runs once; the destructor calls it too.
    void closeHost(std::FILE* report = stderr);

  private:
    std::unique_ptr<SetupParts> parts_;
};

using ProgramMain = std::function<int(MachineSetup&)>;

// The whole life of a program (see the top of this file). Returns the exit status.
int runProgram(int argc, char** argv, const ProgramMain& programMain);
int runProgram(int argc, char** argv, int (*programMain)());

// For a signal handler of another host part (the terminal bridge) that ends the process:
// removes the LINKs of the running machine. Async-signal-safe.
void removeLinksFromSignal();

}  // namespace pc::host
