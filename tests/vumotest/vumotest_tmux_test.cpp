// The real vumotest in a real terminal: tmux runs it in an 80 x 25 pane in real time, its
// speaker rendered into a WAV file and logged tone by tone (speaker = wav:FILE, speaker.log =
// FILE); send-keys presses the keys, capture-pane reads the screen.
//
// Real time: every wait is bounded; the tmux server and the temporary directory of a test are
// always removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

#ifndef VUMOTEST_PATH
#error "VUMOTEST_PATH must name the vumotest binary"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using pc::test::installed;
using pc::test::shellQuoted;
using pc::test::slurpBytes;
using pc::test::TmuxPane;
using pc::test::waitUntil;

constexpr double PIT_HZ = 1193182.0;
constexpr double TICK_MS = 65536.0 * 1000.0 / PIT_HZ;  // time base 3: 54.925 ms
constexpr const char* VERSION_LINE = "Vumo v1.0  PC speaker sound effects library";

std::string TextOf(const fs::path& path) {
    const std::vector<uint8_t> bytes = slurpBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// One line of the tone log: START_MS DURATION_MS FREQUENCY_HZ.
struct Tone {
    double start, duration, hz;
};
std::vector<Tone> ReadLog(const fs::path& path) {
    std::ifstream in(path);
    std::vector<Tone> tones;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Tone t{};
        if (fields >> t.start >> t.duration >> t.hz) tones.push_back(t);
    }
    return tones;
}

// The pitch the timer makes for a frequency: 1193182 / (1193182 / f, truncated).
double Sounded(unsigned hz) {
    return PIT_HZ / static_cast<double>(1193182u / hz);
}

// A 16-bit PCM WAV file: its format and samples (channel 0).
struct Wav {
    bool whole = false;  // RIFF and data sizes agree with the file
    unsigned rate = 0, channels = 0, bits = 0;
    std::vector<int16_t> samples;
};
uint32_t Le32(const std::vector<uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
Wav ReadWav(const fs::path& path) {
    const std::vector<uint8_t> b = slurpBytes(path);
    Wav w;
    if (b.size() < 12 || std::string(b.begin(), b.begin() + 4) != "RIFF" ||
        std::string(b.begin() + 8, b.begin() + 12) != "WAVE" || Le32(b, 4) != b.size() - 8) {
        return w;
    }
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::string id(b.begin() + at, b.begin() + at + 4);
        const uint32_t size = Le32(b, at + 4);
        if (id == "fmt " && at + 24 <= b.size()) {
            w.channels = b[at + 10] | b[at + 11] << 8;
            w.rate = Le32(b, at + 12);
            w.bits = b[at + 22] | b[at + 23] << 8;
        } else if (id == "data") {
            w.whole = at + 8 + size == b.size() && w.channels > 0 && w.bits == 16;
            for (std::size_t i = at + 8; w.whole && i + 1 < b.size(); i += 2 * w.channels) {
                w.samples.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
            }
            return w;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// Sign changes per second of the samples between `fromMs` and `toMs`, halved: the pitch of a
// square-ish tone.
double CrossingHz(const Wav& w, double fromMs, double toMs) {
    const auto from = static_cast<std::size_t>(fromMs * w.rate / 1000);
    const auto to = std::min(w.samples.size(), static_cast<std::size_t>(toMs * w.rate / 1000));
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if ((w.samples[i - 1] < 0) != (w.samples[i] < 0)) ++crossings;
    }
    return to > from ? crossings / 2.0 / ((to - from) / static_cast<double>(w.rate)) : 0;
}

class VumotestTmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installed("tmux")) << "tmux is not installed (scripts/deps installs it)";
    }
    void TearDown() override {
        pane.tmux("kill-server");  // vumotest goes before its directory (tempDir_)
    }

    // Starts vumotest in dir_ with the speaker into sound.wav and tones.log; after it ends the
    // pane shows its exit status and stays.
    void start() {
        pane.start("cd " + shellQuoted(dir_.string()) + " && " + shellQuoted(VUMOTEST_PATH) +
                   " --set speaker=wav:sound.wav --set speaker.log=tones.log 2>stderr.txt;"
                   " echo exit=$?; sleep 60");
        ASSERT_TRUE(pane.waitFor("Sound Generation")) << pane.capture();
        ASSERT_TRUE(pane.waitFor("SndLen() = 0")) << pane.capture();
    }
    std::string pid() const {
        // The shell's child: vumotest.
        return pc::test::shellOutput("pgrep -P " + pane.format("#{pane_pid}") + " -x vumotest");
    }

    pc::test::TempDir tempDir_{"vumotest-tmux"};
    fs::path dir_ = tempDir_.path();
    TmuxPane pane{"vumotest-test"};
};

