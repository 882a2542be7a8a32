// The real wiroterm in tmux with COM1 on the modem (`--set com1=modem`), in real time: its
// modem keys (Alt+I, Alt+D, Alt+G) against the modem, a call to a loopback server of the
// test's own with lrzsz's sx behind it (raw, and speaking telnet), a call coming in, and two
// simulated machines calling each other through their modems for an XMODEM transfer.
//
// Only 127.0.0.1 is used. Every wait is bounded; panes, peers and directories are removed.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bridge_support.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tmux_pane.h"
#include "tests/wiroterm/real_peers.h"

#ifndef WIROTERM_PATH
#error "WIROTERM_PATH must name the wiroterm binary"
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using pc::host::Fd;
using pc::test::ExpectSameUpToPadding;
using pc::test::RandomBytes;
using pc::test::RunThroughRelay;
using pc::test::slurp;
using pc::test::slurpBytes;
using pc::test::TmuxPane;
using pc::test::waitUntil;

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253;
constexpr uint8_t BINARY = 0, SGA = 3;

// The far end's side of telnet, written for this test alone (not the modem's codec): IAC IAC
// is a data byte 0xFF, every other command is dropped.
class FarTelnet {
  public:
    void decode(const uint8_t* in, std::size_t n, std::vector<uint8_t>& out) {
        for (std::size_t i = 0; i < n; ++i) {
            const uint8_t b = in[i];
            switch (state_) {
                case 0:  // data
                    if (b == IAC) {
                        state_ = 1;
                    } else {
                        out.push_back(b);
                    }
                    break;
                case 1:  // after IAC
                    if (b == IAC) {
                        out.push_back(IAC);
                        state_ = 0;
                    } else if (b == SB) {
                        state_ = 3;
                    } else {
                        state_ = b >= WILL ? 2 : 0;
                    }
                    break;
                case 2:  // the option of WILL/WONT/DO/DONT
                    state_ = 0;
                    break;
                case 3:  // subnegotiation
                    if (b == IAC) state_ = 4;
                    break;
                case 4:
                    state_ = b == SE ? 0 : 3;
                    break;
            }
        }
    }
    static void encode(const uint8_t* in, std::size_t n, std::vector<uint8_t>& out) {
        for (std::size_t i = 0; i < n; ++i) {
            out.push_back(in[i]);
            if (in[i] == IAC) out.push_back(IAC);
        }
    }

  private:
    int state_ = 0;
};

bool sendAll(int fd, const std::vector<uint8_t>& bytes) {
    return pc::host::test::sendAll(fd, bytes);
}

// Runs sx sending `file` behind the call `sock` (through telnet when `telnet`) until sx has
// ended and all it wrote has gone out; sx's exit status, or -1.
int RunSxBehind(int sock, const fs::path& dir, const std::string& file, bool telnet,
                std::chrono::milliseconds limit) {
    FarTelnet far;
    pc::test::RelayHooks hooks;
    if (telnet) {
        hooks.toPeer = [&far](std::vector<uint8_t>& chunk) {
            std::vector<uint8_t> data;
            far.decode(chunk.data(), chunk.size(), data);
            chunk.swap(data);
        };
        hooks.fromPeer = [](std::vector<uint8_t>& chunk) {
            std::vector<uint8_t> escaped;
            FarTelnet::encode(chunk.data(), chunk.size(), escaped);
            chunk.swap(escaped);
            return true;
        };
    }
    return RunThroughRelay(dir, {"sx", file}, sock, limit, hooks);
}

// One wiroterm in a pane of its own, COM1 on the modem, in a directory of its own.
class Terminal {
  public:
    explicit Terminal(const std::string& name) : pane_(name) {}
    ~Terminal() { pane_.tmux("kill-server"); }  // wiroterm goes before its directory
    const fs::path& dir() const { return dir_; }

