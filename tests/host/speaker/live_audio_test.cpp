// The live audio path and the speaker's host side as a user meets them, run as real
// programs: SDL's disk driver against the WAV output, the device resting in silence, the
// warning without an audio device, a WAV file finished when the program ends by a signal.
#include "platform/host/speaker/live_audio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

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

// SDL's disk driver creates its file anew at each opening of the device, and the device
// rests (is closed) in silence: so it is given a FIFO, and everything it writes, opening after
// opening, is kept in one file.
class DiskCapture {
  public:
    DiskCapture(const std::string& fifo, const std::string& out) {
        ::mkfifo(fifo.c_str(), 0600);
        // Read and write: the FIFO stays open between the device's openings (no end of file).
        fd_ = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        out_ = std::fopen(out.c_str(), "wb");
        thread_ = std::thread([this] { run(); });
    }
    ~DiskCapture() { stop(); }
    DiskCapture(const DiskCapture&) = delete;
    DiskCapture& operator=(const DiskCapture&) = delete;
    // Takes what is left in the FIFO and closes the file.
    void stop() {
        if (!thread_.joinable()) return;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(fd_);
        ::close(stop_);
        if (out_) std::fclose(out_);
        out_ = nullptr;
    }

  private:
    void run() {
        char buffer[65536];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            ::poll(fds, 2, -1);
            ssize_t n;
            while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
                if (out_) std::fwrite(buffer, 1, static_cast<std::size_t>(n), out_);
            }
            if (fds[1].revents & POLLIN) return;
        }
    }

    int fd_ = -1;
    int stop_ = ::eventfd(0, EFD_CLOEXEC);
    std::FILE* out_ = nullptr;
    std::thread thread_;
};

class AudioTest : public SpeakerSetupTest {
  protected:
    ~AudioTest() override { endDiskDriver(); }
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
    // The machine with live audio into SDL's disk driver, which writes what it plays to `raw`
    // (each opening of the device after the one before).
    void buildWithDiskDriver(const std::string& raw) {
        capture_ = std::make_unique<DiskCapture>(raw + ".fifo", raw);
        // Set while the machine runs: the driver reads them at each opening.
        ::setenv("SDL_AUDIODRIVER", "disk", 1);
        ::setenv("SDL_DISKAUDIOFILE", (raw + ".fifo").c_str(), 1);
        build({{"speaker", "audio"}}, true);
    }
    // After finish(): the machine and SDL gone, what the disk driver played, in `raw`.
    std::vector<double> played(const std::string& raw) {
        endDiskDriver();
        return readRaw16(raw);
    }
    void endDiskDriver() {
        if (!capture_) return;
        if (setup) SndClose();
        setup.reset();
        host::sdl::stop();
        ::unsetenv("SDL_AUDIODRIVER");
        ::unsetenv("SDL_DISKAUDIOFILE");
        capture_->stop();
        capture_.reset();
    }
    // Runs the machine until the audio device rests (at most `limit` of wall time).
    bool idleUntilResting(const host::LiveAudio& live, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!live.resting() && std::chrono::steady_clock::now() < end)
            machine().idleFor(20 * MSEC);
        return live.resting();
    }

    std::unique_ptr<DiskCapture> capture_;
};

// The rising edges of a square wave in samples [from, to]: runs of samples that each rise by
// more than 0.1 (an edge of 0.45 takes one to three samples; the ripple beside it is far less).
int risingEdges(const std::vector<double>& x, std::size_t from, std::size_t to) {
    int edges = 0;
    for (std::size_t i = std::max<std::size_t>(from, 2); i <= to && i < x.size(); ++i)
        edges += x[i] - x[i - 1] > 0.1 && !(x[i - 1] - x[i - 2] > 0.1);
    return edges;
}

struct Measured {
    double ms = 0, hz = 0;
    int cycles = 0;  // rising edges within the tone
    Span span;
    bool ok = false;
};

