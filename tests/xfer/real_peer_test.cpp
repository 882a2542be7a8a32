// Transfers with real peers, in real time, over a pty: two simulated machines in two
// processes (one with COM1 on `pty:LINK`, the other on `tty:LINK`), and lrzsz's sx and rx on
// the pty's slave. Every process is bounded in time and killed if it outlives its test; all
// files live in a scratch directory that goes with the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/xfer/xfer_fixture.h"

namespace xfertest {
namespace {

using namespace std::chrono_literals;

using pc::test::Process;
using pc::test::slurp;

bool onPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        if (::access((std::filesystem::path(d) / tool).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Exit statuses of xmodem_peer: 10 + the transfer's result.
constexpr int PEER_OK = 10 + XM_OK;
constexpr int PEER_END_UNCONFIRMED = 10 + XM_END_UNCONFIRMED;

// The large file: 1 MiB. With the sanitizers the machines spend far more host time per
// character and the transfer would take many minutes; there a smaller file takes the same
// paths (block numbers wrap four times over).
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t LARGE = 128 * 1024;
#else
constexpr size_t LARGE = 1024 * 1024;
#endif

class RealPeerTest : public ::testing::Test {
  protected:
    RealPeerTest() : link(dir.file("com1")) {}

    // Waits (bounded) for the first machine's LINK.
    bool linkAppears() {
        for (int i = 0; i < 1000; ++i) {
            if (std::filesystem::exists(link)) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::string peerArgsFile(const std::string& name) { return dir.file(name); }

    // The file as a receiver may keep it: the original, then SUB padding to at most a whole
    // block.
    static ::testing::AssertionResult exactUpToPadding(const std::vector<uint8_t>& original,
                                                       const std::vector<uint8_t>& got) {
        if (got.size() < original.size() || got.size() > padded(original).size()) {
            return ::testing::AssertionFailure()
                   << got.size() << " bytes for " << original.size() << " sent";
        }
        if (!std::equal(original.begin(), original.end(), got.begin())) {
            return ::testing::AssertionFailure() << "the data differs";
        }
        for (size_t i = original.size(); i < got.size(); ++i) {
            if (got[i] != XM_SUB) return ::testing::AssertionFailure() << "padding byte " << i;
        }
        return ::testing::AssertionSuccess();
    }

    TempDir dir;
    std::string link;
};

// --- Two simulated machines.

class TwoMachinesTest : public RealPeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TwoMachinesTest, ALargeFileAt115200) {
    const bool crc = GetParam();
    const std::string original = dir.file("original.bin");
    const std::string received = dir.file("received.bin");
    const auto data = randomBytes(LARGE, crc ? 11 : 12);
    writeFile(original, data);

    // The sender first: its tty bridge waits for the link, and its wait for the first request
    // (540 ticks) covers the receiver's start. A checksum-only sender first lets the
    // receiver's "C"s go by.
    std::vector<std::string> sendArgs{XMODEM_PEER, "send", original};
    if (!crc) sendArgs.push_back("checksum");
    for (const char* a : {"--", "--set"}) sendArgs.push_back(a);
    sendArgs.push_back("com1=tty:" + link);
    Process sender({sendArgs, dir.file("sender.err"), "", ""});
    ASSERT_TRUE(sender.started());
    Process receiver({{XMODEM_PEER, "receive", received, "--", "--set", "com1=pty:" + link},
                      dir.file("receiver.err"),
                      "",
                      ""});
    ASSERT_TRUE(receiver.started());

    // 1 MiB at 11,520 characters a second is 95 s of frames and answers, and the real-time
    // machines take some milliseconds to turn each block round (about 140 s in all here); the
    // checksum start costs four 10 s waits for "C" and one for the repeated NAK. The limits
    // leave room for a slow, busy machine.
    const int r = receiver.wait(crc ? 300s : 330s);
    const int s = sender.wait(20s);
    const std::string rerr = slurp(dir.file("receiver.err"));
    const std::string serr = slurp(dir.file("sender.err"));
    EXPECT_EQ(r, PEER_OK) << rerr;
    EXPECT_EQ(s, PEER_OK) << serr;
    EXPECT_NE(rerr.find(crc ? "check CRC" : "check checksum"), std::string::npos) << rerr;
    EXPECT_EQ(readFile(received), padded(data)) << "the original padded with SUB";
    EXPECT_EQ(serr.find("lost"), std::string::npos) << serr;
    EXPECT_EQ(rerr.find("lost"), std::string::npos) << rerr;
}

INSTANTIATE_TEST_SUITE_P(Checks, TwoMachinesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Crc" : "Checksum"; });

// --- lrzsz.

class LrzszTest : public RealPeerTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(onPath("sx") && onPath("rx"))
            << "lrzsz is not installed (scripts/deps installs it)";
    }
    static std::chrono::seconds limitFor(size_t size) { return size > 100000 ? 240s : 60s; }
};

class SxTest : public LrzszTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(SxTest, OurReceiverTakesWhatSxSends) {
    const size_t size = GetParam();
    const std::string original = dir.file("original.bin");
    const std::string received = dir.file("received.bin");
    const auto data = randomBytes(size, static_cast<uint32_t>(size) + 5);
    writeFile(original, data);

    Process receiver({{XMODEM_PEER, "receive", received, "--", "--set", "com1=pty:" + link},
                      dir.file("receiver.err"),
                      "",
                      ""});
    ASSERT_TRUE(receiver.started());
    ASSERT_TRUE(linkAppears());
    // sx in XMODEM mode, 128-byte blocks, the check the receiver asks for.
    Process sx({{"sx", original}, dir.file("sx.err"), link, ""});
    ASSERT_TRUE(sx.started());

    const int r = receiver.wait(limitFor(size));
    const int s = sx.wait(30s);
    const std::string rerr = slurp(dir.file("receiver.err"));
    EXPECT_EQ(r, PEER_OK) << rerr;
    EXPECT_EQ(s, 0) << slurp(dir.file("sx.err"));
    ASSERT_TRUE(std::filesystem::exists(received));
    EXPECT_EQ(readFile(received), padded(data));
}

TEST_F(LrzszTest, TwoRequestsWaitingMakeSxSendBlockOneTwiceAndTheRepeatIsTaken) {
    const std::string original = dir.file("original.bin");
    const std::string received = dir.file("received.bin");
    const auto data = randomBytes(300, 77);
    writeFile(original, data);
    Process receiver({{XMODEM_PEER, "receive", received, "--", "--set", "com1=pty:" + link},
                      dir.file("receiver.err"),
                      "",
                      ""});
    ASSERT_TRUE(receiver.started());
    ASSERT_TRUE(linkAppears());
    // The receiver asks with "C" at once and again 180 ticks (9.9 s) later: both wait in the
    // pty when sx starts, and sx answers each with block 1.
    std::this_thread::sleep_for(11s);
    Process sx({{"sx", original}, dir.file("sx.err"), link, ""});
    ASSERT_TRUE(sx.started());
    const int r = receiver.wait(60s);
    const int s = sx.wait(30s);
    const std::string rerr = slurp(dir.file("receiver.err"));
    EXPECT_EQ(r, PEER_OK) << rerr;
    EXPECT_EQ(s, 0) << slurp(dir.file("sx.err"));
    EXPECT_NE(rerr.find("block 1 again"), std::string::npos) << rerr;
    EXPECT_EQ(readFile(received), padded(data));
}

INSTANTIATE_TEST_SUITE_P(Sizes, SxTest, ::testing::Values(0, 1, 128, 130, 300, LARGE),
                         [](const auto& info) { return std::to_string(info.param) + "Bytes"; });

struct RxCase {
    size_t size;
    bool crc;  // rx -c
};
void PrintTo(const RxCase& c, std::ostream* os) {
    *os << c.size << (c.crc ? " bytes, rx -c" : " bytes, rx");
}

class RxTest : public LrzszTest, public ::testing::WithParamInterface<RxCase> {};

TEST_P(RxTest, RxTakesWhatOurSenderSends) {
    const auto [size, crc] = GetParam();
    const std::string original = dir.file("original.bin");
    const auto data = randomBytes(size, static_cast<uint32_t>(size) + 9);
    writeFile(original, data);
    // rx takes a bare name in its working directory.
    const std::filesystem::path rxDir = dir.path() / "rx";
    std::filesystem::create_directory(rxDir);

    // rx's last ACK may be thrown away by its own flush on exit: the sender then sees rx
    // leave (the pty's modem lines drop) and ends with XM_END_UNCONFIRMED, or takes a second
    // EOT as the end. The file must have arrived whole all the same.
    Process sender({{XMODEM_PEER, "send", original, "eot-twice", "--", "--set", "com1=pty:" + link},
                    dir.file("sender.err"),
                    "",
                    ""});
    ASSERT_TRUE(sender.started());
    ASSERT_TRUE(linkAppears());
    std::vector<std::string> rxArgs{"rx"};
    if (crc) rxArgs.push_back("-c");
    rxArgs.push_back("received.bin");
    Process rx({rxArgs, dir.file("rx.err"), link, rxDir.string()});
    ASSERT_TRUE(rx.started());

    const int s = sender.wait(limitFor(size));
    const int r = rx.wait(30s);
    const std::string serr = slurp(dir.file("sender.err"));
    EXPECT_TRUE(s == PEER_OK || s == PEER_END_UNCONFIRMED) << s << "\n" << serr;
    EXPECT_EQ(r, 0) << slurp(dir.file("rx.err"));
    EXPECT_NE(serr.find(crc ? "check CRC" : "check checksum"), std::string::npos) << serr;
    const std::string got = (rxDir / "received.bin").string();
    ASSERT_TRUE(std::filesystem::exists(got));
    EXPECT_TRUE(exactUpToPadding(data, readFile(got)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, RxTest,
                         ::testing::Values(RxCase{0, true}, RxCase{1, true}, RxCase{128, true},
                                           RxCase{130, true}, RxCase{300, true},
                                           RxCase{LARGE, true}, RxCase{0, false}, RxCase{1, false},
                                           RxCase{128, false}, RxCase{130, false},
                                           RxCase{300, false}, RxCase{LARGE, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.size) +
                                    (info.param.crc ? "BytesCrc" : "BytesChecksum");
                         });

}  // namespace
}  // namespace xfertest
