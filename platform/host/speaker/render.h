// Turns the speaker stream (platform/devices/system_port.h) into 16-bit PCM at 48 kHz.
//
// The cone's input is a sequence of steps between two levels. Each step is placed at its
// exact time as a band-limited step: a Kaiser-windowed sinc (cut-off 22 kHz, stop band from
// 24 kHz, about 80 dB down) integrated into a step and read from a table at 1/512-sample
// resolution. So a square wave of 3 kHz keeps only its harmonics below the Nyquist frequency
// and none of the rough alias tones that sampling the level would give. The edges of a running
// tone are worked out here from the period the stream carries, never by sampling the port.
//
// After the steps: a one-pole high-pass at 10 Hz removes the DC that the speaker's rest level
// would leave, and optionally a small-speaker filter (a second-order high-pass at 300 Hz and
// low-pass at 5 kHz, the band a PC's small cone gives) colours the sound.
//
// Timing: sample n stands for virtual time n / 48000 s. A step spreads over KERNEL_HALF samples
// either side, so render() can finish samples only KERNEL_HALF samples behind the time it is
// given; finish() flushes the rest at the end.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/devices/system_port.h"
#include "platform/machine/clock.h"

namespace pc::host {

class SpeakerRenderer {
  public:
    static constexpr int RATE = 48000;
    static constexpr int KERNEL_HALF = 32;     // samples either side of a step
    static constexpr double AMPLITUDE = 0.45;  // full scale of one step, before filters
    enum class Filter { Flat, SmallSpeaker };

    explicit SpeakerRenderer(Filter filter = Filter::Flat);

    // The next change of the stream (in time order).
    void change(const SpeakerChange& c);
    // Appends every sample that is final once the stream is known up to `upTo`.
    void render(Nanos upTo, std::vector<int16_t>& out);
    // Appends the samples still open, up to `upTo` plus the tail of the last step.
    void finish(Nanos upTo, std::vector<int16_t>& out);
    // While not busy(): moves on to `upTo` without producing the silent samples between (a
    // live output plays silence for them anyway).
    void skip(Nanos upTo);

    // Index of the next sample render() appends.
    int64_t nextSample() const { return emitted_; }
    // True while the output is not settled silence: a tone runs or a step's tail is decaying.
    bool busy() const;

    static int64_t sampleAt(Nanos t) {
        return static_cast<int64_t>((static_cast<__int128>(t) * RATE) / SEC);
    }

  private:
    void edgesUntil(Nanos t);  // generates the running tone's edges before t
    void step(Nanos t, bool level);
    void fillLevel(int64_t upToSample);  // naive level into the buffer up to (excluding)
    void emit(int64_t upToSample);
    void take(std::vector<int16_t>& out);
    double filtered(double x);

    Filter filter_;
    SpeakerChange cur_{};  // the stream as last changed
    bool level_ = false;   // the input level reached by the edges placed so far
    // Samples from emitted_ on: level plus the band-limited corrections of the steps.
    std::deque<double> acc_;
    std::vector<int16_t> out_;  // samples emitted, not yet taken
    int64_t emitted_ = 0;       // sample index of acc_.front()
    int64_t filled_ = 0;        // samples below this have their level in acc_
    Nanos lastStep_ = 0;
    // Filter state.
    double hpX_ = 0, hpY_ = 0;
    struct Biquad {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
        double run(double x) {
            const double y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };
    Biquad low_, high_;
    double lastOut_ = 0;
};

}  // namespace pc::host
