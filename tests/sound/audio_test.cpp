// The live audio path and the speaker's host side as a user meets them, run as real
// programs: SDL's disk driver against the WAV output, the warning without an audio device,
// a WAV file finished when the program ends by a signal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/host/speaker_card.h"
#include "tests/sound/speaker_setup.h"
#include "tests/sound/wav_analysis.h"
#include "tests/support/process.h"

namespace pc::test {
namespace {

// Eighteen timer ticks of 65536 clocks each, at the timer's 1193182 Hz input clock.
constexpr double TONE_MS = 18 * 65536.0 * 1000 / 1193182;  // 988.7 ms
// The timer divides by whole numbers, so 440 Hz becomes divisor 1193182 / 440 = 2711 and sounds at
// 440.13 Hz.
constexpr double A_HZ = 1193182.0 / 2711;

class AudioTest : public SpeakerSetupTest {
  protected:
    // Runs the player with `env` (NAME=VALUE) added and the machine settings `sets`.
    int player(const std::vector<std::string>& env, const std::vector<std::string>& sets,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
        // `env` reads the NAME=VALUE words first and then the command, so the variables must stand
        // before the player's path.
        std::vector<std::string> args{"env"};
        for (const auto& e : env) args.push_back(e);
        args.push_back(SPEAKER_PLAYER);
        for (const auto& s : sets) {
            args.push_back("--set");
            args.push_back(s);
        }
        Process p(args, path("stderr.txt"));
        return p.wait(limit);
    }
    std::string err() { return slurp(path("stderr.txt")); }
};

struct Measured {
    double ms = 0, hz = 0;
    bool ok = false;
};

// A recording with no step in it, or with a sounding stretch under 4800 samples, comes back with
// `ok` false and zeros, so callers must test `ok` before they use the figures.
Measured measure(const std::vector<double>& x, int rate) {
    Measured m;
    const Span s = stepSpan(x, 0.1);
    if (!s.found || s.last - s.first < 4800) return m;
    m.ms = (s.last - s.first) * 1000.0 / rate;
    // Cuts 2400 samples, 50 ms at 48000 Hz, from each end to keep the edges out of the pitch. The
    // 4800 minimum above keeps the end of this window from falling before its start.
    m.hz = peakFrequency(x, rate, s.first + 2400, s.last - 2400, 300, 600);
    m.ok = true;
    return m;
}

TEST_F(AudioTest, DiskDriverPlaysTheToneTheWavFileHolds) {
    const std::string raw = path("disk.raw");
    ASSERT_EQ(player({"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw, "PLAYER_SCENARIO=tone"},
                     {"clock=realtime", "speaker=audio", "com1=none"}),
              0)
        << err();
    // Has to be checked before the second run, which sends its standard error to the same
    // stderr.txt.
    EXPECT_EQ(err().find("speaker:"), std::string::npos) << err();
    ASSERT_EQ(player({"PLAYER_SCENARIO=tone"},
                     {"clock=headless", "speaker=wav:" + path("out.wav"), "com1=none"}),
              0)
        << err();
    const Wav wav = readWav(path("out.wav"));
    ASSERT_TRUE(wav.ok) << wav.problem;
    const Measured live = measure(readRaw16(raw), 48000);
    const Measured file = measure(wav.samples, wav.rate);
    ASSERT_TRUE(live.ok);
    ASSERT_TRUE(file.ok);
    EXPECT_NEAR(file.hz, A_HZ, 0.2);
    EXPECT_NEAR(file.ms, TONE_MS, 1.0);
    // Live: the same tone, as long within the wall clock's jitter.
    EXPECT_NEAR(live.hz, A_HZ, 0.3);
    EXPECT_NEAR(live.ms, file.ms, 15.0);
}

TEST_F(AudioTest, WithoutAnAudioDeviceOneWarningAndTheProgramGoesOn) {
    ASSERT_EQ(player({"SDL_AUDIODRIVER=no-such-driver", "PLAYER_SCENARIO=tone"},
                     {"clock=realtime", "speaker=audio", "com1=none"}),
              0);
    const std::string text = err();
    EXPECT_EQ(text.rfind("speaker: no audio device (", 0), 0u) << text;
    // The first newline must be the last character. An empty text is caught by the prefix check
    // above, not here.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only: " << text;
}

TEST_F(AudioTest, ProgramWithoutSoundOpensNoAudioDevice) {
    std::FILE* said = std::tmpfile();
    host::MachineConfig c = host::defaultConfig();
    ASSERT_EQ(host::applySetting(c, "com1", "none"), "");
    host::MachineSetup s(c, said, host::ProgramInfo{});  // real time, speaker left at auto
    EXPECT_EQ(s.host<host::SpeakerHost>(), nullptr);
    s.closeHost(nullptr);
    // The position counts the bytes written to the temporary file, so zero means that neither the
    // setup nor closeHost printed a message.
    EXPECT_EQ(std::ftell(said), 0);
    std::fclose(said);
}

TEST_F(AudioTest, WavFileEndedByASignalStillPlays) {
    const std::string wav = path("cut.wav");
    std::vector<std::string> args{"env", "PLAYER_SCENARIO=endless", SPEAKER_PLAYER, "--set",
                                  "clock=realtime", "--set", "speaker=wav:" + wav, "--set", "com1=none"};
    // Started directly instead of through player(), which waits for the exit: the endless scenario
    // has to be signalled while it still plays.
    Process p(args, path("stderr.txt"));
    ASSERT_TRUE(p.started());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    for (;;) {
        const auto size = std::filesystem::file_size(wav, ec);
        // While the file does not exist, file_size sets `ec` and returns the largest value, which
        // would pass as big enough without the `!ec` test. The deadline ends the wait even if the
        // file never grows that large.
        if ((!ec && size >= 48000) || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    p.signal(SIGTERM);
    p.wait(std::chrono::seconds(10));
    const Wav w = readWav(wav);
    ASSERT_TRUE(w.ok) << w.problem;
    EXPECT_GE(w.samples.size(), 24000u);
    const Span s = stepSpan(w.samples, 0.1);
    ASSERT_TRUE(s.found);
    EXPECT_NEAR(peakFrequency(w.samples, w.rate, s.first, s.last, 300, 600), A_HZ, 0.5);
}

}  // namespace
}  // namespace pc::test
