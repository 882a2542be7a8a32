#include "platform/host/speaker/tone_log.h"

#include <cerrno>
#include <cstring>

namespace pc::host {

ToneLog::~ToneLog() {
    close(end_);
}

bool ToneLog::open(const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) {
        error = std::strerror(errno);
        return false;
    }
    file_ = f;
    owned_ = true;
    return true;
}

void ToneLog::endLine() {
    if (open_ && file_) {
        const double startMs = static_cast<double>(start_) / MSEC;
        const double durationMs = static_cast<double>(end_ - start_) / MSEC;
        std::fprintf(file_, "%.1f %.1f %.2f\n", startMs, durationMs,
                     static_cast<double>(PIT_HZ) / period_);
    }
    open_ = false;
    stopped_ = false;
}

void ToneLog::change(const SpeakerChange& c) {
    if (open_ && stopped_ && c.time - end_ > MERGE_GAP) endLine();
    if (c.oscillating) {
        if (open_ && c.period == period_) {
            stopped_ = false;  // the same tone goes on (restarted or not)
            return;
        }
        if (open_) {
            end_ = c.time;
            endLine();
        }
        open_ = true;
        stopped_ = false;
        period_ = c.period;
        start_ = c.time;
        return;
    }
    if (open_ && !stopped_) {
        stopped_ = true;
        end_ = c.time;
    }
}

void ToneLog::close(Nanos now) {
    if (open_ && !stopped_) end_ = now;
    endLine();
    if (file_) std::fflush(file_);
    if (owned_ && file_) std::fclose(file_);
    file_ = nullptr;
    owned_ = false;
}

}  // namespace pc::host
