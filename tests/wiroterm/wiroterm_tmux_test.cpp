// The real wiroterm in a real terminal: tmux runs it in an 80 x 25 pane with COM1 on a pty,
// send-keys types, capture-pane reads the screen, and lrzsz's sx and rx are the far end.
//
// Real time: every wait is bounded; the tmux server, the peers and the temporary directory of
// a test are always removed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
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
using pc::test::slurpBytes;
using pc::test::TmuxPane;
using pc::test::waitUntil;

// A peer process; killed (with its process group) if still running at the end.
class Peer {
  public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    // Runs `argv` in `dir` with standard input and output on `in` and `out`.
    void start(const fs::path& dir, std::vector<std::string> argv, int in, int out) {
        pid_ = fork();
        if (pid_ == 0) {
            setpgid(0, 0);
            if (chdir(dir.c_str()) != 0) _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
    }
    // The exit status, or -1 when it had not ended within `limit`.
    int wait(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool running() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

class WirotermTmuxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"tmux", "sx", "rx"}) {
            ASSERT_TRUE(installed(tool)) << tool << " is not installed (scripts/deps installs it)";
        }
    }
    void TearDown() override {
        pane.tmux("kill-server");  // wiroterm goes before its directory (tempDir_)
    }

    fs::path link() const { return dir_ / "com1"; }

    // Starts wiroterm in `dir_` with COM1's pty linked at link(); after it ends the pane shows
    // its exit status and stays.
    void start() {
        pane.start("cd " + pc::test::shellQuoted(dir_.string()) + " && " +
                   pc::test::shellQuoted(WIROTERM_PATH) +
                   " --set com1=pty:" + pc::test::shellQuoted(link().string()) +
                   " 2>stderr.txt; echo exit=$?; sleep 60");
        ASSERT_TRUE(waitUntil([&] { return fs::is_symlink(link()); }, 10s)) << capture();
        ASSERT_TRUE(waitFor("no errors")) << capture();
    }
    std::string capture() const { return pane.capture(); }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        std::string s = capture();
        std::size_t at = 0;
        while (at <= s.size() && out.size() < 25) {
            const std::size_t nl = s.find('\n', at);
            out.push_back(s.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
            if (nl == std::string::npos) break;
            at = nl + 1;
        }
        out.resize(25);
        return out;
    }
    void keys(const std::string& k) const { pane.keys(k); }
    void type(const std::string& text) const { pane.type(text); }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 10s) const {
        return pane.waitFor(text, false, limit);
    }
    int count(const std::string& text) const {
        const std::string s = capture();
        int n = 0;
        for (std::size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
        return n;
    }
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    int openSlave() const {
        const int fd = open(link().c_str(), O_RDWR | O_NOCTTY);
        if (fd >= 0) {
            termios t{};
            tcgetattr(fd, &t);
            cfmakeraw(&t);
            tcsetattr(fd, TCSANOW, &t);
        }
        return fd;
    }

    pc::test::TempDir tempDir_{"wiroterm-tmux"};
    fs::path dir_ = tempDir_.path();
    TmuxPane pane{"wiroterm-test"};
};

std::vector<uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// XMODEM files arrive whole blocks long: the sent bytes, then SUB (0x1A) up to the block end.
void ExpectSameUpToPadding(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& got) {
    ASSERT_EQ(got.size(), (sent.size() + 127) / 128 * 128);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
    for (std::size_t i = sent.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0x1A) << i;
}

// Runs rx with its standard input and output on pipes that this process relays to and from
// the pty. On a pty, rx's last act (the ACK of the EOT) is lost when it flushes the line on
// exit before the far side has read it; behind pipes its flush reaches no line, and the relay
// delivers every byte it wrote.
int RunRxThroughRelay(const fs::path& dir, const std::string& name, int slave,
                      std::chrono::milliseconds limit) {
    int toRx[2], fromRx[2];
    if (pipe(toRx) != 0 || pipe(fromRx) != 0) return -2;
    Peer rx;
    rx.start(dir, {"rx", "-c", name}, toRx[0], fromRx[1]);
    close(toRx[0]);
    close(fromRx[1]);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool rxOpen = true;
    uint8_t buffer[4096];
    while (rxOpen && std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{slave, POLLIN, 0}, {fromRx[0], POLLIN, 0}};
        if (poll(fds, 2, 50) < 0) break;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(slave, buffer, sizeof buffer);
            if (n > 0) (void)!write(toRx[1], buffer, static_cast<std::size_t>(n));
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(fromRx[0], buffer, sizeof buffer);
            if (n > 0) {
                (void)!write(slave, buffer, static_cast<std::size_t>(n));
            } else {
                rxOpen = false;  // rx has ended and everything it wrote has gone out
            }
        }
    }
    close(toRx[1]);
    close(fromRx[0]);
    return rx.wait(2s);
}

