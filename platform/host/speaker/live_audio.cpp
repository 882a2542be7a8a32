#include "platform/host/speaker/live_audio.h"

#include <fcntl.h>
#include <samplerate.h>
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
// that the callback's own jitter does not wobble it.
constexpr double CORRECTION_SECONDS = 0.5;
constexpr double ERROR_SMOOTHING = 0.1;
// While sound plays, the rate at which the ring is read changes by at most this much a second
// (relative): a pitch that slid by 0.1 % over a second would blur the harmonics near 20 kHz
// into noise 25 dB down, and a callback's timing jitters by milliseconds on a busy host. In
// silence it takes the rate wanted at once.
constexpr double SLEW_PER_SECOND = 2e-4;
constexpr double MAX_RATE_CHANGE = 0.1;
// The device's rate is measured from this long after its first call, over at least
// MEASURE_AFTER.
constexpr double SETTLE_SECONDS = 0.25;
constexpr double MEASURE_AFTER = 0.5;
// Silent samples after the last sound after which the converter holds only silence (more than
// its filter's reach either side).
constexpr int64_t QUIET_FLUSH = 1024;
// How late a sound that begins after silence may start (see fill()): the longest the paced
// machine trails the wall clock while nothing sounds.
constexpr Nanos LATE_START = Pacer::IDLE_QUANTUM;
// How often the owner looks whether the device's first measure is done (it rests after).
constexpr auto MEASURE_CHECK =
    std::chrono::milliseconds(static_cast<int>((SETTLE_SECONDS + MEASURE_AFTER) * 1000) + 100);
// libsamplerate's middle converter: a sinc of about 97 dB stop band, and a pass band to 90 %
// of the Nyquist frequency, so the highest harmonics fade rather than fold back.
constexpr int CONVERTER = SRC_SINC_FASTEST;

// How many input samples the converter needs beyond those its output stands for (it keeps
// its output in step with its input, and holds an output back until it has these), measured
// once: at an even ratio it gives this many fewer samples than it takes.
int converterLookahead() {
    static const int lookahead = [] {
        int err = 0;
        SRC_STATE* s = src_new(CONVERTER, 1, &err);
        if (!s) return 0;
        constexpr int N = 1024;
        std::vector<float> in(N, 0.0f), out(N, 0.0f);
        SRC_DATA d{};
        d.data_in = in.data();
        d.input_frames = N;
        d.data_out = out.data();
        d.output_frames = N;
        d.src_ratio = 1.0;
        src_process(s, &d);
        src_delete(s);
        return static_cast<int>(std::max(0L, d.input_frames_used - d.output_frames_gen));
    }();
    return lookahead;
}
}  // namespace

LiveAudio::LiveAudio(const Pacer& pacer, int rate)
    : pacer_(pacer), rate_(rate), deviceRate_(static_cast<double>(rate)) {}

LiveAudio::~LiveAudio() {
    close();
}

void LiveAudio::close() {
    if (!src_) return;
    // After what want() posted (the owner runs its work in order).
    sdl::runSync([this] {
        if (measureTimer_) sdl::cancelTimer(measureTimer_);
        measureTimer_ = 0;
        closeDevice();
    });
    src_delete(src_);
    src_ = nullptr;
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
    {
        QuietStderr quiet;  // SDL looks for its audio drivers here
        if (!sdl::start(SDL_INIT_AUDIO, error)) return false;
    }
    int err = 0;
    src_ = src_new(CONVERTER, 1, &err);
    if (!src_) {
        error = src_strerror(err);
        return false;
    }
    lookahead_ = converterLookahead();
    in_.resize(4 * DEVICE_SAMPLES);
    outF_.resize(4 * DEVICE_SAMPLES);
    spec_.freq = rate_;
    spec_.format = AUDIO_S16SYS;
    spec_.channels = 1;
    spec_.samples = DEVICE_SAMPLES;
    spec_.callback = &LiveAudio::callback;
    spec_.userdata = this;
    bool ok = false;
    sdl::runSync([&] {
        ok = openDevice(error);
        if (ok) reconcile();  // the timer that lets it rest once measured
    });
    if (!ok) {
        src_delete(src_);
        src_ = nullptr;
    }
    return ok;
}

std::string LiveAudio::reopenError() const {
    std::lock_guard lock(errorMutex_);
    return reopenError_;
}

void LiveAudio::want(bool on, int64_t from) {
    if (!src_) return;
    if (on) wakeFrom_.store(from, std::memory_order_relaxed);
    wanted_.store(on, std::memory_order_release);
    sdl::post([this] { reconcile(); });
}

