// Recording a session and replaying it (--record FILE, --replay FILE).
//
// The machine is deterministic in virtual time: what makes a session unrepeatable is only
// what comes in from the host. So a recording holds the machine's configuration, the BIOS
// clock the host handed out at power-on, and every host input with the virtual time at which
// it entered the machine (the input door, platform/machine/input_door.h), plus what the
// machine sent to its serial peers, so that a replay can check that it does the same.
//
// The format (a text file, one record a line, written at each step of the machine as the
// session goes, so a crash leaves a file that replays up to its last line, and a signal from
// outside ends it at the last step, with the signal in the end line):
//
//   pcsim-recording 1                     the format and its version
//   program wiroterm                      the program that was run
//   ticks 1234567                         the BIOS tick count at power-on (the host's time)
//   set com1 = pty                        the settings of --config and --set, in order
//   begin
//   0.250000000 keys key 1e61             virtual seconds, channel, what, data
//   1.000087000 com1 lines cts dsr dcd
//   1.000087000 com1 in 15 43
//   1.001000000 com1 out 06
//   12.000000000 end 0                    the program ended, with its exit status
//   12.000000000 end 143 signal 15        ... or a signal from outside ended it (at the
//                                         machine's last step), status 128 + its number
//   12.000000000 end 1 display-lost       ... or the display server went away
//
// Channels and what they carry:
//   keys  key CODE      a key as it leaves its source (terminal, window, script) for the
//                       keyboard: the BIOS key code in 4 hex digits (scan code high)
//         break         Ctrl-Break
//   comN  in HH ...     characters as they entered the line's queue (a modem's: each as it
//                       goes on the wire toward the UART): hex pairs, "HH/CC" with line
//                       conditions (serial/uart_plug.h)
//         lines NAMES   the modem inputs now on ("cts dsr ri dcd"), or "none"
//         out HH ...    characters the UART sent (consecutive ones on a line; the time is
//                       that of the first); checked on replay, never fed
//   stick.a, stick.b
//         state X Y B1 B2  a stick as a host joystick or a script set it (sticks/stick_script.h)
//   window close STATUS    the window closed a second time: the program ends at once (the
//                          recorder writes the end line after it)
// Unknown channels or words are an error for a reader of this version; a new kind of input
// comes with a new version number.
//
// Replay runs the recorded configuration headless, at full speed, with every host side that
// fed input replaced by the recording (nothing is opened on the host unless a --set given with
// --replay asks for it) and checks every character sent against the recording. The first
// difference is a divergence: the replay says at which virtual time and after which recorded
// input, and the program stops with status REPLAY_DIVERGED. A recording without its "end" line
// (cut short) replays up to its last input and stops there with status 0. One that a signal
// or the display's loss ended stops at the machine's step at its end time, with its status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine/input_door.h"
#include "platform/machine/machine.h"

namespace pc::host {

// The exit status of a replay that did not do what the recording did.
constexpr int REPLAY_DIVERGED = 3;

struct RecordedInput {
    Nanos at = 0;
    std::string channel;
    std::string what;
    std::string data;
    int line = 0;  // in the file, for messages
};

struct Recording {
    static constexpr int VERSION = 1;
    std::string program;
    std::optional<uint32_t> ticks;
    std::vector<std::pair<std::string, std::string>> settings;
    std::vector<RecordedInput> records;  // in the order written (by time)
    std::optional<Nanos> endAt;          // the "end" line, if the file has one
    int endStatus = 0;
    int endLine = 0;
    // Who ended the session: the program (with its exit status), a signal from outside
    // (endSignal), or the display server going away. The last two are not the program's end:
    // its replay stops at the recorded time with the recorded status.
    enum class EndCause { Program, Signal, DisplayLost };
    EndCause endCause = EndCause::Program;
    int endSignal = 0;
};

// Reads a recording. Returns an empty string or the message (with the line number).
std::string readRecording(const std::string& path, Recording& out);
std::string parseRecording(std::string_view text, Recording& out);

// Virtual time as a recording writes it: seconds with nine decimals.
std::string recordedTime(Nanos at);

// Writes a recording while the machine runs.
class SessionRecorder : public InputRecorder {
  public:
    // Opens `path` (created or emptied) and writes the header. `error` says why it could not.
    SessionRecorder(const std::string& path, const std::string& program,
                    const std::vector<std::pair<std::string, std::string>>& settings,
                    uint32_t ticks, std::string& error);
    ~SessionRecorder() override;
    SessionRecorder(const SessionRecorder&) = delete;
    SessionRecorder& operator=(const SessionRecorder&) = delete;

