#include "platform/host/speaker/live_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/host/sdl/owner_thread.h"

namespace pc::host {

namespace {
// The callback's position is set anew when it is this far from the wall clock.
constexpr double RESYNC_SECONDS = 0.05;
// An error of the position is taken back over this long; the error is smoothed first, so
// that the callback's own jitter does not wobble the pitch.
constexpr double CORRECTION_SECONDS = 0.5;
constexpr double ERROR_SMOOTHING = 0.1;
constexpr double MAX_RATE_CHANGE = 0.1;
// The device's rate is measured from this long after its first call, over at least
// MEASURE_AFTER.
constexpr double SETTLE_SECONDS = 0.25;
constexpr double MEASURE_AFTER = 0.5;
}  // namespace

LiveAudio::LiveAudio(const Pacer& pacer, int rate)
    : pacer_(pacer), rate_(rate), deviceRate_(static_cast<double>(rate)) {}

LiveAudio::~LiveAudio() {
    if (device_) {
        const SDL_AudioDeviceID d = device_;
        sdl::runSync([d] { sdl::library().SDL_CloseAudioDevice(d); });
    }
}

namespace {

// Some audio back ends (ALSA's library) print their own complaints on standard error while
// SDL looks for a device; the user gets one warning of ours instead.
class QuietStderr {
  public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
        if (null >= 0) ::close(null);
    }
    ~QuietStderr() {
        if (saved_ < 0) return;
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int saved_ = -1;
};

}  // namespace

bool LiveAudio::open(std::string& error) {
    QuietStderr quiet;
    if (!sdl::start(SDL_INIT_AUDIO, error)) return false;
    sdl::runSync([&] {
        SDL_AudioSpec want{};
        want.freq = rate_;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = DEVICE_SAMPLES;
        want.callback = &LiveAudio::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = sdl::library().SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) {
            error = sdl::library().SDL_GetError();
            return;
        }
        sdl::library().SDL_PauseAudioDevice(device_, 0);
    });
    return device_ != 0;
}

void LiveAudio::push(int64_t first, const int16_t* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        ring_[static_cast<std::size_t>(first + static_cast<int64_t>(i)) & (RING - 1)].store(
            samples[i], std::memory_order_relaxed);
    }
    writtenUpTo_.store(first + static_cast<int64_t>(count), std::memory_order_release);
}

void LiveAudio::callback(void* self, Uint8* stream, int len) {
    static_cast<LiveAudio*>(self)->fill(reinterpret_cast<int16_t*>(stream),
                                        len / static_cast<int>(sizeof(int16_t)));
}

void LiveAudio::fill(int16_t* out, int count) {
    const Pacer::WallTime now = Pacer::WallClock::now();
    const double due = static_cast<double>(pacer_.virtualAt(now) - LATENCY) * rate_ / SEC;
    if (!started_) {
        started_ = true;
        anchor_ = now;
        readPos_ = due;
    }
    // The device's rate, measured from the first call after its start-up (when devices fill
    // their buffers in a burst) on.
    const double elapsed = std::chrono::duration<double>(now - anchor_).count();
    if (!measuring_ && elapsed >= SETTLE_SECONDS) {
        measuring_ = true;
        anchor_ = now;
        consumed_ = 0;
    } else if (measuring_ && elapsed >= MEASURE_AFTER) {
        deviceRate_.store(static_cast<double>(consumed_) / elapsed, std::memory_order_relaxed);
        if (!measured_) {
            // The first measure: place the position once more, so that what the nominal rate
            // ran up meanwhile is not taken back by bending the pitch.
            measured_ = true;
            readPos_ = due;
            error_ = 0;
        }
    }
    if (measuring_) consumed_ += static_cast<uint64_t>(count);

    const double error = readPos_ - due;  // samples ahead of the wall clock
    if (rebased_.exchange(false, std::memory_order_acq_rel) ||
        std::abs(error) > rate_ * RESYNC_SECONDS) {
        readPos_ = due;
        error_ = 0;
        resyncs_.fetch_add(1, std::memory_order_relaxed);
    } else {
        // Smoothed over about ten calls: the calls' own timing jitters.
        error_ += (error - error_) * ERROR_SMOOTHING;
    }
    const double step = std::clamp(rate_ / deviceRate_.load(std::memory_order_relaxed) *
                                       (1 - error_ / (rate_ * CORRECTION_SECONDS)),
                                   1 - MAX_RATE_CHANGE, 1 + MAX_RATE_CHANGE);

    const int64_t written = writtenUpTo_.load(std::memory_order_acquire);
    const int64_t oldest = written - static_cast<int64_t>(RING) + 1;
    for (int i = 0; i < count; ++i, readPos_ += step) {
        const auto at = static_cast<int64_t>(std::floor(readPos_));
        // Not rendered yet, overwritten already, or played before a jump back: silence.
        if (at < oldest || at + 1 >= written || at < playedUpTo_ - 1) {
            out[i] = 0;
            missed_.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        const double f = readPos_ - static_cast<double>(at);
        const double a =
            ring_[static_cast<std::size_t>(at) & (RING - 1)].load(std::memory_order_relaxed);
        const double b =
            ring_[static_cast<std::size_t>(at + 1) & (RING - 1)].load(std::memory_order_relaxed);
        out[i] = static_cast<int16_t>(std::lround(a + (b - a) * f));
        playedUpTo_ = std::max(playedUpTo_, at);
    }
    playPos_.store(static_cast<int64_t>(readPos_), std::memory_order_relaxed);
}

}  // namespace pc::host
