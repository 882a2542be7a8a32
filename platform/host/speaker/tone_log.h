// The speaker's tone log: one line per tone the speaker sounds,
//   START_MS DURATION_MS FREQUENCY_HZ
// in virtual time (ms to 0.1, Hz to 0.01). A change of frequency or silence ends a line. A
// tone restarted with the same frequency within MERGE_GAP (the timer is reprogrammed for each
// entry of a sound queue: the control word and the two count bytes take a few microseconds)
// goes on in the same line, so back-to-back notes of one pitch make one line.
#pragma once

#include <cstdio>
#include <string>

#include "platform/devices/system_port.h"

namespace pc::host {

class ToneLog {
  public:
    static constexpr Nanos MERGE_GAP = 100 * USEC;

    ToneLog() = default;
    ~ToneLog();
    ToneLog(const ToneLog&) = delete;
    ToneLog& operator=(const ToneLog&) = delete;

    bool open(const std::string& path, std::string& error);
    // Writes to `file` (not closed by the log).
    void attach(std::FILE* file) { file_ = file; }
    void change(const SpeakerChange& c);
    // Ends the tone sounding at `now` and closes the file.
    void close(Nanos now);

  private:
    void endLine();

    std::FILE* file_ = nullptr;
    bool owned_ = false;
    bool open_ = false;     // a line is being sounded or may still go on
    bool stopped_ = false;  // its tone has stopped at `end_` (may resume within MERGE_GAP)
    uint32_t period_ = 0;
    Nanos start_ = 0;
    Nanos end_ = 0;
};

}  // namespace pc::host