void LiveAudio::reconcile() {
    const bool need =
        wanted_.load(std::memory_order_acquire) || !measured_.load(std::memory_order_acquire);
    if (need && !device_) {
        std::string error;
        if (!openDevice(error)) {
            std::lock_guard lock(errorMutex_);
            reopenError_ = error;
        }
    } else if (!need && device_) {
        closeDevice();
    }
    // Until the first measure is done the device stays open; then it rests unless wanted.
    if (device_ && !measured_.load(std::memory_order_acquire) && !measureTimer_) {
        measureTimer_ = sdl::runAt(Pacer::WallClock::now() + MEASURE_CHECK, [this] {
            measureTimer_ = 0;
            reconcile();
        });
    }
}

bool LiveAudio::openDevice(std::string& error) {
    // A fresh callback thread: placed anew at its first call, its rate measured from its own
    // start-up on (what earlier openings measured is kept).
    started_ = false;
    measuring_ = false;
    segSamples_ = segSeconds_ = 0;
    SDL_AudioSpec want = spec_;
    SDL_AudioSpec have{};
    {
        QuietStderr quiet;
        // At the device's own rate: the converter here is better than SDL's.
        device_ = sdl::library().SDL_OpenAudioDevice(nullptr, 0, &want, &have,
                                                     SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    }
    if (!device_) {
        error = sdl::library().SDL_GetError();
        resting_.store(true, std::memory_order_release);
        return false;
    }
    if (have.freq != deviceFreq_) {
        // Another rate than before (another device): what was measured does not hold.
        deviceFreq_ = have.freq;
        deviceRate_.store(have.freq, std::memory_order_relaxed);
        priorSamples_ = priorSeconds_ = 0;
        step_ = 0;
    }
    opens_.fetch_add(1, std::memory_order_relaxed);
    resting_.store(false, std::memory_order_release);
    sdl::library().SDL_PauseAudioDevice(device_, 0);
    return true;
}

void LiveAudio::closeDevice() {
    if (!device_) return;
    sdl::library().SDL_CloseAudioDevice(device_);  // the callback thread has ended
    device_ = 0;
    priorSamples_ += segSamples_;
    priorSeconds_ += segSeconds_;
    resting_.store(true, std::memory_order_release);
}

void LiveAudio::push(int64_t first, const int16_t* samples, std::size_t count) {
    // What the renderer skipped is silence, not what the ring held from before.
    const int64_t written = writtenUpTo_.load(std::memory_order_relaxed);
    for (int64_t i = std::max(written, first - static_cast<int64_t>(RING)); i < first; ++i) {
        ring_[static_cast<std::size_t>(i) & (RING - 1)].store(0, std::memory_order_relaxed);
    }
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

bool LiveAudio::gather(int64_t from, std::size_t n, int64_t written) {
    if (in_.size() < n) in_.resize(n);
    const int64_t oldest = written - static_cast<int64_t>(RING) + 1;
    bool sound = false;
    for (std::size_t i = 0; i < n; ++i) {
        const int64_t at = from + static_cast<int64_t>(i);
        // Not rendered yet, overwritten already, or handed on before a jump back: silence.
        if (at < oldest || at >= written || at < fedUpTo_) {
            in_[i] = 0;
            continue;
        }
        const int16_t v =
            ring_[static_cast<std::size_t>(at) & (RING - 1)].load(std::memory_order_relaxed);
        in_[i] = static_cast<float>(v) / 32768;
        sound |= v != 0;
    }
    return sound;
}

void LiveAudio::fill(int16_t* out, int count) {
    const Pacer::WallTime now = Pacer::WallClock::now();
    const double due = static_cast<double>(pacer_.virtualAt(now) - LATENCY) * rate_ / SEC;
    // The converter starts afresh at the ring sample due next; what came before counts as
    // silence (it was: the converter rests only then).
    auto restart = [&] {
        src_reset(src_);
        readPos_ = std::floor(readPos_);
        inPos_ = static_cast<int64_t>(readPos_);
        quietFed_ = 0;
        running_ = true;
    };
    auto place = [&] {
        readPos_ = due;
        late_ = 0;
        error_ = 0;
        running_ = false;
    };
    if (!started_) {
        started_ = true;
        anchor_ = now;
        place();
    }
    // The device's rate, measured from the first call after its start-up (when devices fill
    // their buffers in a burst) on, over this opening and the earlier ones.
    const double elapsed = std::chrono::duration<double>(now - anchor_).count();
    if (!measuring_ && elapsed >= SETTLE_SECONDS) {
        measuring_ = true;
        anchor_ = now;
        consumed_ = 0;
    } else if (measuring_) {
        segSamples_ = static_cast<double>(consumed_);
        segSeconds_ = elapsed;
        const double seconds = priorSeconds_ + segSeconds_;
        if (seconds >= MEASURE_AFTER) {
            deviceRate_.store((priorSamples_ + segSamples_) / seconds, std::memory_order_relaxed);
            if (!measured_.load(std::memory_order_relaxed)) {
                // The first measure: place the position once more, so that what the nominal
                // rate ran up meanwhile is not taken back by bending the pitch.
                measured_.store(true, std::memory_order_release);
                place();
                step_ = 0;
            }
        }
    }
    if (measuring_) consumed_ += static_cast<uint64_t>(count);

    // Ring samples ahead of the wall clock (the due place, or as late as a sound began).
    const double error = readPos_ - (due - late_);
    if (rebased_.exchange(false, std::memory_order_acq_rel) ||
        std::abs(error) > rate_ * RESYNC_SECONDS) {
        place();
        resyncs_.fetch_add(1, std::memory_order_relaxed);
    } else {
        // Smoothed over about ten calls: the calls' own timing jitters.
        error_ += (error - error_) * ERROR_SMOOTHING;
    }
    // Ring samples per device sample.
    const double target = std::clamp(rate_ / deviceRate_.load(std::memory_order_relaxed) *
                                         (1 - error_ / (rate_ * CORRECTION_SECONDS)),
                                     1 - MAX_RATE_CHANGE, 1 + MAX_RATE_CHANGE);
    if (step_ == 0 || !running_) {
        step_ = target;
    } else {
        const double most = step_ * SLEW_PER_SECOND * count / deviceFreq_;
        step_ += std::clamp(target - step_, -most, most);
    }
    const double step = step_;
    const int64_t written = writtenUpTo_.load(std::memory_order_acquire);
    const double span = count * step;

    // While the converter holds only silence, and only silence is due for this call and
    // within the converter's reach of it either side, it rests and the device gets silence.
    if (!running_ || quietFed_ >= QUIET_FLUSH) {
        if (!running_) {
            // Resting, the position is placed freely: back to the due place.
            readPos_ = due;
            late_ = 0;
            // A sound that began while the machine trailed the wall clock by a long pacing
            // quantum (it sleeps long while nothing sounds), or while the device was being
            // opened after a rest, is already past due: it plays from its start, that much
            // late, until the next silence.
            const int64_t to = std::min(static_cast<int64_t>(std::floor(readPos_)), written);
            const int64_t back =
                std::min(to - LATE_START * rate_ / SEC, wakeFrom_.load(std::memory_order_relaxed));
            int64_t at =
                std::max({scanned_, fedUpTo_, back, written - static_cast<int64_t>(RING) + 1});
            for (; at < to; ++at) {
                if (ring_[static_cast<std::size_t>(at) & (RING - 1)].load(
                        std::memory_order_relaxed))
                    break;
            }
            scanned_ = std::max(scanned_, to);
            if (at < to) {
                late_ = readPos_ - static_cast<double>(at);
                readPos_ = static_cast<double>(at);
                restart();
            }
        }
        const auto from = static_cast<int64_t>(std::floor(readPos_)) - lookahead_;
        const auto n = static_cast<std::size_t>(std::ceil(span) + 2 * lookahead_ + 4);
        if (!gather(from, n, written)) {
            std::fill_n(out, count, int16_t{0});
            running_ = false;
            readPos_ += span;
            playPos_.store(static_cast<int64_t>(readPos_), std::memory_order_relaxed);
            return;
        }
        if (!running_) restart();
    }
    if (outF_.size() < static_cast<std::size_t>(count))
        outF_.resize(static_cast<std::size_t>(count));
    // The converter is offered only what this call's output needs (it would take more, ahead
    // of what the machine has rendered): up to its lookahead past the end of the span, then a
    // few samples at a time should that fall short.
    const auto needed = static_cast<int64_t>(std::ceil(readPos_ + span)) + lookahead_ + 1;
    int produced = 0;
    for (int round = 0; produced < count && round < 64; ++round) {
        const auto n = static_cast<std::size_t>(std::max<int64_t>(needed - inPos_, 4));
        gather(inPos_, n, written);
        SRC_DATA d{};
        d.data_in = in_.data();
        d.input_frames = static_cast<long>(n);
        d.data_out = outF_.data() + produced;
        d.output_frames = count - produced;
        d.src_ratio = 1 / step;
        if (src_process(src_, &d) != 0) break;
        // Silent samples at the end of what the converter took.
        long last = d.input_frames_used;
        while (last > 0 && in_[static_cast<std::size_t>(last - 1)] == 0) --last;
        quietFed_ = last > 0 ? d.input_frames_used - last : quietFed_ + d.input_frames_used;
        inPos_ += d.input_frames_used;
        fedUpTo_ = std::max(fedUpTo_, inPos_);
        produced += static_cast<int>(d.output_frames_gen);
    }
    std::fill(outF_.begin() + produced, outF_.begin() + count, 0.0f);
    for (int i = 0; i < count; ++i) {
        const float v =
            std::clamp(outF_[static_cast<std::size_t>(i)] * 32768.0f, -32768.0f, 32767.0f);
        out[i] = static_cast<int16_t>(std::lrint(v));
    }
    readPos_ += span;
    playPos_.store(static_cast<int64_t>(readPos_), std::memory_order_relaxed);
}

}  // namespace pc::host
