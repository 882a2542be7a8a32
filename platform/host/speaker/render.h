// Turns the speaker stream (platform/devices/system_port.h) into 16-bit PCM at 48 kHz.
//
// The cone's input is a sequence of steps between two levels. Each step is placed at its
// exact time as a band-limited step: a Kaiser-windowed sinc (cut-off 22 kHz, stop band from
// 24 kHz, about 80 dB down) integrated into a step, read from a table of 512 phases a sample
// and interpolated linearly between its two nearest phases, so that an edge's place is not
// rounded to a phase (rounding would leave a timing noise at -67 dB for a 3 kHz tone, and
// spurs for a tone whose edges fall on a repeating pattern of phases). So a square wave of
// 3 kHz keeps only its harmonics below the Nyquist frequency and none of the rough alias tones
// that sampling the level would give. The edges of a running tone are worked out here from the
// period the stream carries, never by sampling the port.
//
// The renderer works on the input's differences (each step's band-limited impulse, table
// entries of one phase side by side), which feed a one-pole high-pass at 10 Hz directly: it
// removes the DC that the speaker's rest level would leave, and a held level needs no work.
// Optionally a small-speaker filter (a second-order high-pass at 300 Hz and low-pass at 5 kHz,
// the band a PC's small cone gives) colours the sound.
//
// Samples go to the sink as they become final, in blocks of at most BLOCK: the memory is the
// same whether the speaker was silent for a second or for a day.
//
// Timing: sample n stands for virtual time n / 48000 s. A step spreads over KERNEL_HALF samples
// either side, so render() can finish samples only KERNEL_HALF samples behind the time it is
// given; finish() flushes the rest at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/devices/system_port.h"
#include "platform/machine/clock.h"

namespace pc::host {

class SpeakerRenderer {
  public:
    static constexpr int RATE = 48000;
    static constexpr int KERNEL_HALF = 32;      // samples either side of a step
    static constexpr double AMPLITUDE = 0.45;   // full scale of one step, before filters
    static constexpr std::size_t BLOCK = 4096;  // the most samples the sink gets at once
    enum class Filter { Flat, SmallSpeaker };
    // Where the samples go: `count` samples from index `first` on, in order, each index once.
    using Sink = std::function<void(int64_t first, const int16_t* samples, std::size_t count)>;

    explicit SpeakerRenderer(Sink sink, Filter filter = Filter::Flat);

    // The next change of the stream (in time order).
    void change(const SpeakerChange& c);
    // Hands the sink every sample that is final once the stream is known up to `upTo`.
    void render(Nanos upTo);
    // Hands the sink the samples still open, up to `upTo` plus the tail of the last step.
    void finish(Nanos upTo);
    // While not busy(): moves on to `upTo` without producing the silent samples between (an
    // output that plays silence for what it is not given, or has no room left).
    void skip(Nanos upTo);

    // Index of the next sample the sink gets.
    int64_t nextSample() const { return emitted_; }
    // True while the output is not settled silence: a tone runs or a step's tail is decaying.
    bool busy() const;

    // The sample that stands for virtual time t (exact: 48000 / 10^9 is 6 / 125000).
    static constexpr int64_t sampleAt(Nanos t) { return t / 125000 * 6 + t % 125000 * 6 / 125000; }

  private:
    void edgesUntil(Nanos t);  // places the running tone's edges before t
    void step(Nanos t, bool level);
    void emit(int64_t upToSample);  // hands the samples below upToSample to the sink
    void emitBlock(std::size_t n);
    bool settled() const;

    Sink sink_;
    Filter filter_;
    SpeakerChange cur_{};  // the stream as last changed
    bool level_ = false;   // the input level reached by the edges placed so far
    // The input's differences for samples from emitted_ on; zero from reach_ on.
    std::vector<float> diff_;
    int64_t emitted_ = 0;       // sample index of diff_[0]
    int64_t reach_ = 0;         // one past the last sample a placed step reaches
    std::vector<double> y_;     // a block of filtered samples
    std::vector<int16_t> out_;  // the same block as PCM
    // Filter state: the DC blocker's last output, the small speaker's two sections.
    double dc_ = 0;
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

// The renderer's inner loop, for the test that holds its two forms to the same samples: the
// DC blocker over `n` input differences from the output `prev` on, each output to 16-bit PCM;
// returns the last output. dcBlockToPcm() uses the processor's widest registers (AVX2 where
// there is one), dcBlockToPcmPlain() none of that; both give the same samples to the bit.
double dcBlockToPcm(const float* d, int16_t* pcm, std::size_t n, double prev);
double dcBlockToPcmPlain(const float* d, int16_t* pcm, std::size_t n, double prev);

}  // namespace pc::host
