// Two simulated machines in two processes, in real time, joined as users join them: one with
// COM1 on `pty:LINK`, the other with COM1 on `tty:LINK`. Each runs the serial driver and sends
// and receives at the same time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using pc::test::Process;
using pc::test::slurp;

class TwoProcessTest : public ::testing::Test {
  protected:
    TwoProcessTest() : link_(tempDir_.file("com1")) {}

    // Runs the pair exchanging `count` bytes each way; both must end with 0.
    void exchange(std::size_t count, std::chrono::seconds limit) {
        const std::string n = std::to_string(count);
        Process a({LINE_EXCHANGE, "1", "2", n, "--", "--set", "com1=pty:" + link_},
                  dir_ + "/a.err");
        ASSERT_TRUE(a.started());
        // The second machine may start before the link exists: its bridge keeps trying.
        Process b({LINE_EXCHANGE, "2", "1", n, "--", "--set", "com1=tty:" + link_},
                  dir_ + "/b.err");
        ASSERT_TRUE(b.started());
        const int sa = a.wait(limit);
        const int sb = b.wait(std::chrono::seconds(30));
        const std::string ea = slurp(dir_ + "/a.err");
        const std::string eb = slurp(dir_ + "/b.err");
        EXPECT_EQ(sa, 0) << ea;
        EXPECT_EQ(sb, 0) << eb;
        EXPECT_NE(ea.find("COM1: pty /dev/pts/"), std::string::npos) << ea;
        EXPECT_NE(ea.find(" at " + link_), std::string::npos) << ea;
        EXPECT_NE(eb.find("COM1: tty " + link_), std::string::npos) << eb;
        EXPECT_EQ(ea.find("lost"), std::string::npos) << ea;
        EXPECT_EQ(eb.find("lost"), std::string::npos) << eb;
        // The link goes with the machine that made it.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
    }

    pc::test::TempDir tempDir_{"two-process-test"};
    std::string dir_ = tempDir_.path().string();
    std::string link_;
};

// With the sanitizers the simulated machines run slower than the wall clock (a program that
// polls the driver keeps its machine busy), and no flow control joins the two: the one that
// falls further behind would overflow its peer's buffers over 1 MiB. There the exchange is
// kept within what the buffers hold, which still takes every path of both bridges.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t EXCHANGE_BYTES = 96 * 1024;
#else
constexpr std::size_t EXCHANGE_BYTES = 1024 * 1024;
#endif

TEST_F(TwoProcessTest, OneMebibyteBothWaysAt115200WithoutLoss) {
    // 1 MiB at 11,520 bytes a second takes 91 s of real time each way, both ways at once.
    exchange(EXCHANGE_BYTES, std::chrono::seconds(240));
}

TEST_F(TwoProcessTest, ASecondMachineOnTheSameLinkIsRefused) {
    Process a({LINE_EXCHANGE, "1", "2", "1000", "--", "--set", "com1=pty:" + link_},
              dir_ + "/a.err");
    ASSERT_TRUE(a.started());
    // Wait (bounded) for the first machine's link.
    for (int i = 0; i < 1000 && !std::filesystem::exists(link_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(link_));
    Process second({LINE_EXCHANGE, "1", "2", "1000", "--", "--set", "com1=pty:" + link_},
                   dir_ + "/second.err");
    EXPECT_EQ(second.wait(std::chrono::seconds(30)), 2);
    const std::string e = slurp(dir_ + "/second.err");
    EXPECT_NE(e.find("com1"), std::string::npos) << e;
    EXPECT_NE(e.find("pty:" + link_), std::string::npos) << e;
    // The first machine's link is untouched, and goes when that machine is ended.
    EXPECT_TRUE(std::filesystem::exists(link_));
    a.signal(SIGTERM);
    a.wait(std::chrono::seconds(30));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link_)));
}

}  // namespace