    // Starts wiroterm at 115200 bit/s (its settings file) with `settings` for the machine.
    void start(const std::vector<std::string>& settings) {
        writeFile("wiroterm.ini", {0, 0, 0, 1, 0, 0, 0});
        std::string command = "cd " + pc::test::shellQuoted(dir_.string()) + " && " +
                              pc::test::shellQuoted(WIROTERM_PATH) + " --set com1=modem";
        for (const auto& s : settings) command += " --set " + pc::test::shellQuoted(s);
        pane_.start(command + " 2>stderr.txt; echo exit=$?; sleep 60");
        ASSERT_TRUE(waitFor("no errors")) << capture();
    }
    // The port the modem listens on, from what the machine printed at start.
    uint16_t listenPort() const {
        const std::string err = slurp(dir_ / "stderr.txt");
        const std::string mark = "listening on 127.0.0.1:";
        const auto at = err.find(mark);
        if (at == std::string::npos) return 0;
        return static_cast<uint16_t>(std::stoi(err.substr(at + mark.size())));
    }
    std::string capture() const { return pane_.capture(); }
    std::string statusLine() const {
        const std::string s = capture();
        std::size_t start = 0;
        for (int row = 0; row < 24; ++row) {
            const auto nl = s.find('\n', start);
            if (nl == std::string::npos) return {};
            start = nl + 1;
        }
        return s.substr(start, s.find('\n', start) - start);
    }
    bool dcdIs(char digit, std::chrono::milliseconds limit = 10s) const {
        return waitUntil(
            [&] { return statusLine().find(std::string("DCD=") + digit) != std::string::npos; },
            limit);
    }
    void keys(const std::string& k) const { pane_.keys(k); }
    void type(const std::string& text) const { pane_.type(text); }
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = 20s) const {
        return pane_.waitFor(text, false, limit);
    }
    int count(const std::string& text) const {
        const std::string s = capture();
        int n = 0;
        for (auto at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
        return n;
    }
    bool waitForCount(const std::string& text, int n, std::chrono::milliseconds limit = 20s) const {
        return waitUntil([&] { return count(text) >= n; }, limit);
    }
    void writeFile(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    void leave() {
        keys("M-x");
        EXPECT_TRUE(waitFor("exit=0")) << capture();
        const std::string err = slurp(dir_ / "stderr.txt");
        EXPECT_EQ(err.find("lost"), std::string::npos) << err;
    }

  private:
    pc::test::TempDir tempDir_{"wiroterm-modem"};
    fs::path dir_ = tempDir_.path();
    TmuxPane pane_;
};

class WirotermModemTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        for (const char* tool : {"tmux", "sx", "rx"}) {
            ASSERT_TRUE(pc::test::installed(tool))
                << tool << " is not installed (scripts/deps installs it)";
        }
    }
};

// A file received with PgDn from sx behind a server the modem dials: raw (telnet auto, the
// server speaks none) and with telnet on (the server negotiates and escapes 0xFF).
TEST_P(WirotermModemTest, DialsReceivesAFileFromSxAndHangsUp) {
    const bool telnet = GetParam();
    uint16_t port = 0;
    Fd listener = pc::host::test::listenOn(port);
    ASSERT_TRUE(listener);
    Terminal t("wiroterm-modem");
    ASSERT_NO_FATAL_FAILURE(t.start({telnet ? "com1.modem.telnet=on" : "com1.modem.telnet=auto"}));
    EXPECT_TRUE(t.dcdIs('0'));

    t.keys("M-i");
    ASSERT_TRUE(t.waitFor("OK")) << t.capture();
    t.keys("M-d");
    ASSERT_TRUE(t.waitFor("ATDT")) << t.capture();
    t.type("127.0.0.1:" + std::to_string(port));
    t.keys("Enter");
    Fd call = pc::host::test::acceptOne(listener.get());
    ASSERT_TRUE(call) << t.capture();
    if (telnet) {
        ASSERT_TRUE(sendAll(call.get(),
                            {IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA}));
    }
    const std::string banner = "Welcome to the test board";
    ASSERT_TRUE(sendAll(call.get(), std::vector<uint8_t>(banner.begin(), banner.end())));
    ASSERT_TRUE(t.waitFor("CONNECT 115200")) << t.capture();
    ASSERT_TRUE(t.waitFor(banner)) << t.capture();
    EXPECT_TRUE(t.dcdIs('1')) << t.statusLine();

    // PgDn: sx behind the server sends a file that holds every byte value, 0xFF included.
    std::vector<uint8_t> file = RandomBytes(20000, telnet ? 7 : 8);
    file.insert(file.begin(), {0xFF, 0xFF, 0x0D, 0x00, 0xFF});
    t.writeFile("board-file.bin", file);
    t.keys("NPage");
    ASSERT_TRUE(t.waitFor("File name for your computer >")) << t.capture();
    t.type("got.bin");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("Waiting...")) << t.capture();
    EXPECT_EQ(RunSxBehind(call.get(), t.dir(), "board-file.bin", telnet, 120s), 0) << t.capture();
    ASSERT_TRUE(t.waitFor("transfer successful", 30s)) << t.capture();
    ExpectSameUpToPadding(file, slurpBytes(t.dir() / "got.bin"));

    // Alt+G after a second of quiet: +++ (OK), three seconds, ATH0 (OK); DCD off, the server
    // sees the end of the call.
    std::this_thread::sleep_for(1500ms);
    const int oks = t.count("OK");
    t.keys("M-g");
    ASSERT_TRUE(t.waitForCount("OK", oks + 2)) << t.capture();
    EXPECT_TRUE(t.dcdIs('0')) << t.statusLine();
    EXPECT_TRUE(pc::host::test::closedByPeer(call.get(), 10000));
    t.leave();
}

