// The door through which everything from the host enters the machine: keys, bytes and modem
// lines from the serial plugs, sticks, window events. Host sides hand their input to the
// machine through HostIo (posted work, watched descriptors); HostIo stamps each with the wall
// time at which it came and passes it here, and the door lets it in at the virtual time that
// the pacing unit maps that wall time to.
//
// Why: a real-time machine trails the wall clock by up to a quantum and then runs the events
// that fell due in one burst (platform/machine/pacing.h). Input taken in when the machine
// happens to look would enter at whatever virtual time the machine had reached: a stick's
// button pressed for 40 ms could read anywhere from a few to a hundred. Entering at its own
// moment, it reads as long as it was pressed, however long the quantum.
//
// Order is kept: input never enters before input that came earlier, nor before the virtual
// clock's present (input stamped before a rebase of the mapping, or taken in late, enters at
// once). Headless, where the mapping means nothing, input enters at once.
//
// The door also keeps the session's recording: each host side, as its input enters the
// machine, tells the door what it was (record()), and so does each host side that sends the
// machine's output to a peer, so that a replay can check it. A recorder (platform/host/
// session.h) hears every such record with its virtual time.
//
// Everything here runs on the machine thread.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/pacing.h"

namespace pc {

// Hears every input as it enters the machine, and every output sent to a peer.
class InputRecorder {
  public:
    virtual ~InputRecorder() = default;
    // At virtual time `at`, on `channel` (where: "keys", "com1", "stick.a", "window"), `what`
    // ("key", "in", "lines", "out", ...) with `data` (text without line breaks).
    virtual void heard(Nanos at, std::string_view channel, std::string_view what,
                       std::string_view data) = 0;
    // The machine has come to a step at virtual time `at`: an instruction boundary or a wait
    // begins, and nothing of it has happened yet. Heard once per virtual time (the first step
    // at it), always at a time a replay of the same input comes to as well, in the same
    // place: a recording ended from outside (a signal) ends at one, and its replay stops there.
    virtual void stepped(Nanos at) { (void)at; }
};

class InputDoor {
  public:
    InputDoor(Clock& clock, const Pacer& pacer) : clock_(clock), pacer_(pacer) {}
    InputDoor(const InputDoor&) = delete;
    InputDoor& operator=(const InputDoor&) = delete;

    // The virtual time at which input that came at wall time `came` enters.
    Nanos entryTime(Pacer::WallTime came) const;
    // Runs `work` (which takes the input in) at entryTime(came): at once if the clock is
    // there already, else as an event at that time.
    void enter(Pacer::WallTime came, std::function<void()> work);

    // Recorders (a recording, a replay's check); each hears every record() from then on.
    void addRecorder(InputRecorder* recorder) {
        recorders_.push_back(recorder);
        recording_ = true;
    }
    void removeRecorder(InputRecorder* recorder) {
        std::erase(recorders_, recorder);
        recording_ = !recorders_.empty();
    }
    // At hand as one flag: every instruction boundary asks.
    bool recording() const { return recording_; }
    // The machine comes to a step (Machine::boundary, Machine::idleUntil): recorders hear of it
    // the first time at each virtual time.
    void step() {
        if (recorders_.empty() || clock_.now() == lastStep_) [[likely]]
            return;
        lastStep_ = clock_.now();
        for (InputRecorder* r : recorders_) r->stepped(lastStep_);
    }
    // What entered (or went out) just now.
    void record(std::string_view channel, std::string_view what, std::string_view data) {
        for (InputRecorder* r : recorders_) r->heard(clock_.now(), channel, what, data);
    }

  private:
    std::vector<InputRecorder*> recorders_;
    bool recording_ = false;  // !recorders_.empty()
    Clock& clock_;
    const Pacer& pacer_;
    Nanos last_ = 0;       // entry time of the latest input
    int waiting_ = 0;      // inputs scheduled and not yet in
    Nanos lastStep_ = -1;  // virtual time of the last step heard
};

}  // namespace pc
