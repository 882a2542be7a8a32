// The live audio path and the speaker's host side as a user meets them, run as real
// programs: SDL's disk driver against the WAV output, the warning without an audio device,
// a WAV file finished when the program ends by a signal.
#include "platform/host/speaker/live_audio.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/host/sdl/owner_thread.h"
#include "platform/host/speaker_card.h"
#include "tests/sound/wav_analysis.h"
#include "tests/support/process.h"
#include "tests/support/speaker_setup.h"

namespace pc::test {
namespace {

constexpr double TONE_MS = 18 * 65536.0 * 1000 / 1193182;  // 988.7 ms
constexpr double A_HZ = 1193182.0 / 2711;

class AudioTest : public SpeakerSetupTest {
  protected:
    // Runs the player with `env` (NAME=VALUE) added and the machine settings `sets`.
    int player(const std::vector<std::string>& env, const std::vector<std::string>& sets,
               std::chrono::seconds limit = std::chrono::seconds(60)) {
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
    // The machine with live audio into SDL's disk driver, which writes what it plays to `raw`.
    void buildWithDiskDriver(const std::string& raw) {
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
        build({{"speaker", "audio"}}, true);
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
    }
};

struct Measured {
    double ms = 0, hz = 0;
    bool ok = false;
};

Measured measure(const std::vector<double>& x, int rate) {
    Measured m;
    const Span s = stepSpan(x, 0.1);
    if (!s.found || s.last - s.first < 4800) return m;
    m.ms = (s.last - s.first) * 1000.0 / rate;
    m.hz = peakFrequency(x, rate, s.first + 2400, s.last - 2400, 300, 600);
    m.ok = true;
    return m;
}

TEST_F(AudioTest, DiskDriverPlaysTheToneTheWavFileHolds) {
    // The WAV output of the player, headless.
    ASSERT_EQ(player({"PLAYER_SCENARIO=tone"},
                     {"clock=headless", "speaker=wav:" + path("out.wav"), "com1=none"}),
              0)
        << err();
    const Wav wav = readWav(path("out.wav"));
    ASSERT_TRUE(wav.ok) << wav.problem;
    const Measured file = measure(wav.samples, wav.rate);
    ASSERT_TRUE(file.ok);
    EXPECT_NEAR(file.hz, A_HZ, 0.2);
    EXPECT_NEAR(file.ms, TONE_MS, 1.0);

    // The same tone live, in real time, into SDL's disk driver.
    const std::string raw = path("disk.raw");
    buildWithDiskDriver(raw);
    auto* speaker = setup->host<host::SpeakerHost>();
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(speaker->liveAudio(), nullptr);
    machine().idleFor(SEC);  // the device's rate is measured meanwhile
    ASSERT_EQ(SndOpen(1023, 3), SND_OK);
    SndTone(440, 18);
    machine().idleFor(1500 * MSEC);
    const double deviceRate = speaker->liveAudio()->deviceRate();
    const uint64_t resyncs = speaker->liveAudio()->resyncs();
    finish();
    setup.reset();
    host::sdl::stop();
    const Measured live = measure(readRaw16(raw), 48000);
    ASSERT_TRUE(live.ok);
    // The disk driver takes its samples at its own rate (not 48000 a wall second): what it
    // wrote plays at that rate, so the file read at 48 kHz is scaled by 48000 / deviceRate.
    const double scale = deviceRate / 48000;
    RecordProperty("disk_device_rate", std::to_string(deviceRate));
    EXPECT_EQ(resyncs, 0u);  // placed once at the start, steady after
    std::printf("disk device rate %.1f; live %.3f Hz for %.2f ms at that rate\n", deviceRate,
                live.hz * deviceRate / 48000, live.ms * 48000 / deviceRate);
    // The device's rate is itself measured over a few seconds of a busy host: within 0.3 %.
    EXPECT_NEAR(live.hz * scale, A_HZ, 1.5);
    EXPECT_NEAR(live.ms / scale, file.ms, 10.0);
}

TEST_F(AudioTest, MachineThatFallsBehindIsHeardAsSilenceNotLateSound) {
    const std::string raw = path("stall.raw");
    buildWithDiskDriver(raw);
    auto* speaker = setup->host<host::SpeakerHost>();
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(speaker->liveAudio(), nullptr);
    machine().idleFor(SEC);
    ASSERT_EQ(SndOpen(1023, 3), SND_OK);
    SndTone(440, 0);
    machine().idleFor(500 * MSEC);
    // The machine's thread is held up for 300 ms (the host was busy): nothing is rendered.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    machine().idleFor(500 * MSEC);
    const double deviceRate = speaker->liveAudio()->deviceRate();
    finish();
    setup.reset();
    host::sdl::stop();
    const auto x = readRaw16(raw);
    const Span s = stepSpan(x, 0.1);
    ASSERT_TRUE(s.found);
    // The longest silence inside the tone: the stall, less what the latency covered; the
    // tone then goes on from where the machine is, not from where it stopped.
    std::size_t longest = 0, run = 0;
    for (std::size_t i = s.first; i < s.last; ++i) {
        run = x[i] == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const double silentMs = longest * 1000.0 / deviceRate;
    EXPECT_GT(silentMs, 150.0);
    EXPECT_LT(silentMs, 400.0);
    // Before and after the stall: the tone, about as long as it took in wall time (0.5 s, the
    // stall, 0.5 s; the machine catches up part of its lag and gives the rest up).
    const double toneMs = (s.last - s.first) * 1000.0 / deviceRate;
    std::printf("silence %.1f ms inside a tone of %.1f ms\n", silentMs, toneMs);
    EXPECT_GT(toneMs, 1150.0);
    EXPECT_LT(toneMs, 1350.0);
}

TEST_F(AudioTest, WithoutAnAudioDeviceOneWarningAndTheProgramGoesOn) {
    ASSERT_EQ(player({"SDL_AUDIODRIVER=no-such-driver", "PLAYER_SCENARIO=tone"},
                     {"clock=realtime", "speaker=audio", "com1=none"}),
              0);
    const std::string text = err();
    EXPECT_EQ(text.rfind("speaker: no audio device (", 0), 0u) << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only: " << text;
}

TEST_F(AudioTest, WithoutTheSdlLibraryOneWarningAndTheProgramGoesOn) {
    // A broken libSDL2 found first on the library path: the card cannot load SDL at all.
    const std::string dir = path("nosdl");
    std::filesystem::create_directory(dir);
    std::fclose(std::fopen((dir + "/libSDL2-2.0.so.0").c_str(), "w"));
    ASSERT_EQ(player({"LD_LIBRARY_PATH=" + dir, "PLAYER_SCENARIO=tone"},
                     {"clock=realtime", "speaker=audio", "com1=none"}),
              0);
    const std::string text = err();
    EXPECT_EQ(text.rfind("speaker: no audio device (cannot load libSDL2-2.0.so.0: ", 0), 0u)
        << text;
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line only: " << text;
}

// Headless time has no wall clock to play on: one line says so, and no device is opened.
TEST_F(AudioTest, LiveAudioOnAHeadlessClockSaysSoInOneLine) {
    std::FILE* said = std::tmpfile();
    host::MachineConfig c = host::defaultConfig();
    ASSERT_EQ(host::applySetting(c, "com1", "none"), "");
    ASSERT_EQ(host::applySetting(c, "clock", "headless"), "");
    ASSERT_EQ(host::applySetting(c, "speaker", "audio"), "");
    host::ProgramInfo program;
    program.sound = true;
    {
        host::MachineSetup s(c, said, program);
        EXPECT_EQ(s.host<host::SpeakerHost>(), nullptr);
    }
    std::rewind(said);
    std::string text;
    for (int ch; (ch = std::fgetc(said)) != EOF;) text.push_back(static_cast<char>(ch));
    std::fclose(said);
    EXPECT_EQ(text,
              "speaker: live audio needs clock = realtime; with clock = headless the program goes "
              "on without sound (speaker = wav:FILE renders it)\n");
}

TEST_F(AudioTest, ProgramWithoutSoundOpensNoAudioDevice) {
    std::FILE* said = std::tmpfile();
    host::MachineConfig c = host::defaultConfig();
    ASSERT_EQ(host::applySetting(c, "com1", "none"), "");
    host::MachineSetup s(c, said, host::ProgramInfo{});  // real time, speaker left at auto
    EXPECT_EQ(s.host<host::SpeakerHost>(), nullptr);
    s.closeHost(nullptr);
    EXPECT_EQ(std::ftell(said), 0);
    std::fclose(said);
}

TEST_F(AudioTest, WavFileEndedByASignalStillPlays) {
    const std::string wav = path("cut.wav");
    std::vector<std::string> args{
        "env",   "PLAYER_SCENARIO=endless", SPEAKER_PLAYER, "--set",    "clock=realtime",
        "--set", "speaker=wav:" + wav,      "--set",        "com1=none"};
    Process p(args, path("stderr.txt"));
    ASSERT_TRUE(p.started());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    for (;;) {
        const auto size = std::filesystem::file_size(wav, ec);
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