INSTANTIATE_TEST_SUITE_P(Telnet, WirotermModemTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "On" : "Raw"; });

class WirotermModemCallTest : public WirotermModemTest {};

TEST_F(WirotermModemCallTest, AnIncomingCallRingsAndIsAnsweredByTypingAta) {
    Terminal t("wiroterm-modem-ring");
    ASSERT_NO_FATAL_FAILURE(t.start({"com1.modem.listen=0"}));
    const uint16_t port = t.listenPort();
    ASSERT_NE(port, 0) << slurp(t.dir() / "stderr.txt");
    Fd caller = pc::host::test::connectTo(port);
    ASSERT_TRUE(caller);
    ASSERT_TRUE(t.waitFor("RING")) << t.capture();
    t.type("ATA");
    t.keys("Enter");
    ASSERT_TRUE(t.waitFor("CONNECT 115200")) << t.capture();
    EXPECT_TRUE(t.dcdIs('1')) << t.statusLine();
    const std::string hello = "hello from the caller";
    ASSERT_TRUE(sendAll(caller.get(), std::vector<uint8_t>(hello.begin(), hello.end())));
    ASSERT_TRUE(t.waitFor(hello)) << t.capture();
    t.type("hi");
    EXPECT_EQ(pc::host::test::receive(caller.get(), 2), (std::vector<uint8_t>{'h', 'i'}));
    // The caller hangs up: NO CARRIER, DCD off.
    caller.reset();
    ASSERT_TRUE(t.waitFor("NO CARRIER")) << t.capture();
    EXPECT_TRUE(t.dcdIs('0')) << t.statusLine();
    t.leave();
}

TEST_F(WirotermModemCallTest, TwoMachinesCallEachOtherThroughTheirModemsAndSendAFile) {
    Terminal a("wiroterm-modem-a");
    Terminal b("wiroterm-modem-b");
    ASSERT_NO_FATAL_FAILURE(a.start({"com1.modem.listen=0"}));
    ASSERT_NO_FATAL_FAILURE(b.start({}));
    const uint16_t port = a.listenPort();
    ASSERT_NE(port, 0) << slurp(a.dir() / "stderr.txt");

    b.keys("M-d");
    ASSERT_TRUE(b.waitFor("ATDT")) << b.capture();
    b.type("127.0.0.1:" + std::to_string(port));
    b.keys("Enter");
    ASSERT_TRUE(a.waitFor("RING")) << a.capture();
    a.type("ATA");
    a.keys("Enter");
    ASSERT_TRUE(a.waitFor("CONNECT 115200")) << a.capture();
    ASSERT_TRUE(b.waitFor("CONNECT 115200")) << b.capture();

    // A sends with PgUp, B receives with PgDn.
    std::vector<uint8_t> file = RandomBytes(30000, 9);
    a.writeFile("send.bin", file);
    a.keys("PPage");
    ASSERT_TRUE(a.waitFor("File name >")) << a.capture();
    a.type("send.bin");
    a.keys("Enter");
    ASSERT_TRUE(a.waitFor("Waiting...")) << a.capture();
    b.keys("NPage");
    ASSERT_TRUE(b.waitFor("File name for your computer >")) << b.capture();
    b.type("got.bin");
    b.keys("Enter");
    ASSERT_TRUE(b.waitFor("transfer successful", 60s)) << b.capture();
    ASSERT_TRUE(a.waitFor("transfer successful", 30s)) << a.capture();
    ExpectSameUpToPadding(file, slurpBytes(b.dir() / "got.bin"));

    // B hangs up with Alt+G; A sees NO CARRIER.
    std::this_thread::sleep_for(1500ms);
    b.keys("M-g");
    ASSERT_TRUE(a.waitFor("NO CARRIER", 20s)) << a.capture();
    EXPECT_TRUE(b.dcdIs('0')) << b.statusLine();
    EXPECT_TRUE(a.dcdIs('0')) << a.statusLine();
    a.leave();
    b.leave();
}

}  // namespace
