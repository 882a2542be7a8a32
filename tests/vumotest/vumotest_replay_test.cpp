// A vumotest session recorded in real time (tmux; F-keys and digits typed into a field, its
// speaker into a WAV file), then replayed headless twice: each replay ends as the session
// did, with the same final screen and a WAV file identical to the session's, byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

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
using pc::test::slurp;

TEST(VumotestReplayTest, ARecordedSessionReplaysToTheSameScreenAndSound) {
    ASSERT_TRUE(installed("tmux")) << "tmux is not installed (scripts/deps installs it)";
    pc::test::TempDir session("vumotest-replay");
    const fs::path live = session.path() / "live";
    fs::create_directory(live);
    {
        pc::test::TmuxPane pane("vumotest-replay");
        pane.start("cd " + shellQuoted(live.string()) + " && " + shellQuoted(VUMOTEST_PATH) +
                   " --record session.rec --set speaker=wav:sound.wav"
                   " --set console.dump=screen.txt 2>stderr.txt; echo exit=$?; sleep 60");
        ASSERT_TRUE(pane.waitFor("SndLen() = 0")) << pane.capture();
        pane.keys("F1");
        std::this_thread::sleep_for(400ms);
        pane.type("250");  // into the frequency field, then F1 again
        pane.keys("Enter");
        pane.keys("F1");
        std::this_thread::sleep_for(700ms);
        pane.keys("F6");
        std::this_thread::sleep_for(900ms);
        pane.keys("Escape");
        ASSERT_TRUE(pane.waitFor("exit=0", false, 10s)) << pane.capture();
    }
    const std::string recorded = slurp((live / "session.rec").string());
    ASSERT_NE(recorded.find(" end 0\n"), std::string::npos) << recorded;
    const std::string sound = slurp((live / "sound.wav").string());
    ASSERT_GT(sound.size(), 44u);

    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        const fs::path dir = session.path() / run;
        fs::create_directory(dir);
        pc::test::Process replay(
            {{VUMOTEST_PATH, "--replay", (live / "session.rec").string(), "--set",
              "speaker=wav:sound.wav", "--set", "console.dump=screen.txt"},
             (dir / "stderr.txt").string(),
             "",
             dir.string()});
        ASSERT_EQ(replay.wait(60s), 0) << slurp((dir / "stderr.txt").string());
        EXPECT_EQ(slurp((dir / "screen.txt").string()), slurp((live / "screen.txt").string()));
        EXPECT_TRUE(slurp((dir / "sound.wav").string()) == sound) << "the WAV files differ";
    }
}

// A session ended by a hang-up (its terminal gone): the recording ends at the machine's last
// step with the signal named; each replay stops there with status 129 and the same screen.
TEST(VumotestReplayTest, ASessionEndedByAHangUpReplaysToWhereItEnded) {
    ASSERT_TRUE(installed("tmux")) << "tmux is not installed (scripts/deps installs it)";
    pc::test::TempDir session("vumotest-replay");
    const fs::path live = session.path() / "live";
    fs::create_directory(live);
    pc::test::TmuxPane pane("vumotest-replay");
    pane.start("cd " + shellQuoted(live.string()) + " && " + shellQuoted(VUMOTEST_PATH) +
               " --record session.rec --set speaker=none 2>stderr.txt; echo exit=$?; sleep 60");
    ASSERT_TRUE(pane.waitFor("SndLen() = 0")) << pane.capture();
    pane.type("1234");  // into the frequency field, then F1 sounds it
    ASSERT_TRUE(pane.waitFor("( 1234,")) << pane.capture();
    pane.keys("F1");
    std::this_thread::sleep_for(300ms);
    const pid_t program = pane.program();
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, SIGHUP), 0);
    ASSERT_TRUE(pane.waitFor("exit=129")) << pane.capture();
    const std::string recorded = slurp((live / "session.rec").string());
    ASSERT_GT(recorded.size(), 1u);
    const std::string last = recorded.substr(recorded.rfind('\n', recorded.size() - 2) + 1);
    EXPECT_NE(last.find(" end 129 signal 1\n"), std::string::npos) << last;

    std::string screen;
    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        const fs::path dir = session.path() / run;
        fs::create_directory(dir);
        pc::test::Process replay({{VUMOTEST_PATH, "--replay", (live / "session.rec").string(),
                                   "--set", "console.dump=screen.txt"},
                                  (dir / "stderr.txt").string(),
                                  "",
                                  dir.string()});
        ASSERT_EQ(replay.wait(60s), 129) << slurp((dir / "stderr.txt").string());
        const std::string shown = slurp((dir / "screen.txt").string());
        EXPECT_NE(shown.find("( 1234,"), std::string::npos) << shown;
        if (screen.empty()) screen = shown;
        EXPECT_EQ(shown, screen);
    }
}

}  // namespace
