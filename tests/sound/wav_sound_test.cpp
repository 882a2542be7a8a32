// What the library sounds like: WAV files rendered from real runs in virtual time, measured
// with an FFT, and the tone log of the same runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>

#include "platform/host/speaker/render.h"
#include "platform/pc.h"
#include "tests/sound/wav_analysis.h"
#include "tests/support/speaker_setup.h"

namespace pc::test {
namespace {

constexpr double TICK3_MS = 65536.0 * 1000 / 1193182;  // 54.925 ms
constexpr double STEP = 0.1;

class WavSound : public SpeakerSetupTest {
  protected:
    Wav render(const std::function<void()>& play, Nanos length) {
        build({{"speaker", "wav:" + path("out.wav")}, {"speaker.log", path("tones.log")}});
        EXPECT_EQ(SndOpen(1023, 3), SND_OK);
        play();
        machine().idleFor(length);
        finish();
        Wav w = readWav(path("out.wav"));
        EXPECT_TRUE(w.ok) << w.problem;
        EXPECT_EQ(w.rate, 48000);
        return w;
    }
};

TEST_F(WavSound, ConcertASoundsAt440Point1HzFor18Ticks) {
    const Wav w = render([] { SndTone(440, 18); }, 1500 * MSEC);
    const Span s = stepSpan(w.samples, STEP);
    ASSERT_TRUE(s.found);
    const double ms = (s.last - s.first) * 1000.0 / w.rate;
    EXPECT_NEAR(ms, 18 * TICK3_MS, 1.0);  // 988.7 ms
    const double f = peakFrequency(w.samples, w.rate, s.first + 2400, s.last - 2400, 300, 600);
    EXPECT_NEAR(f, 1193182.0 / 2711, 0.2);  // 440.13 Hz
    // The log tells the same.
    double start = 0, duration = 0, hz = 0;
    ASSERT_EQ(std::sscanf(slurp(path("tones.log")).c_str(), "%lf %lf %lf", &start, &duration, &hz),
              3);
    EXPECT_NEAR(duration, 18 * TICK3_MS, 0.1);
    EXPECT_NEAR(hz, 440.13, 0.005);
    EXPECT_NEAR(start, s.first * 1000.0 / w.rate, 0.1);
}

TEST_F(WavSound, SlideStepsLandOnTheirFrequenciesForOneTickEach) {
    const Wav w = render([] { SndSlide(1000, 250, 6, 1); }, 600 * MSEC);
    const Span s = stepSpan(w.samples, STEP);
    ASSERT_TRUE(s.found);
    const double tick = TICK3_MS * w.rate / 1000;  // samples
    for (int i = 0; i < 6; ++i) {
        const auto from = static_cast<std::size_t>(s.first + (i + 0.1) * tick);
        const auto to = static_cast<std::size_t>(s.first + (i + 0.9) * tick);
        const double expect = 1193182.0 / (1193182 / (1000 + 250 * i));
        EXPECT_NEAR(peakFrequency(w.samples, w.rate, from, to, 500, 3000), expect, 2.0) << i;
    }
    EXPECT_NEAR((s.last - s.first) * 1000.0 / w.rate, 6 * TICK3_MS, 1.0);
    // One line per step, one tick each.
    std::istringstream log(slurp(path("tones.log")));
    double start, duration, hz;
    int lines = 0;
    while (log >> start >> duration >> hz) {
        EXPECT_NEAR(duration, TICK3_MS, 0.1) << lines;
        EXPECT_NEAR(hz, 1193182.0 / (1193182 / (1000 + 250 * lines)), 0.01) << lines;
        ++lines;
    }
    EXPECT_EQ(lines, 6);
}

TEST_F(WavSound, BackToBackNotesOfOnePitchMakeOneLogLine) {
    render(
        [] {
            SndTone(440, 2);
            SndTone(440, 3);
            SndTone(1000, 1);
        },
        SEC);
    std::istringstream log(slurp(path("tones.log")));
    double start, duration, hz;
    ASSERT_TRUE(log >> start >> duration >> hz);
    EXPECT_NEAR(duration, 5 * TICK3_MS, 0.1);
    ASSERT_TRUE(log >> start >> duration >> hz);
    EXPECT_NEAR(duration, TICK3_MS, 0.1);
    EXPECT_NEAR(hz, 1000.15, 0.01);
    EXPECT_FALSE(log >> start);
}

// The same analysis of a square wave sampled at each sample's time (no band limit): what a
// point-sampling renderer would give.
double pointSampledOffHarmonicDb(uint32_t period, int rate, std::size_t n) {
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto counts = static_cast<int64_t>(static_cast<double>(i) * 1193182 / rate);
        x[i] = (counts % period) < (period + 1) / 2 ? 0.45 : -0.45;
    }
    return offHarmonicDb(x, rate, 0, n, 1193182.0 / period);
}

struct PurityCase {
    uint16_t hz;
    uint32_t divisor;
};

class Purity : public WavSound, public ::testing::WithParamInterface<PurityCase> {};

// Edges placed exactly (between the table's phases) leave the 16-bit floor, about -85 dB: a
// table read at its nearest phase would leave a timing noise at -75 dB (440 Hz) and -67 dB
// (3 kHz).
TEST_P(Purity, EnergyOffTheHarmonicsIsDownAtTheSixteenBitFloor) {
    const PurityCase c = GetParam();
    const Wav w = render([&] { SndTone(c.hz, 18); }, 1500 * MSEC);
    const Span s = stepSpan(w.samples, STEP);
    ASSERT_TRUE(s.found);
    const std::size_t from = s.first + 9600, to = s.first + 9600 + 28800;  // 0.2 s to 0.8 s
    const double f0 = 1193182.0 / c.divisor;
    const double rendered = offHarmonicDb(w.samples, w.rate, from, to, f0);
    const double sampled = pointSampledOffHarmonicDb(c.divisor, w.rate, to - from);
    RecordProperty("rendered_db", std::to_string(rendered));
    RecordProperty("point_sampled_db", std::to_string(sampled));
    std::printf("%u Hz: off-harmonic energy %.1f dB rendered, %.1f dB point-sampled\n", c.hz,
                rendered, sampled);
    EXPECT_LE(rendered, -84.0);
    EXPECT_GT(sampled, rendered);
}

INSTANTIATE_TEST_SUITE_P(Tones, Purity,
                         ::testing::Values(PurityCase{440, 2711}, PurityCase{3000, 397}),
                         [](const auto& info) { return "Hz" + std::to_string(info.param.hz); });

TEST_F(WavSound, ToneAboveTheAudibleBandLeavesNoSpur) {
    // The highest tone the library sounds (65,535 Hz: divisor 18, 66,288 Hz) lies wholly in the
    // stop band. Its edges fall on a repeating pattern of fractions of a sample: an edge placed
    // to the nearest of the table's phases would leave that pattern as a spur (at 16.8 kHz,
    // -54 dB); placed exactly, what is left is the kernel's stop band.
    const Wav w = render([] { SndTone(65535, 18); }, 1500 * MSEC);
    ASSERT_FALSE(w.samples.empty());
    const std::size_t from = 9600, to = 9600 + 28800;  // 0.2 s to 0.8 s
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += w.samples[i] * w.samples[i];
    // Against the fundamental of an audible square wave of the same steps (0.45 * 4 / pi / 2,
    // as rms).
    const double reference =
        host::SpeakerRenderer::AMPLITUDE * 2 / std::numbers::pi / std::sqrt(2.0);
    const double db =
        10 * std::log10(sum / static_cast<double>(to - from)) - 20 * std::log10(reference);
    RecordProperty("level_db", std::to_string(db));
    std::printf("65535 Hz: what is left is %.1f dB\n", db);
    EXPECT_LE(db, -80.0);
}

TEST_F(WavSound, SmallSpeakerFilterTakesTheBassAway) {
    build({{"speaker", "wav:" + path("flat.wav")}});
    SndOpen(1023, 3);
    SndTone(100, 10);
    machine().idleFor(SEC);
    finish();
    const Wav flat = readWav(path("flat.wav"));
    SndClose();
    setup.reset();
    vumo::resetState();
    build({{"speaker", "wav:" + path("small.wav")}, {"speaker.filter", "small"}});
    SndOpen(1023, 3);
    SndTone(100, 10);
    machine().idleFor(SEC);
    finish();
    const Wav small = readWav(path("small.wav"));
    ASSERT_TRUE(flat.ok && small.ok);
    auto rms = [](const Wav& w) {
        double sum = 0;
        for (double v : w.samples) sum += v * v;
        return std::sqrt(sum / w.samples.size());
    };
    EXPECT_LT(rms(small), rms(flat) * 0.7);
}

}  // namespace
}  // namespace pc::test