// F1 with the defaults, then F3, then Esc: the tones as the log and the WAV file have them,
// the settings file with the defaults and the version line on the terminal.
TEST_F(VumotestTmuxTest, TonesScaleAndExit) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string screen = pane.capture();
    EXPECT_NE(screen.find("F1 - SndTone  (  100,   3)"), std::string::npos) << screen;
    EXPECT_NE(screen.find("SndMs(  1000) = 18"), std::string::npos) << screen;
    EXPECT_NE(screen.find(VERSION_LINE), std::string::npos) << screen;

    pane.keys("F1");
    std::this_thread::sleep_for(600ms);
    pane.keys("F3");
    // Eight notes of 12 ticks, 5.3 s: the queue shows 32 bytes while the first seven play,
    // 0 from the start of the last one, which then plays 12 ticks more.
    ASSERT_TRUE(pane.waitFor("SndLen() = 32", false, 5s)) << pane.capture();
    ASSERT_TRUE(pane.waitFor("SndLen() = 0", false, 10s)) << pane.capture();
    std::this_thread::sleep_for(1500ms);
    pane.keys("Escape");
    ASSERT_TRUE(pane.waitFor("exit=0", false, 10s)) << pane.capture();
    EXPECT_NE(pane.capture().find(VERSION_LINE), std::string::npos) << pane.capture();

    const std::vector<uint8_t> defaults = {0xe8, 0x03, 0x08, 0x00, 0x09, 0x00, 0x02, 0x00, 0x4c,
                                           0x04, 0x12, 0x00, 0x01, 0x00, 0x01, 0x00, 0x58, 0x02,
                                           0x78, 0x05, 0x01, 0x00, 0x12, 0x00, 0xfd, 0xff, 0x64,
                                           0x00, 0x01, 0x00, 0x17, 0x00, 0x03, 0x00, 0x64, 0x00};
    EXPECT_EQ(slurpBytes(dir_ / "vumotest.ini"), defaults);

    const std::vector<Tone> tones = ReadLog(dir_ / "tones.log");
    ASSERT_EQ(tones.size(), 9u) << TextOf(dir_ / "tones.log");
    // F1: 100 Hz for 3 ticks.
    EXPECT_NEAR(tones[0].hz, Sounded(100), 0.011);
    EXPECT_NEAR(tones[0].duration, 3 * TICK_MS, 0.11);
    // F3: the scale, 12 ticks a note, each note starting where the one before ends.
    const unsigned scale[8] = {262, 294, 330, 349, 392, 440, 494, 524};
    for (int i = 0; i < 8; ++i) {
        const Tone& t = tones[1 + i];
        EXPECT_NEAR(t.hz, Sounded(scale[i]), 0.011) << "note " << i;
        EXPECT_NEAR(t.duration, 12 * TICK_MS, 0.11) << "note " << i;
        if (i > 0) {
            EXPECT_NEAR(t.start, tones[i].start + tones[i].duration, 0.11) << "note " << i;
        }
    }
    EXPECT_GE(tones[1].start, tones[0].start + tones[0].duration - 0.11);  // F3 came later

    // The WAV file is whole, and sounds at the logged pitches where the log says.
    const Wav wav = ReadWav(dir_ / "sound.wav");
    ASSERT_TRUE(wav.whole);
    ASSERT_GT(wav.rate, 0u);
    EXPECT_NEAR(CrossingHz(wav, tones[0].start + 20, tones[0].start + tones[0].duration - 20),
                tones[0].hz, 7.0);
    const Tone& a = tones[6];  // 440 Hz
    EXPECT_NEAR(CrossingHz(wav, a.start + 50, a.start + a.duration - 50), a.hz, 3.0);
}

