// The speaker renderer on streams made by hand: edges placed to a fraction of a sample,
// DC removed, silence that needs no samples; and the tone log's lines.
#include "platform/host/speaker/render.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/signal_cleanup.h"
#include "platform/host/speaker/tone_log.h"
#include "platform/machine/clock.h"

namespace pc::host {
namespace {

constexpr Nanos SAMPLE = SEC / SpeakerRenderer::RATE;  // 20833 ns (and a third)

// The renderer's inner loop with the processor's widest registers gives the samples of its
// plain form to the bit (a WAV file, a replay, is the same on any machine): on differences as
// steps leave them (sparse, both signs, with a decaying output before), every length from
// none to a few rounds past the wide loop's sixteen, and a long block.
TEST(RenderKernel, WideRegistersGiveThePlainFormsSamples) {
    std::vector<float> d(4096 + 19, 0.0f);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / (1 << 24);  // 0 ... 1
    };
    for (std::size_t i = 0; i < d.size(); i += 1 + static_cast<std::size_t>(next() * 40)) {
        for (std::size_t j = i; j < std::min(d.size(), i + 65); ++j)
            d[j] += 0.45f * (next() - 0.5f) * 0.2f;
    }
    for (double prev : {0.0, 0.7, -0.3}) {
        for (std::size_t n = 0; n <= d.size(); n = n < 40 ? n + 1 : n * 2 + 7) {
            n = std::min(n, d.size());
            std::vector<int16_t> wide(n + 1, 7), plain(n + 1, 7);
            const double lastWide = dcBlockToPcm(d.data(), wide.data(), n, prev);
            const double lastPlain = dcBlockToPcmPlain(d.data(), plain.data(), n, prev);
            ASSERT_EQ(wide, plain) << n << " samples from " << prev;
            ASSERT_EQ(lastWide, lastPlain) << n << " samples from " << prev;
            if (n == d.size()) break;
        }
    }
}

SpeakerChange level(Nanos t, bool high) {
    SpeakerChange c;
    c.time = t;
    c.level = high;
    return c;
}

SpeakerChange tone(Nanos t, uint32_t period, bool restart = true) {
    SpeakerChange c;
    c.time = t;
    c.level = true;
    c.oscillating = true;
    c.restart = restart;
    c.gate = true;
    c.mode = 3;
    c.period = period;
    c.origin = t;
    return c;
}

// A renderer whose sink keeps what it gets, and checks that it comes in order, in blocks of
// at most BLOCK.
struct Rendered {
    std::vector<int16_t> pcm;
    int64_t next = 0;
    std::size_t largestBlock = 0;
    bool inOrder = true;
    SpeakerRenderer renderer;
    explicit Rendered(bool keep = true, SpeakerRenderer::Filter f = SpeakerRenderer::Filter::Flat)
        : renderer(
              [this, keep](int64_t first, const int16_t* s, std::size_t n) {
                  // After a skip the next block starts later; never earlier.
                  inOrder = inOrder && first >= next;
                  next = first + static_cast<int64_t>(n);
                  largestBlock = std::max(largestBlock, n);
                  if (keep) pcm.insert(pcm.end(), s, s + n);
              },
              f) {}
};

std::vector<double> run(Rendered& r, const std::vector<SpeakerChange>& changes, Nanos end) {
    for (const auto& c : changes) {
        r.renderer.render(c.time);
        r.renderer.change(c);
    }
    r.renderer.finish(end);
    EXPECT_TRUE(r.inOrder);
    std::vector<double> out;
    for (int16_t s : r.pcm) out.push_back(s / 32767.0);
    return out;
}

TEST(SpeakerRender, NothingSoundingIsSilence) {
    Rendered r;
    const auto out = run(r, {}, SEC / 10);
    ASSERT_GE(out.size(), 4800u);
    for (double v : out) EXPECT_EQ(v, 0.0);
}

class StepPlacement : public ::testing::TestWithParam<double> {};

TEST_P(StepPlacement, HalfWayPointOfAStepIsAtItsTime) {
    // A step at 100 + f samples: where the rendered step crosses half its height tells where it
    // was placed (the band-limited step is symmetric about its time).
    const double at = 100 + GetParam();
    Rendered r;
    const auto out =
        run(r, {level(static_cast<Nanos>(at * SEC / SpeakerRenderer::RATE), true)}, SEC / 100);
    const double half = SpeakerRenderer::AMPLITUDE / 2;
    double crossing = -1;
    for (std::size_t i = 1; i < out.size(); ++i) {
        if (out[i - 1] < half && out[i] >= half) {
            crossing = static_cast<double>(i - 1) + (half - out[i - 1]) / (out[i] - out[i - 1]);
            break;
        }
    }
    // The DC blocker bends the top only slightly within a few samples.
    EXPECT_NEAR(crossing, at, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Fractions, StepPlacement, ::testing::Values(0.0, 0.25, 0.5, 0.75, 0.9));

TEST(SpeakerRender, HeldLevelDecaysToSilence) {
    Rendered r;
    const auto out = run(r, {level(SEC / 100, true)}, 2 * SEC);
    EXPECT_GT(out[481], 0.4);
    EXPECT_LT(std::abs(out.back()), 1e-3);
    EXPECT_FALSE(r.renderer.busy());
}

TEST(SpeakerRender, ToneHasNoDcAndItsEdgesFollowThePeriod) {
    Rendered r;
    const auto out = run(r, {tone(0, 2711), level(SEC, false)}, SEC + SEC / 10);
    double sum = 0;
    for (std::size_t i = 24000; i < 48000; ++i) sum += out[i];
    EXPECT_NEAR(sum / 24000, 0.0, 1e-3);
    // Rising edges of 440.1 Hz: count the upward crossings of zero over 0.5 s.
    int rises = 0;
    for (std::size_t i = 24001; i < 48000; ++i) rises += out[i - 1] < 0 && out[i] >= 0;
    EXPECT_NEAR(rises, 220, 1);
}

TEST(SpeakerRender, SilenceIsSkippedForLiveOutputButAToneIsNot) {
    Rendered r;
    r.renderer.render(SEC);
    r.renderer.skip(100 * SEC);
    EXPECT_GE(r.renderer.nextSample(), 100 * 48000 - SpeakerRenderer::KERNEL_HALF);
    r.pcm.clear();
    r.renderer.change(tone(100 * SEC, 1193));
    EXPECT_TRUE(r.renderer.busy());
    const int64_t before = r.renderer.nextSample();
    r.renderer.skip(101 * SEC);  // refused while it sounds
    EXPECT_EQ(r.renderer.nextSample(), before);
    r.renderer.render(101 * SEC);
    EXPECT_NEAR(static_cast<double>(r.pcm.size()), 48000, SpeakerRenderer::KERNEL_HALF + 1);
    EXPECT_TRUE(r.inOrder);
}

TEST(SpeakerRender, AnHourOfSilenceStreamsOutInBlocks) {
    // Rendered at once, as an output that takes every sample (a WAV file) asks after a long
    // silence: the samples come out block by block as they are made, never all held at once.
    Rendered r(false);
    r.renderer.change(level(SEC, true));
    r.renderer.change(level(2 * SEC, false));
    r.renderer.render(3600 * SEC);
    EXPECT_EQ(r.next, 3600 * int64_t{48000} - SpeakerRenderer::KERNEL_HALF);
    EXPECT_LE(r.largestBlock, SpeakerRenderer::BLOCK);
    EXPECT_TRUE(r.inOrder);
    EXPECT_FALSE(r.renderer.busy());
    // And a tone after it sounds as any other.
    r.renderer.change(tone(3600 * SEC, 2711));
    r.renderer.render(3601 * SEC);
    EXPECT_TRUE(r.renderer.busy());
}

std::string contents(std::FILE* f) {
    std::string text;
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

struct LogCase {
    std::string name;
    std::vector<SpeakerChange> changes;
    Nanos end;
    std::string lines;
};

class ToneLogLines : public ::testing::TestWithParam<LogCase> {};

TEST_P(ToneLogLines, OneLinePerToneSounded) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        ToneLog log;
        log.attach(fileno(f));
        for (const auto& c : GetParam().changes) log.change(c);
        log.close(GetParam().end);
    }
    EXPECT_EQ(contents(f), GetParam().lines);
    std::fclose(f);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ToneLogLines,
    ::testing::Values(LogCase{"OneTone",
                              {tone(10 * MSEC, 2711), level(1010 * MSEC, false)},
                              2 * SEC,
                              "10.0 1000.0 440.13\n"},
                      // Back-to-back entries of one pitch: the timer is reprogrammed (output held
                      // high for the 2 us between control word and count), then restarts: one line.
                      LogCase{"SamePitchAgain",
                              {tone(0, 2711), level(50 * MSEC, true),
                               tone(50 * MSEC + 2 * USEC, 2711), level(100 * MSEC, false)},
                              SEC,
                              "0.0 100.0 440.13\n"},
                      LogCase{"NewPitch",
                              {tone(0, 2711), level(50 * MSEC, true),
                               tone(50 * MSEC + 2 * USEC, 1193), level(75 * MSEC, false)},
                              SEC,
                              "0.0 50.0 440.13\n50.0 25.0 1000.15\n"},
                      LogCase{"SilenceBetween",
                              {tone(0, 1193), level(20 * MSEC, false), tone(21 * MSEC, 1193)},
                              30 * MSEC,
                              "0.0 20.0 1000.15\n21.0 9.0 1000.15\n"},
                      LogCase{"LevelsAreNoTones", {level(0, true), level(MSEC, false)}, SEC, ""}),
    [](const auto& info) { return info.param.name; });

// Each line is in the file once its tone has ended (MERGE_GAP of silence settles it), not
// held back until the log closes: `tail -f` follows a run.
TEST(ToneLogFile, ALineIsWrittenWhenItsToneEnds) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ToneLog log;
    log.attach(fileno(f));
    log.change(tone(10 * MSEC, 2711));
    log.change(level(20 * MSEC, false));
    EXPECT_EQ(log.settlesAt(), 20 * MSEC + ToneLog::MERGE_GAP + 1);
    log.settle(20 * MSEC + ToneLog::MERGE_GAP);
    EXPECT_EQ(contents(f), "");  // it may still go on
    log.settle(log.settlesAt());
    EXPECT_EQ(contents(f), "10.0 10.0 440.13\n");
    EXPECT_EQ(log.settlesAt(), NEVER);
    log.change(tone(30 * MSEC, 1193));
    log.change(tone(35 * MSEC, 2711));  // a new pitch ends the line at once
    EXPECT_EQ(contents(f), "10.0 10.0 440.13\n30.0 5.0 1000.15\n");
    log.close(40 * MSEC);
    std::fclose(f);
}

// A program ended by a signal: the clean-up writes the tone sounding then, with its length up
// to the machine's time at the signal; the lines written before stay as they are.
TEST(ToneLogFile, TheSignalCleanupWritesTheToneSoundingThen) {
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    Clock clock;
    {
        ToneLog log;
        log.attach(fileno(f));
        log.watchClock(&clock);
        log.change(tone(0, 1193));
        log.change(tone(10 * MSEC, 2711));
        clock.advanceTo(510 * MSEC);
        runSignalCleanups(SIGTERM);
        EXPECT_EQ(contents(f), "0.0 10.0 1000.15\n10.0 500.0 440.13\n");
        runSignalCleanups(SIGTERM);  // a second signal writes nothing more
        EXPECT_EQ(contents(f), "0.0 10.0 1000.15\n10.0 500.0 440.13\n");
    }
    std::fclose(f);
}

}  // namespace
}  // namespace pc::host
