// A wiroterm session recorded in real time (tmux, COM1 on a pty, lrzsz's sx sending a file,
// keys typed before, during and after), then replayed headless: each replay ends as the
// session did, with the same final screen, received file and serial output, byte for byte; a
// recording cut short replays up to its cut; an edited one says where it diverges.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"

#ifndef WIROTERM_PATH
#error "WIROTERM_PATH must name the wiroterm binary"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using pc::test::installed;
using pc::test::shellQuoted;
using pc::test::slurp;
using pc::test::TempDir;
using pc::test::TmuxPane;
using pc::test::waitUntil;

constexpr int DIVERGED = 3;  // a replay's status when it does not do what the recording did

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What the recording says COM1 sent, in order.
std::string recordedOutput(const std::string& recording) {
    std::string out;
    for (const std::string& line : lines(recording)) {
        const auto at = line.find(" com1 out ");
        if (at == std::string::npos) continue;
        std::istringstream hex(line.substr(at + 10));
        for (std::string pair; hex >> pair;) out += static_cast<char>(std::stoi(pair, nullptr, 16));
    }
    return out;
}

class WirotermReplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"tmux", "sx"}) {
            ASSERT_TRUE(installed(tool)) << tool << " is not installed (scripts/deps installs it)";
        }
    }

    // Replays `recording` in a fresh directory `name` with the final screen and COM1's
    // output into files there; its exit status.
    int replay(const std::string& name, const fs::path& recording) {
        const fs::path dir = session_.path() / name;
        fs::create_directory(dir);
        pc::test::Process p({{WIROTERM_PATH, "--replay", recording.string(), "--set",
                              "console.dump=screen.txt", "--set", "com1=file:out.bin"},
                             (dir / "stderr.txt").string(),
                             "",
                             dir.string()});
        return p.wait(60s);
    }
    std::string in(const std::string& dir, const std::string& file) const {
        return slurp((session_.path() / dir / file).string());
    }

    TempDir session_{"wiroterm-replay"};
    TmuxPane pane_{"wiroterm-replay"};
};

// A session ended by a signal from outside: the recording ends at the machine's last step,
// naming the signal, with the status a shell shows for it; each replay stops there with that
// status, the same screen and the same line output, without a divergence.
TEST_F(WirotermReplayTest, ASessionEndedByASignalReplaysToWhereItEnded) {
    const fs::path live = session_.path() / "live";
    fs::create_directory(live);
    const fs::path link = live / "com1";
    pane_.start("cd " + shellQuoted(live.string()) + " && " + shellQuoted(WIROTERM_PATH) +
                " --record session.rec --set com1=pty:" + shellQuoted(link.string()) +
                " 2>stderr.txt; echo exit=$?; sleep 60");
    ASSERT_TRUE(waitUntil([&] { return fs::is_symlink(link); }, 10s)) << pane_.capture();
    ASSERT_TRUE(pane_.waitFor("no errors")) << pane_.capture();
    const int far = ::open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(far, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(far, &raw), 0);
    ::cfmakeraw(&raw);
    ::tcsetattr(far, TCSANOW, &raw);
    pane_.type("abc");
    ASSERT_EQ(::write(far, "from afar", 9), 9);
    ASSERT_TRUE(pane_.waitFor("from afar")) << pane_.capture();
    std::string sent;
    ASSERT_TRUE(waitUntil(
        [&] {
            char buffer[64];
            const ssize_t n = ::read(far, buffer, sizeof buffer);
            if (n > 0) sent.append(buffer, static_cast<std::size_t>(n));
            return sent.size() >= 3;
        },
        10s));
    EXPECT_EQ(sent, "abc");
    const pid_t program = pane_.program();
    ASSERT_GT(program, 0);
    ASSERT_EQ(::kill(program, SIGTERM), 0);
    ASSERT_TRUE(pane_.waitFor("exit=143")) << pane_.capture();
    ::close(far);
    const fs::path recording = live / "session.rec";
    const std::string recorded = slurp(recording.string());
    const std::vector<std::string> all = lines(recorded);
    ASSERT_FALSE(all.empty());
    EXPECT_NE(all.back().find(" end 143 signal 15"), std::string::npos) << all.back();
    EXPECT_EQ(recordedOutput(recorded), "abc");

    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(replay(run, recording), 143) << in(run, "stderr.txt");
        EXPECT_NE(in(run, "stderr.txt").find("ended by signal 15"), std::string::npos)
            << in(run, "stderr.txt");
        EXPECT_NE(in(run, "screen.txt").find("from afar"), std::string::npos)
            << in(run, "screen.txt");
        EXPECT_EQ(in(run, "out.bin"), "abc");
    }
    EXPECT_EQ(in("first", "screen.txt"), in("second", "screen.txt"));
}

