#include "platform/host/live_audio.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/host/sdl_thread.h"

namespace pc::host {

namespace {
// How far the callback's position may drift from the wall clock before it is set anew.
constexpr Nanos RESYNC = 10 * MSEC;
}  // namespace

LiveAudio::LiveAudio(const Pacer& pacer, int rate) : pacer_(pacer), rate_(rate) {}

LiveAudio::~LiveAudio() {
    if (device_) {
        const SDL_AudioDeviceID d = device_;
        sdl::runSync([d] { SDL_CloseAudioDevice(d); });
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
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!device_) {
            error = SDL_GetError();
            return;
        }
        SDL_PauseAudioDevice(device_, 0);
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
    const Nanos due = pacer_.virtualAt(Pacer::WallClock::now()) - LATENCY;
    const int64_t dueSample = due * rate_ / SEC;
    int64_t pos = playPos_.load(std::memory_order_relaxed);
    const int64_t drift = rate_ * RESYNC / SEC;
    // Away from the wall clock (the first call, a stalled callback, or the mapping moved when
    // the machine gave up lost time): go on from what is due now. A sample played once is
    // never played again.
    if (pos < 0 || dueSample - pos > drift || pos - dueSample > drift) pos = dueSample;
    const int64_t written = writtenUpTo_.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i, ++pos) {
        const bool there =
            pos < written && pos >= written - static_cast<int64_t>(RING) && pos > playedUpTo_;
        if (there) {
            out[i] =
                ring_[static_cast<std::size_t>(pos) & (RING - 1)].load(std::memory_order_relaxed);
            playedUpTo_ = pos;
        } else {
            out[i] = 0;
            missed_.fetch_add(1, std::memory_order_relaxed);
        }
    }
    playPos_.store(pos, std::memory_order_relaxed);
}

}  // namespace pc::host
