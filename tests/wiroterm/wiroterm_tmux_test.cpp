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
#include "tests/wiroterm/real_peers.h"
#include "tests/wiroterm/xmodem_peer.h"

#ifndef WIROTERM_PATH
#error "WIROTERM_PATH must name the wiroterm binary"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using pc::test::ExpectSameUpToPadding;
using pc::test::installed;
using pc::test::Peer;
using pc::test::RandomBytes;
using pc::test::RelayHooks;
using pc::test::RunThroughRelay;
using pc::test::slurpBytes;
using pc::test::TmuxPane;
using pc::test::waitUntil;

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
    // PgUp ("PPage", send) or PgDn ("NPage", receive), the file name and Enter; true once
    // the transfer waits for the far end.
    bool startTransfer(const std::string& key, const std::string& name) const {
        const int waiting = count("Waiting...");
        keys(key);
        if (!waitFor(key == "PPage" ? "File name >" : "File name for your computer >")) {
            return false;
        }
        type(name);
        keys("Enter");
        return waitUntil([&] { return count("Waiting...") > waiting; }, 10s);
    }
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

    // PgDn, `name` and Enter; once the terminal waits, sx sends `data` (from a file) through a
    // relay with `hooks`, and `after` runs with the pty's slave still open. sx's exit status.
    int receiveFromSx(const std::string& name, const std::vector<uint8_t>& data,
                      const RelayHooks& hooks, const std::function<void(int slave)>& after = {}) {
        writeFile("for-sx.bin", data);
        if (!startTransfer("NPage", name)) return -3;
        const int slave = openSlave();
        if (slave < 0) return -3;
        const int status = RunThroughRelay(dir_, {"sx", "for-sx.bin"}, slave, 60s, hooks);
        if (after) after(slave);
        close(slave);
        return status;
    }

    pc::test::TempDir tempDir_{"wiroterm-tmux"};
    fs::path dir_ = tempDir_.path();
    TmuxPane pane{"wiroterm-test"};
};

// Follows the frames of an XMODEM stream with CRC (SOH and 132 characters; EOT between
// them), as a sender writes it: each byte is a frame's start, inside a frame, or an EOT.
class XmodemStream {
  public:
    enum class Byte { FrameStart, InFrame, Eot, Other };
    Byte next(uint8_t b) {
        if (left_ > 0) {
            --left_;
            return Byte::InFrame;
        }
        if (b == SOH) {
            left_ = 132;
            return Byte::FrameStart;
        }
        return b == EOT ? Byte::Eot : Byte::Other;
    }
    static constexpr uint8_t SOH = wiroterm_test::XM_SOH;
    static constexpr uint8_t EOT = wiroterm_test::XM_EOT;

  private:
    int left_ = 0;
};

