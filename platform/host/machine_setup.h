// The entry of every program: reads the machine configuration from the command line, builds
// the simulated machine with its cards and their host sides, runs the program on it and tidies
// up after it.
//
//   int main(int argc, char** argv) {
//       return pc::host::runProgram(argc, argv, ProgramMain, {.sound = true});
//   }
//
// runProgram() in order:
//  1. parses --config / --set / --help (machine_config.h); --help prints the key list to
//     standard output and returns 0; a bad key, value or argument prints a message naming
//     it to standard error and returns 2. Nothing has been drawn at that point;
//  2. builds the machine (MachineSetup): the motherboard, then every card of cardKinds() in
//     turn (card.h), each plugging itself in and starting its host side. Host paths and
//     warnings are announced on standard error (a pty's "COM1: pty /dev/pts/3", with
//     " at LINK" when linked). A configuration the host refuses (a LINK that may not be
//     made) is reported and returns 2; a host resource that cannot be had (no device, an
//     address in use, no audio device) is reported, and that card stays quiet;
//  3. runs the program and takes its exit status; ends a recording (--record) or checks the
//     end of a replay (--replay, platform/host/session.h);
//  4. closes the cards' host sides in order (the serial bridges let waiting output out,
//     remove their LINKs and report lost bytes: "COM1: 123 bytes sent to the host side were
//     lost", only when some were). This also happens when the program calls exit(); on
//     SIGINT, SIGTERM or SIGHUP the cards' signal clean-ups run (card.h), and a recording
//     ends with the signal named.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/host/card.h"
#include "platform/host/machine_config.h"
#include "platform/machine/machine.h"

namespace pc::host {

struct SetupParts;
class SessionReplay;

class MachineSetup {
  public:
    // Builds the machine of `config` for `program`. Throws SetupError (nothing left behind)
    // when the configuration cannot be honoured; every other host failure only leaves its card
    // quiet. `announce` receives the start-up lines; null sends them nowhere.
    explicit MachineSetup(const MachineConfig& config, std::FILE* announce = stderr,
                          const ProgramInfo& program = {});
    ~MachineSetup();
    MachineSetup(const MachineSetup&) = delete;
    MachineSetup& operator=(const MachineSetup&) = delete;

    Machine& machine();
    const MachineConfig& config() const;
    const ProgramInfo& program() const;

    // The host side of the card whose CardHost is (or derives from) H; null when no card of
    // the machine has one. setup.host<SerialHost>()->uart(0), for example.
    template <class H>
    H* host() {
        for (CardHost* h : hosts()) {
            if (auto* found = dynamic_cast<H*>(h)) return found;
        }
        return nullptr;
    }

    // The replay the machine runs (--replay), null for a live session.
    SessionReplay* replay();
    // The program ended with `status`: ends the recording (--record) and checks the end of a
    // replay. Returns the status to end with (REPLAY_DIVERGED when the replay diverged).
    int endSession(int status, std::FILE* report);

    // Closes every card's host side in order, reporting to `report` (null: nowhere). Runs
    // once; the destructor calls it too.
    void closeHost(std::FILE* report = stderr);
    // After closeHost(): whether a card could not write what the user asked for.
    bool closeFailed() const;

  private:
    std::vector<CardHost*> hosts();
    std::unique_ptr<SetupParts> parts_;
};

using ProgramMain = std::function<int(MachineSetup&)>;

// The whole life of a program (see the top of this file). Returns the exit status.
int runProgram(int argc, char** argv, const ProgramMain& programMain,
               const ProgramInfo& program = {});
int runProgram(int argc, char** argv, int (*programMain)(), const ProgramInfo& program = {});

}  // namespace pc::host
