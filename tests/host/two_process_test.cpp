// Two simulated machines in two processes, in real time, joined as users join them: one with
// COM1 on `pty:LINK`, the other with COM1 on `tty:LINK`. Each runs the serial driver and sends
// and receives at the same time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// A program run with its standard error in a file, killed if it outlives the test.
class Program {
  public:
    Program(const std::vector<std::string>& args, const std::string& errFile) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Exit status, or -1 when it did not end by itself within `limit`.
    int wait(std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= end) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                done_ = true;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool started() const { return pid_ > 0; }
    void signal(int sig) {
        if (pid_ > 0 && !done_) ::kill(pid_, sig);
    }

  private:
    pid_t pid_ = -1;
    bool done_ = false;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class TwoProcessTest : public ::testing::Test {
  protected:
    TwoProcessTest() {
        char dir[] = "/tmp/two_process_testXXXXXX";
        dir_ = ::mkdtemp(dir);
        link_ = dir_ + "/com1";
    }
    ~TwoProcessTest() override { std::filesystem::remove_all(dir_); }

    // Runs the pair exchanging `count` bytes each way; both must end with 0.
    void exchange(std::size_t count, std::chrono::seconds limit) {
        const std::string n = std::to_string(count);
        Program a({LINE_EXCHANGE, "1", "2", n, "--", "--set", "com1=pty:" + link_},
                  dir_ + "/a.err");
        ASSERT_TRUE(a.started());
        // The second machine may start before the link exists: its bridge keeps trying.
        Program b({LINE_EXCHANGE, "2", "1", n, "--", "--set", "com1=tty:" + link_},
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

    std::string dir_;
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
    Program a({LINE_EXCHANGE, "1", "2", "1000", "--", "--set", "com1=pty:" + link_},
              dir_ + "/a.err");
    ASSERT_TRUE(a.started());
    // Wait (bounded) for the first machine's link.
    for (int i = 0; i < 1000 && !std::filesystem::exists(link_); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(std::filesystem::exists(link_));
    Program second({LINE_EXCHANGE, "1", "2", "1000", "--", "--set", "com1=pty:" + link_},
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