// Without an audio device the one warning names the WAV file's way; the form covers it at once,
// so it is said again once the form has gone.
TEST_F(VumotestTmuxTest, TheNoAudioWarningIsSaidAgainAfterTheForm) {
    pane.start("cd " + shellQuoted(dir_.string()) + " && SDL_AUDIODRIVER=no-such-driver " +
               shellQuoted(VUMOTEST_PATH) + " --set speaker=audio; echo exit=$?; sleep 60");
    ASSERT_TRUE(pane.waitFor("Sound Generation")) << pane.capture();
    pane.keys("Escape");
    ASSERT_TRUE(pane.waitFor("exit=0", false, 10s)) << pane.capture();
    // The long lines wrap at 80 columns: the screen read as one line.
    std::string screen = pane.capture();
    std::erase(screen, '\n');
    const auto again = screen.find("vumotest: at start:");
    ASSERT_NE(again, std::string::npos) << pane.capture();
    EXPECT_NE(screen.find("speaker: no audio device", again), std::string::npos) << screen;
    EXPECT_NE(screen.find("--set speaker=wav:FILE writes it to a WAV file", again),
              std::string::npos)
        << screen;
}

// Control keys are keys: Ctrl-S does not freeze the form, Ctrl-C and Ctrl-Z do not end or
// stop it; the edit typed after them still lands and is saved at Esc.
TEST_F(VumotestTmuxTest, ControlKeysAreKeysNotTerminalControls) {
    ASSERT_NO_FATAL_FAILURE(start());
    pane.keys("C-s");
    pane.keys("C-c");
    pane.keys("C-z");
    pane.keys("Tab");
    pane.keys("7");
    ASSERT_TRUE(pane.waitFor("(  100, 7  )", false, 5s)) << pane.capture();
    pane.keys("Escape");
    ASSERT_TRUE(pane.waitFor("exit=0", false, 10s)) << pane.capture();
    const std::vector<uint8_t> saved = slurpBytes(dir_ / "vumotest.ini");
    ASSERT_EQ(saved.size(), 36u);
    EXPECT_EQ(saved[32], 7);  // field 1, the F1 duration
}

// A program ended by a signal restores the terminal and still finishes its WAV file and its
// tone log: the log has each tone's line as soon as it ends (during the run), and the tone
// sounding at the signal with its length so far.
TEST_F(VumotestTmuxTest, SignalLeavesAWholeWavFileAndToneLog) {
    ASSERT_NO_FATAL_FAILURE(start());
    pane.keys("F1");
    EXPECT_TRUE(waitUntil([&] { return ReadLog(dir_ / "tones.log").size() == 1; }, 5s))
        << "the F1 tone's line while vumotest runs: " << TextOf(dir_ / "tones.log");
    pane.keys("F4");
    // The slide (18 steps of a tick, about a second) is under way once two of its steps are
    // logged; the signal then comes in the middle of it, however late the key arrived.
    EXPECT_TRUE(waitUntil([&] { return ReadLog(dir_ / "tones.log").size() >= 3; }, 5s))
        << "the slide's first steps: " << TextOf(dir_ / "tones.log");
    const std::string program = pid();
    ASSERT_FALSE(program.empty());
    ::kill(std::stoi(program), SIGTERM);
    ASSERT_TRUE(pane.waitFor("exit=", false, 10s)) << pane.capture();
    // The full-screen display is gone: the form is no longer on the screen.
    EXPECT_EQ(pane.capture().find("Sound Generation"), std::string::npos) << pane.capture();
    const Wav wav = ReadWav(dir_ / "sound.wav");
    EXPECT_TRUE(wav.whole);
    EXPECT_GT(wav.samples.size(), 0u);
    // F1, then the slide's steps of one tick each up to the one cut by the signal.
    const std::vector<Tone> tones = ReadLog(dir_ / "tones.log");
    ASSERT_GE(tones.size(), 3u) << TextOf(dir_ / "tones.log");
    EXPECT_NEAR(tones[0].hz, Sounded(100), 0.011);
    for (std::size_t i = 2; i < tones.size(); ++i) {
        EXPECT_NEAR(tones[i].start, tones[i - 1].start + tones[i - 1].duration, 0.11) << i;
    }
    EXPECT_LE(tones.back().duration, TICK_MS + 0.11);
}

}  // namespace