Measured measure(const std::vector<double>& x, int rate, double lo = 300, double hi = 600,
                 std::size_t from = 0) {
    Measured m;
    m.span = stepSpan(x, 0.1, from);
    const Span& s = m.span;
    if (!s.found || s.last - s.first < 4800) return m;
    m.ms = (s.last - s.first) * 1000.0 / rate;
    m.hz = peakFrequency(x, rate, s.first + 2400, s.last - 2400, lo, hi);
    m.cycles = risingEdges(x, s.first, s.last);
    m.ok = true;
    return m;
}

struct LiveCase {
    uint16_t hz;
    uint32_t divisor;
};

class DiskDriverTone : public AudioTest, public ::testing::WithParamInterface<LiveCase> {};

// The disk driver takes its samples at a rate of its own (about 51,200 a second for 48,000,
// less on a busy host, and not steadily): what it wrote plays at that rate. So the test
// measures what that timing cannot move: the number of cycles in the tone, and how clean the
// tone is on the WAV file's analysis (a resampler that interpolated between samples would fold
// the harmonics near 20 kHz back into the band: -25 dB for 3 kHz).
TEST_P(DiskDriverTone, PlaysTheToneTheWavFileHolds) {
    const LiveCase c = GetParam();
    const double f0 = 1193182.0 / c.divisor;
    // The WAV output of the player, headless.
    ASSERT_EQ(player({"PLAYER_SCENARIO=tone", "PLAYER_HZ=" + std::to_string(c.hz)},
                     {"clock=headless", "speaker=wav:" + path("out.wav"), "com1=none"}),
              0)
        << err();
    const Wav wav = readWav(path("out.wav"));
    ASSERT_TRUE(wav.ok) << wav.problem;
    const Measured file = measure(wav.samples, wav.rate, f0 * 0.8, f0 * 1.2);
    ASSERT_TRUE(file.ok);
    EXPECT_NEAR(file.hz, f0, 0.2);
    EXPECT_NEAR(file.ms, TONE_MS, 1.0);
    EXPECT_NEAR(file.cycles, f0 * TONE_MS / 1000, 1.0);  // 18 ticks from a rising edge on

    // The same tone live, in real time, into SDL's disk driver.
    const std::string raw = path("disk.raw");
    buildWithDiskDriver(raw);
    auto* speaker = setup->host<host::SpeakerHost>();
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(speaker->liveAudio(), nullptr);
    machine().idleFor(SEC);  // the device's rate is measured meanwhile
    ASSERT_EQ(SndOpen(1023, 3), SND_OK);
    SndTone(c.hz, 18);
    machine().idleFor(1500 * MSEC);
    const double deviceRate = speaker->liveAudio()->deviceRate();
    const uint64_t resyncs = speaker->liveAudio()->resyncs();
    finish();
    const auto x = played(raw);
    // The file read at 48 kHz is scaled by 48000 / deviceRate.
    const double scale = deviceRate / 48000;
    const Measured live = measure(x, 48000, f0 * 0.8 / scale, f0 * 1.2 / scale);
    ASSERT_TRUE(live.ok);
    EXPECT_EQ(resyncs, 0u);  // placed once at the start, steady after
    const std::size_t from = live.span.first + 9600, to = from + 28800;
    ASSERT_LT(to, live.span.last);
    const double db = offHarmonicDb(x, 48000, from, to, live.hz);
    RecordProperty("disk_device_rate", std::to_string(deviceRate));
    RecordProperty("live_db", std::to_string(db));
    std::printf(
        "disk device rate %.1f; live %.3f Hz for %.2f ms at that rate, %d cycles "
        "(the file %d); off-harmonic energy %.1f dB\n",
        deviceRate, live.hz * scale, live.ms / scale, live.cycles, file.cycles, db);
    // The cycles of the tone, none added and none from before it. A host too busy to keep the
    // machine within the latency loses a few milliseconds to silence (never plays them late):
    // at most 1 % here, where the tests run many at a time.
    EXPECT_LE(live.cycles, file.cycles);
    EXPECT_GE(live.cycles, file.cycles * 0.99);
    EXPECT_LE(db, -60.0);
    // In wall time, roughly the tone's pitch and length: the disk driver's rate moves with the
    // host's load (by a few per cent within a run on a busy host), and deviceRate() is its
    // average. That the sound follows the device's rate shows in `resyncs` above: reading the
    // ring at 48 kHz would drift 50 ms from the wall clock within the run.
    EXPECT_NEAR(live.hz * scale, f0, f0 * 0.05);
    EXPECT_NEAR(live.ms / scale, file.ms, file.ms * 0.05);
}

