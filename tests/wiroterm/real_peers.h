// Real peers of the real wiroterm for its tests in tmux: a process (lrzsz's sx or rx) run
// behind a relay of the test's own between a line (a pty's slave, a socket) and its pipes,
// test files, and the check of a file received by XMODEM. Header only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace pc::test {

// A peer process; killed (with its process group) if still running at the end.
class Peer {
  public:
    Peer() = default;
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    ~Peer() { stop(); }

    // Runs `argv` in `dir` with standard input and output on `in` and `out`.
    void start(const std::filesystem::path& dir, std::vector<std::string> argv, int in, int out) {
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
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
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

// What a relay may do to the bytes between the pty and its peer.
struct RelayHooks {
    // Each chunk the peer wrote, before it goes to the line; may change it. False: the peer
    // is gone after this chunk (it is killed and the relay ends).
    std::function<bool(std::vector<uint8_t>&)> fromPeer;
    // Each chunk from the line, before the peer gets it; may change it.
    std::function<void(std::vector<uint8_t>&)> toPeer;
};

// Runs `argv` (in `dir`) with its standard input and output on pipes that this process
// relays to and from `line` (a pty's slave, or a socket of a call); its exit status. On a
// pty, rx's last act (the ACK of the EOT) is lost when it flushes the line on exit before the
// far side has read it; behind pipes its flush reaches no line, and the relay delivers every
// byte it wrote.
inline int RunThroughRelay(const std::filesystem::path& dir, const std::vector<std::string>& argv,
                           int line, std::chrono::milliseconds limit,
                           const RelayHooks& hooks = {}) {
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) != 0 || pipe(fromPeer) != 0) return -2;
    Peer peer;
    peer.start(dir, argv, toPeer[0], fromPeer[1]);
    close(toPeer[0]);
    close(fromPeer[1]);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool open = true;
    uint8_t buffer[4096];
    while (open && std::chrono::steady_clock::now() < end) {
        pollfd fds[2] = {{line, POLLIN, 0}, {fromPeer[0], POLLIN, 0}};
        if (poll(fds, 2, 50) < 0) break;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(line, buffer, sizeof buffer);
            if (n > 0) {
                std::vector<uint8_t> chunk(buffer, buffer + n);
                if (hooks.toPeer) hooks.toPeer(chunk);
                (void)!write(toPeer[1], chunk.data(), chunk.size());
            }
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = read(fromPeer[0], buffer, sizeof buffer);
            if (n > 0) {
                std::vector<uint8_t> chunk(buffer, buffer + n);
                const bool stays = !hooks.fromPeer || hooks.fromPeer(chunk);
                (void)!write(line, chunk.data(), chunk.size());
                if (!stays) peer.stop();
                open = stays;
            } else {
                open = false;  // the peer has ended and everything it wrote has gone out
            }
        }
    }
    close(toPeer[1]);
    close(fromPeer[0]);
    return peer.wait(std::chrono::seconds(2));
}

inline std::vector<uint8_t> RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
}

// XMODEM files arrive whole blocks long: the sent bytes, then SUB (0x1A) up to the block end.
inline void ExpectSameUpToPadding(const std::vector<uint8_t>& sent,
                                  const std::vector<uint8_t>& got) {
    ASSERT_EQ(got.size(), (sent.size() + 127) / 128 * 128);
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin()));
    for (std::size_t i = sent.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0x1A) << i;
}

}  // namespace pc::test