TEST_F(WirotermReplayTest, ARecordedSessionReplaysToTheSameScreenFileAndLine) {
    const fs::path live = session_.path() / "live";
    fs::create_directory(live);
    std::string data;
    std::mt19937 random(5);
    for (int i = 0; i < 20000; ++i) data += static_cast<char>(random() & 0xFF);
    writeText(live / "for-sx.bin", data);
    const fs::path link = live / "com1";

    // The session, in real time.
    pane_.start("cd " + shellQuoted(live.string()) + " && " + shellQuoted(WIROTERM_PATH) +
                " --record session.rec --set console.dump=screen.txt --set com1=pty:" +
                shellQuoted(link.string()) + " 2>stderr.txt; echo exit=$?; sleep 60");
    ASSERT_TRUE(waitUntil([&] { return fs::is_symlink(link); }, 10s)) << pane_.capture();
    ASSERT_TRUE(pane_.waitFor("no errors")) << pane_.capture();
    pane_.type("hello");
    pane_.keys("NPage");
    ASSERT_TRUE(pane_.waitFor("File name for your computer >")) << pane_.capture();
    pane_.type("got.bin");
    pane_.keys("Enter");
    ASSERT_TRUE(pane_.waitFor("Waiting...")) << pane_.capture();
    {
        pc::test::Process sx({{"sh", "-c", "exec sx for-sx.bin <com1 >com1"},
                              (live / "sx.txt").string(),
                              "",
                              live.string()});
        pane_.type("abc");  // typed during the transfer
        ASSERT_EQ(sx.wait(60s), 0) << pane_.capture();
    }
    ASSERT_TRUE(pane_.waitFor("transfer successful", false, 20s)) << pane_.capture();
    pane_.type("xyz");
    pane_.keys("M-x");
    ASSERT_TRUE(pane_.waitFor("exit=0")) << pane_.capture();
    const fs::path recording = live / "session.rec";
    const std::string recorded = slurp(recording.string());
    ASSERT_NE(recorded.find(" end 0\n"), std::string::npos) << recorded.substr(0, 2000);
    const std::string sent = recordedOutput(recorded);
    ASSERT_FALSE(sent.empty());

    // Twice, headless: the same end, screen, received file and line output as the session.
    for (const char* run : {"first", "second"}) {
        SCOPED_TRACE(run);
        EXPECT_EQ(replay(run, recording), 0) << in(run, "stderr.txt");
        EXPECT_EQ(in(run, "screen.txt"), slurp((live / "screen.txt").string()));
        EXPECT_EQ(in(run, "got.bin"), slurp((live / "got.bin").string()));
        EXPECT_EQ(in(run, "out.bin"), sent);
    }
    EXPECT_EQ(in("first", "got.bin").substr(0, data.size()), data);

    // Cut at a random line of its inputs: it replays up to there and stops there, without a
    // divergence, having sent what the recording holds up to the cut.
    const std::vector<std::string> all = lines(recorded);
    std::size_t begin = 0;
    while (begin < all.size() && all[begin] != "begin") ++begin;
    ASSERT_LT(begin + 2, all.size());
    std::mt19937 anywhere{std::random_device{}()};
    const std::size_t cut =
        std::uniform_int_distribution<std::size_t>(begin + 1, all.size() - 2)(anywhere);
    std::string shortened;
    for (std::size_t i = 0; i <= cut; ++i) shortened += all[i] + "\n";
    writeText(session_.path() / "cut.rec", shortened);
    EXPECT_EQ(replay("cut", session_.path() / "cut.rec"), 0) << "cut after line " << cut + 1;
    const std::string sentBeforeCut = recordedOutput(shortened);
    const std::string cutOut = in("cut", "out.bin");
    EXPECT_EQ(cutOut.substr(0, sentBeforeCut.size()), sentBeforeCut)
        << "cut after line " << cut + 1;
    EXPECT_EQ(sent.substr(0, cutOut.size()), cutOut);
    EXPECT_NE(in("cut", "stderr.txt").find("cut short"), std::string::npos);

    // One received byte changed: the terminal refuses that block, and the replay says where.
    std::vector<std::string> edited = all;
    int changed = 0;
    std::size_t line = 0;
    for (std::size_t i = 0; i < edited.size() && changed < 3; ++i) {
        if (edited[i].find(" com1 in 01 ") == std::string::npos) continue;
        if (++changed < 3) continue;  // the third block
        std::string& l = edited[i];
        const std::size_t at = l.size() - 5;  // a data byte near the end of the run
        l[at] = l[at] == '0' ? '1' : '0';
        line = i + 1;
    }
    ASSERT_EQ(changed, 3);
    std::string editedText;
    for (const auto& l : edited) editedText += l + "\n";
    writeText(session_.path() / "edited.rec", editedText);
    EXPECT_EQ(replay("edited", session_.path() / "edited.rec"), DIVERGED);
    const std::string said = in("edited", "stderr.txt");
    EXPECT_NE(said.find("replay diverges at "), std::string::npos) << said;
    // The block's last characters may come in on a later line than the changed one.
    const std::string after = "after the input of line ";
    const auto named = said.find(after);
    ASSERT_NE(named, std::string::npos) << said;
    EXPECT_GE(std::stoul(said.substr(named + after.size())), line) << said;
    EXPECT_NE(said.find("com1 sent"), std::string::npos) << said;
}

}  // namespace