TEST_F(WirotermTmuxTest, ReceivesFromSxSendsToRxAndSavesItsSettings) {
    // 115200 bit/s from the settings file; the rest defaults.
    writeFile("wiroterm.ini", {0, 0, 0, 1, 0, 0, 0});
    ASSERT_NO_FATAL_FAILURE(start());
    {
        const auto r = rows();
        const std::string expected = " COM1 │ 115k 8-1-N │ ANSI │ NONE │    │ no errors    │";
        EXPECT_EQ(r[24].substr(0, expected.size()), expected);
        EXPECT_NE(r[24].find("CTS="), std::string::npos);
    }

    // PgDn, a file name, Enter: the terminal asks for the file; sx sends it.
    const std::vector<uint8_t> incoming = RandomBytes(20000, 1);
    writeFile("outgoing-for-sx.bin", incoming);
    keys("NPage");
    ASSERT_TRUE(waitFor("File name for your computer >")) << capture();
    type("got.bin");
    keys("Enter");
    ASSERT_TRUE(waitFor("Waiting...")) << capture();
    {
        const int slave = openSlave();
        ASSERT_GE(slave, 0);
        Peer sx;
        sx.start(dir_, {"sx", "outgoing-for-sx.bin"}, slave, slave);
        close(slave);
        EXPECT_EQ(sx.wait(60s), 0) << capture();
    }
    ASSERT_TRUE(waitFor("transfer successful", 20s)) << capture();
    EXPECT_TRUE(waitFor("block check:CRC"));
    EXPECT_TRUE(waitFor("block:157 bytes: 20096"));
    ExpectSameUpToPadding(incoming, slurpBytes(dir_ / "got.bin"));

    // PgUp, a file name, Enter: the terminal sends; rx receives.
    const std::vector<uint8_t> outgoing = RandomBytes(9000, 2);
    writeFile("send.bin", outgoing);
    keys("PPage");
    ASSERT_TRUE(waitFor("File name >")) << capture();
    type("send.bin");
    keys("Enter");
    ASSERT_TRUE(waitUntil([&] { return count("Waiting...") == 2; }, 10s)) << capture();
    {
        const int slave = openSlave();
        ASSERT_GE(slave, 0);
        EXPECT_EQ(RunRxThroughRelay(dir_, "from-terminal.bin", slave, 60s), 0) << capture();
        close(slave);
    }
    ASSERT_TRUE(waitUntil([&] { return count("transfer successful") == 2; }, 20s)) << capture();
    // On a loaded host rx may refuse a block it got too slowly (it allows a tenth of a
    // second between two characters); the terminal then shows the error and sends it again.
    EXPECT_TRUE(waitFor("block:71 bytes: 9088"));
    ExpectSameUpToPadding(outgoing, slurpBytes(dir_ / "from-terminal.bin"));

    // Alt+N shows "LF"; Alt+X saves the settings, clears the screen and leaves the title box.
    keys("M-n");
    ASSERT_TRUE(waitUntil([&] { return rows()[24].find("│ LF │") != std::string::npos; }, 10s))
        << capture();
    keys("M-x");
    ASSERT_TRUE(waitFor("exit=0")) << capture();
    EXPECT_EQ(slurpBytes(dir_ / "wiroterm.ini"), (std::vector<uint8_t>{0, 0, 0, 1, 0, 1, 0}));
    const std::string screen = capture();
    EXPECT_NE(screen.find("╒═══"), std::string::npos) << screen;
    EXPECT_NE(screen.find("Wirox v2.0"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("transfer successful"), std::string::npos) << screen;
    EXPECT_FALSE(fs::exists(link()));  // the LINK goes with the program
}

TEST_F(WirotermTmuxTest, TypedKeysGoToThePeerAndItsTextIsShown) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int slave = openSlave();
    ASSERT_GE(slave, 0);
    type("hello");
    keys("Enter");
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < 6 && std::chrono::steady_clock::now() < end) {
        pollfd p{slave, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char c[64];
            const ssize_t n = read(slave, c, sizeof c);
            if (n > 0) got.append(c, static_cast<std::size_t>(n));
        }
    }
    EXPECT_EQ(got, "hello\r");
    const std::string text = "\x1b[2J\x1b[3;5Hfrom the peer\x1b[31m red";
    ASSERT_EQ(write(slave, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(waitFor("from the peer red")) << capture();
    const auto r = rows();
    EXPECT_EQ(r[2].substr(0, 21), "    from the peer red");
    EXPECT_EQ(r[0], "");
    close(slave);
    keys("M-x");
    ASSERT_TRUE(waitFor("exit=0")) << capture();
}

// Control keys are keys: Ctrl-S and Ctrl-Q neither freeze the display nor stay in the host
// terminal, Ctrl-C and Ctrl-Z neither end nor suspend the program. All reach the line.
TEST_F(WirotermTmuxTest, ControlKeysGoToThePeerAndTheProgramRunsOn) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int slave = openSlave();
    ASSERT_GE(slave, 0);
    keys("C-s");
    keys("C-q");
    keys("C-c");
    keys("C-z");
    type("x");
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (got.size() < 5 && std::chrono::steady_clock::now() < end) {
        pollfd p{slave, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char c[64];
            const ssize_t n = read(slave, c, sizeof c);
            if (n > 0) got.append(c, static_cast<std::size_t>(n));
        }
    }
    EXPECT_EQ(got, "\x13\x11\x03\x1ax");
    const std::string text = "still here";
    ASSERT_EQ(write(slave, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(waitFor("still here")) << capture();
    close(slave);
    keys("M-x");
    ASSERT_TRUE(waitFor("exit=0")) << capture();
}

}  // namespace