INSTANTIATE_TEST_SUITE_P(Tones, DiskDriverTone,
                         ::testing::Values(LiveCase{440, 2711}, LiveCase{3000, 397}),
                         [](const auto& info) { return "Hz" + std::to_string(info.param.hz); });

TEST_F(AudioTest, AfterALongSilenceOnlyTheNewSoundPlays) {
    // A long tone, 8 s of silence (the renderer skips it: live audio needs no samples for
    // silence, and the device rests), then a short pulse: nothing of the old tone may play
    // ahead of the pulse.
    const std::string raw = path("stale.raw");
    buildWithDiskDriver(raw);
    auto* speaker = setup->host<host::SpeakerHost>();
    ASSERT_NE(speaker, nullptr);
    ASSERT_NE(speaker->liveAudio(), nullptr);
    machine().idleFor(SEC);
    ASSERT_EQ(SndOpen(1023, 3), SND_OK);
    SndTone(440, 18);
    machine().idleFor(9 * SEC);
    SndTone(1000, 2);
    machine().idleFor(500 * MSEC);
    const double deviceRate = speaker->liveAudio()->deviceRate();
    finish();
    const auto x = played(raw);
    const Span all = stepSpan(x, 0.1);
    ASSERT_TRUE(all.found);
    // The long tone: its last step within 1.5 s of its first.
    std::size_t toneEnd = all.first;
    for (std::size_t i = all.first;
         i < std::min(x.size(), all.first + static_cast<std::size_t>(1.5 * deviceRate)); ++i)
        if (std::abs(x[i] - x[i - 1]) > 0.1) toneEnd = i;
    EXPECT_NEAR((toneEnd - all.first) * 1000.0 / deviceRate, TONE_MS, 20.0);
    // The first step after the long tone is the pulse's: what comes from there on is a
    // 1,000 Hz pulse of two ticks, and nothing else sounds after it. (The device played only
    // part of the silence: it rested for the rest.)
    const Span pulse = stepSpan(x, 0.1, toneEnd + static_cast<std::size_t>(deviceRate / 2));
    ASSERT_TRUE(pulse.found);
    const double pulseMs = (pulse.last - pulse.first) * 1000.0 / deviceRate;
    const int rises = risingEdges(x, pulse.first, pulse.last);
    std::printf("pulse %.2f ms, %d cycles\n", pulseMs, rises);
    EXPECT_NEAR(pulseMs, 2 * TONE_MS / 18, 2.0);
    // Two ticks of 1,000.15 Hz from a rising edge on: 110 rising edges.
    EXPECT_EQ(rises, 110);
    // Before it, from the end of the long tone on: the tone's own decay, then silence up to
    // where the pulse's first edge begins to rise (a band-limited step starts a few samples
    // early).
    double loudest = 0;
    for (std::size_t i = toneEnd + static_cast<std::size_t>(deviceRate / 2); i + 8 < pulse.first;
         ++i)
        loudest = std::max(loudest, std::abs(x[i]));
    EXPECT_LT(loudest, 0.01);
}

// When the device rests, and a tone begins: after a long rest; right as the machine lets the
// device rest (its closing still under way when the tone wants it again); a little later,
// while it closes or just after. Each time the tone plays whole, from its start.
struct RestCase {
    const char* name;
    int afterReleaseMs;  // -1: once the device rests
    // How long SDL's owner thread is busy with other work when the tone begins: the device
    // opens that much later (as a slow device would).
    int ownerBusyMs = 0;
};