// Three blocks whose third frame (number 3, complement, data, CRC) ends in 0x04 and holds
// no other SOH, EOT or CAN: without its SOH it reads as no header up to that last byte.
std::vector<uint8_t> ThirdCheckEndingInEot() {
    const auto control = [](uint8_t b) { return b == 0x01 || b == 0x04 || b == 0x18; };
    for (unsigned seed = 1;; ++seed) {
        std::vector<uint8_t> data = RandomBytes(384, seed);
        for (std::size_t i = 256; i < 384; ++i) {
            if (control(data[i])) data[i] ^= 0x40;
        }
        const uint16_t crc = wiroterm_test::Crc16Xmodem(data.data() + 256, 128);
        if ((crc & 0xFF) == 0x04 && !control(static_cast<uint8_t>(crc >> 8))) return data;
    }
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
    ASSERT_TRUE(startTransfer("NPage", "got.bin")) << capture();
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
    ASSERT_TRUE(startTransfer("PPage", "send.bin")) << capture();
    {
        const int slave = openSlave();
        ASSERT_GE(slave, 0);
        EXPECT_EQ(RunThroughRelay(dir_, {"rx", "-c", "from-terminal.bin"}, slave, 60s), 0)
            << capture();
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

// The line loses the SOH of block 3, whose CRC ends in 0x04: the rest of the frame reads as
// bytes that are no header, its last byte and sx's silence after it as an EOT alone. It is
// not taken for the end: the block comes again and the file arrives whole.
TEST_F(WirotermTmuxTest, ABlockWhoseSohIsLostIsSentAgainNotTakenForTheEnd) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<uint8_t> data = ThirdCheckEndingInEot();
    XmodemStream stream;
    bool held = false;  // an SOH waits for its block number
    bool lost = false;
    RelayHooks hooks;
    hooks.fromPeer = [&](std::vector<uint8_t>& chunk) {
        std::vector<uint8_t> out;
        for (const uint8_t b : chunk) {
            const XmodemStream::Byte kind = stream.next(b);
            if (held) {
                held = false;
                if (b == 3 && !lost) {
                    lost = true;  // block 3's first frame goes without its SOH
                } else {
                    out.push_back(XmodemStream::SOH);
                }
            }
            if (kind == XmodemStream::Byte::FrameStart) {
                held = true;
            } else {
                out.push_back(b);
            }
        }
        chunk = out;
        return true;
    };
    EXPECT_EQ(receiveFromSx("got.bin", data, hooks), 0) << capture();
    EXPECT_TRUE(lost);
    ASSERT_TRUE(waitFor("transfer successful", 20s)) << capture();
    const std::vector<uint8_t> got = slurpBytes(dir_ / "got.bin");
    EXPECT_EQ(got.size(), data.size()) << "every block, the one whose SOH was lost too";
    EXPECT_TRUE(got == data);
}

// What a sender's side writes after its end: the EOT and a shell prompt in one burst from a
// sender that then exits, or a menu line starting with Ctrl-A after the EOT's ACK. Neither
// costs the file.
struct AfterEndCase {
    const char* name;
    bool sameBurst;
    std::string text;
};
void PrintTo(const AfterEndCase& c, std::ostream* os) {
    *os << c.name;
}

class WirotermAfterEndTest : public WirotermTmuxTest,
                             public ::testing::WithParamInterface<AfterEndCase> {};

TEST_P(WirotermAfterEndTest, TextAfterTheEndOfAReceiveKeepsTheFile) {
    const AfterEndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<uint8_t> data = RandomBytes(300, 5);
    XmodemStream stream;
    RelayHooks hooks;
    if (c.sameBurst) {
        hooks.fromPeer = [&](std::vector<uint8_t>& chunk) {
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                if (stream.next(chunk[i]) != XmodemStream::Byte::Eot) continue;
                chunk.resize(i + 1);
                chunk.insert(chunk.end(), c.text.begin(), c.text.end());
                return false;  // and gone
            }
            return true;
        };
    }
    const auto after = [&](int slave) {
        if (!c.sameBurst) (void)!write(slave, c.text.data(), c.text.size());
    };
    const int sx = receiveFromSx("got.bin", data, hooks, after);
    if (!c.sameBurst) {
        EXPECT_EQ(sx, 0);
    }
    ASSERT_TRUE(waitFor("transfer successful", 20s)) << capture();
    EXPECT_EQ(count("transfer canceled"), 0);
    ExpectSameUpToPadding(data, slurpBytes(dir_ / "got.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WirotermAfterEndTest,
    ::testing::Values(AfterEndCase{"PromptInTheEotsBurstThenGone", true, "\r\n$ "},
                      AfterEndCase{"MenuLineStartingWithCtrlA", false, "\x01 Main menu\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// rx starts after PgUp, as README says, so the pty's lines come on only with it; it takes
// every block, and its ACK of the EOT never reaches the line before it exits. The terminal
// sees it leave and says so at once.
TEST_F(WirotermTmuxTest, ASendWhoseReceiverCameAfterPgUpAndLeftWithoutTheEndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::vector<uint8_t> outgoing = RandomBytes(1000, 7);
    writeFile("send.bin", outgoing);
    ASSERT_TRUE(startTransfer("PPage", "send.bin")) << capture();
    XmodemStream stream;
    bool eotPassed = false;
    RelayHooks hooks;
    hooks.toPeer = [&](std::vector<uint8_t>& chunk) {
        for (const uint8_t b : chunk) eotPassed |= stream.next(b) == XmodemStream::Byte::Eot;
    };
    hooks.fromPeer = [&](std::vector<uint8_t>& chunk) {
        if (eotPassed) chunk.clear();  // the answer to the EOT is lost
        return true;
    };
    const int slave = openSlave();
    ASSERT_GE(slave, 0);
    EXPECT_EQ(RunThroughRelay(dir_, {"rx", "-c", "got.bin"}, slave, 60s, hooks), 0) << capture();
    close(slave);  // rx's side of the line is gone
    EXPECT_TRUE(eotPassed);
    ASSERT_TRUE(waitFor("file sent, end not acknowledged", 10s)) << capture();
    EXPECT_EQ(count("transfer canceled"), 0);
    ExpectSameUpToPadding(outgoing, slurpBytes(dir_ / "got.bin"));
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

// A stream of lines from the peer scrolls the window above the status line, frame after frame:
// once it has ended, the terminal shows the stream's last lines where the machine's screen has
// them, a coloured line in its colour, the line begun last at the cursor's row, and the status
// line as it was.
TEST_F(WirotermTmuxTest, AStreamOfLinesScrollsTheTerminalAsTheMachinesScreen) {
    ASSERT_NO_FATAL_FAILURE(start());
    const int slave = openSlave();
    ASSERT_GE(slave, 0);
    ASSERT_TRUE(waitFor("DCD=1")) << capture();
    const std::string status = rows()[24];
    constexpr int LINES = 120;
    auto lineText = [](int n) {
        std::string text = "line " + std::to_string(1000 + n) + " ";
        while (text.size() < 36) text += static_cast<char>('a' + (text.size() + n) % 26);
        return text;
    };
    std::string stream;
    for (int n = 0; n < LINES; ++n) {
        const bool red = n == LINES - 5;
        stream += (red ? "\x1b[31m" : "") + lineText(n) + (red ? "\x1b[0m" : "") + "\r\n";
    }
    stream += "begun";
    ASSERT_EQ(write(slave, stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    ASSERT_TRUE(waitFor("begun", 20s)) << capture();
    const auto r = rows();
    for (int row = 1; row <= 23; ++row) {
        EXPECT_EQ(r[row - 1], lineText(LINES - 24 + row)) << "row " << row;
    }
    EXPECT_EQ(r[23], "begun");
    EXPECT_EQ(r[24], status);
    EXPECT_NE(pane.capture(true).find("\x1b[31m" + lineText(LINES - 5)), std::string::npos)
        << pane.capture(true);
    EXPECT_EQ(pane.format("#{cursor_x},#{cursor_y}"), "5,23");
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