    void heard(Nanos at, std::string_view channel, std::string_view what,
               std::string_view data) override;
    // The machine's step: what was heard before it goes into the file.
    void stepped(Nanos at) override;
    // The program ended at `at` with `status`: the last line.
    void finish(Nanos at, int status);

  private:
    void append(std::string_view text);
    void writeFile(const char* data, std::size_t size);
    void writePending();
    void publish(Nanos at, std::size_t pendingBytes);
    void closeLine();
    void closeFile();

    int fd_ = -1;
    int64_t fileBytes_ = 0;   // written into the file
    std::size_t length_ = 0;  // text waiting for the next step
    Nanos stepAt_ = -1;
    // An "out" line being gathered (its characters so far are in the text).
    bool outOpen_ = false;
    std::string outChannel_;
    std::size_t outChars_ = 0;
};

// Feeds a recording into the machine and checks what the machine sends against it.
class SessionReplay : public InputRecorder {
  public:
    using Sink = std::function<void(const RecordedInput&)>;

    SessionReplay(Machine& machine, std::shared_ptr<const Recording> recording);
    ~SessionReplay() override;
    SessionReplay(const SessionReplay&) = delete;
    SessionReplay& operator=(const SessionReplay&) = delete;

    // The replay of this process's machine, null when none runs.
    static SessionReplay* running() { return running_; }

    const Recording& recording() const { return *recording_; }
    // A host side's stand-in takes the inputs of `channel` (before start()).
    void connect(const std::string& channel, Sink sink);
    // Checks that every recorded channel is taken, then feeds the records at their times.
    // Returns an empty string or the message.
    std::string start();

    void heard(Nanos at, std::string_view channel, std::string_view what,
               std::string_view data) override;
    // The program ended at `at` with `status`: returns the status the replay ends with
    // (REPLAY_DIVERGED when it did not end as the recording did), and says why on `report`.
    int finish(Nanos at, int status, std::FILE* report);
    bool diverged() const { return !divergence_.empty(); }
    // A recording that a signal or the display's loss ended stops at the step of its end.
    void stepped(Nanos at) override;

  private:
    static SessionReplay* running_;
    void feedNext();
    bool allSent() const;
    std::string sentTooLittle() const;
    void stopIfAllSent();
    void diverge(std::string what);
    std::string lastInput() const;

    Machine& machine_;
    std::shared_ptr<const Recording> recording_;
    std::map<std::string, Sink> sinks_;
    std::unique_ptr<ScriptKeys> keys_;
    std::size_t next_ = 0;     // the next record to feed
    std::size_t lastFed_ = 0;  // one past the last input fed (0: none yet)
    EventId due_;
    EventId stop_;
    // Characters the recording says each channel sent, with where they were recorded.
    struct Expected {
        std::vector<uint8_t> bytes;
        std::vector<std::size_t> record;  // per byte: its record's index
        std::size_t taken = 0;
    };
    std::map<std::string, Expected, std::less<>> expected_;
    std::string divergence_;
    bool inputsDone_ = false;         // every input has been fed
    bool ranOut_ = false;             // a recording cut short has been replayed as far as it goes
    std::optional<Nanos> stoppedAt_;  // where a session ended from outside was stopped
    // How long past its last record a recording cut short waits for the characters it says
    // were sent.
    static constexpr Nanos CUT_GRACE = 10 * SEC;
};

}  // namespace pc::host
