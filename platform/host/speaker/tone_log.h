// The speaker's tone log: one line per tone the speaker sounds,
//   START_MS DURATION_MS FREQUENCY_HZ
// in virtual time (ms to 0.1, Hz to 0.01). A change of frequency or silence ends a line. A
// tone restarted with the same frequency within MERGE_GAP (the timer is reprogrammed for each
// entry of a sound queue: the control word and the two count bytes take a few microseconds)
// goes on in the same line, so back-to-back notes of one pitch make one line.
//
// Each line is written to the file the moment its tone is known to have ended (a new pitch,
// or MERGE_GAP of silence: settle()), unbuffered, so `tail -f` follows a run. Should the
// program end by a signal, the signal clean-up (signal_cleanup.h) writes the tone sounding
// then with its length up to the machine's time at the signal.
#pragma once

#include <string>

#include "platform/devices/system_port.h"

namespace pc {
class Clock;
}

namespace pc::host {

class ToneLog {
  public:
    static constexpr Nanos MERGE_GAP = 100 * USEC;

    ToneLog() = default;
    ~ToneLog();
    ToneLog(const ToneLog&) = delete;
    ToneLog& operator=(const ToneLog&) = delete;

    // Creates (or truncates) `path`. False with the reason in `error`.
    bool open(const std::string& path, std::string& error);
    // Writes to the descriptor `fd` (not closed by the log).
    void attach(int fd);
    // The clock whose time the signal clean-up gives the tone sounding at a signal; without
    // one it ends at the last change the log saw.
    void watchClock(const Clock* clock);
    void change(const SpeakerChange& c);
    // The time from which settle() writes the line of a stopped tone (it can no longer go
    // on), or NEVER when no line waits for that.
    Nanos settlesAt() const;
    // Writes the line of a tone that stopped more than MERGE_GAP before `now`.
    void settle(Nanos now);
    // Ends the tone sounding at `now` and closes the file.
    void close(Nanos now);

  private:
    void endLine();
    void publish();

    int fd_ = -1;
    bool owned_ = false;
    bool open_ = false;     // a line is being sounded or may still go on
    bool stopped_ = false;  // its tone has stopped at `end_` (may resume within MERGE_GAP)
    uint32_t period_ = 0;
    Nanos start_ = 0;
    Nanos end_ = 0;
};

}  // namespace pc::host