class DeviceRest : public AudioTest, public ::testing::WithParamInterface<RestCase> {};

TEST_P(DeviceRest, ToneAfterSilencePlaysWholeFromItsStart) {
    const RestCase c = GetParam();
    const std::string raw = path("rest.raw");
    buildWithDiskDriver(raw);
    auto* speaker = setup->host<host::SpeakerHost>();
    ASSERT_NE(speaker, nullptr);
    const host::LiveAudio* live = speaker->liveAudio();
    ASSERT_NE(live, nullptr);
    // Nothing sounds at first: once its rate is measured the device rests.
    ASSERT_TRUE(idleUntilResting(*live, std::chrono::seconds(5)));
    EXPECT_EQ(live->opens(), 1u);
    ASSERT_EQ(SndOpen(1023, 3), SND_OK);
    if (c.afterReleaseMs >= 0) {
        // A first tone; then silence until the machine lets the device rest (its quantum
        // grows long again), and the tone under test that much later.
        SndTone(880, 4);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto idleWhile = [&](Nanos lag) {
            while (machine().pacer().longestLag() == lag && std::chrono::steady_clock::now() < end)
                machine().idleFor(MSEC);
        };
        idleWhile(Pacer::IDLE_QUANTUM);  // until the tone sounds
        idleWhile(Pacer::QUANTUM);       // until the device may rest
        ASSERT_EQ(machine().pacer().longestLag(), Pacer::IDLE_QUANTUM);
        machine().idleFor(c.afterReleaseMs * MSEC);
    }
    const uint64_t opensBefore = live->opens();
    if (c.ownerBusyMs > 0) {
        const auto busy = std::chrono::milliseconds(c.ownerBusyMs);
        host::sdl::post([busy] { std::this_thread::sleep_for(busy); });
    }
    SndTone(440, 18);
    machine().idleFor(1500 * MSEC);
    EXPECT_FALSE(live->resting());
    const uint64_t opens = live->opens();
    if (c.afterReleaseMs < 0) {
        EXPECT_EQ(opens, opensBefore + 1);
    }
    const double deviceRate = live->deviceRate();
    finish();
    const auto x = played(raw);
    // The 440 Hz tone is the last sound: from a rising edge on, 18 ticks of 440.13 Hz.
    const double scale = deviceRate / 48000;
    std::size_t from = 0;
    if (c.afterReleaseMs >= 0) {
        const Span first = stepSpan(x, 0.1);
        ASSERT_TRUE(first.found);
        // Past the first tone (4 ticks) and its decay.
        from = first.first + static_cast<std::size_t>(deviceRate * 0.4);
    }
    const Measured tone = measure(x, 48000, A_HZ * 0.8 / scale, A_HZ * 1.2 / scale, from);
    ASSERT_TRUE(tone.ok);
    const double expected = A_HZ * TONE_MS / 1000;
    std::printf("%s: %d cycles of %.1f, %.2f ms at the device's rate; %llu openings\n", c.name,
                tone.cycles, expected, tone.ms / scale, static_cast<unsigned long long>(opens));
    // None added, none cut from its start; a host too busy to keep the machine within the
    // latency may lose a few milliseconds to silence (at most 1 %), as without the rest.
    EXPECT_LE(tone.cycles, expected + 1);
    EXPECT_GE(tone.cycles, expected * 0.99);
    // About the tone's length at the device's rate (which moves with the host's load): a
    // stretch played twice, or anything after the tone, would lengthen it.
    EXPECT_NEAR(tone.ms / scale, TONE_MS, TONE_MS * 0.05);
}

INSTANTIATE_TEST_SUITE_P(Silences, DeviceRest,
                         ::testing::Values(RestCase{"AfterALongRest", -1},
                                           RestCase{"AfterALongRestOpeningSlowly", -1, 400},
                                           RestCase{"AsTheDeviceRests", 0},
                                           RestCase{"WhileItCloses", 10},
                                           RestCase{"JustAfterItClosed", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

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
    const auto x = played(raw);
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
