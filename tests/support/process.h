// A program run as a separate process by a test, bounded in time, and reading what it wrote.
// Header only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace pc::test {

// A process with its standard error in a file (appended to); optionally its standard input
// and output on a terminal (a pty's slave) and another working directory. Found on PATH when
// the name has no slash. Killed if still running when the object goes.
class Process {
  public:
    struct Options {
        std::vector<std::string> args;
        std::string errFile;
        std::string terminal;  // empty: standard input from /dev/null, output to the error file
        std::string directory;
    };
    Process(std::vector<std::string> args, std::string errFile)
        : Process(Options{std::move(args), std::move(errFile), "", ""}) {}
    explicit Process(const Options& o) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (o.terminal.empty()) {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, o.errFile.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, o.terminal.c_str(), O_RDWR | O_NOCTTY, 0);
            posix_spawn_file_actions_adddup2(&actions, 0, 1);
        }
        posix_spawn_file_actions_addopen(&actions, 2, o.errFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (!o.directory.empty())
            posix_spawn_file_actions_addchdir_np(&actions, o.directory.c_str());
        std::vector<char*> argv;
        for (const auto& a : o.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Process() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Exit status, or -1 if it did not end by itself within `limit` (it is then killed).
    int wait(std::chrono::seconds limit) {
        if (pid_ <= 0) return -1;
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
    void signal(int sig) {
        if (pid_ > 0 && !done_) ::kill(pid_, sig);
    }

  private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// The whole text of a file ("" when it cannot be read).
inline std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The bytes of a file (none when it cannot be read).
inline std::vector<uint8_t> slurpBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace pc::test
