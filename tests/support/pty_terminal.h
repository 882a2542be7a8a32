// A pseudo-terminal for the terminal bridge's tests: the bridge gets the slave side as its
// terminal; the test reads what it draws from the master side (on a thread of its own, so
// that a large redraw never blocks) and types keys into it.
#pragma once

#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace pc::test {

class PtyTerminal {
  public:
    PtyTerminal(int columns = 80, int rows = 25) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        if (openpty(&master_, &slave_, nullptr, nullptr, &ws) != 0) master_ = slave_ = -1;
        if (master_ >= 0) reader_ = std::thread([this] { readLoop(); });
    }
    ~PtyTerminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    bool ok() const { return master_ >= 0; }
    int slave() const { return slave_; }

    // The terminal's new size, as a window resized by its user (the program hears of it by
    // SIGWINCH, which the test sends).
    void resize(int columns, int rows) {
        winsize ws{};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        ioctl(master_, TIOCSWINSZ, &ws);
    }
    // Keys, as the terminal would send them.
    void type(const std::string& bytes) {
        [[maybe_unused]] ssize_t n = write(master_, bytes.data(), bytes.size());
    }
    // Waits (at most 5 s) until the typed bytes can be read on the slave side.
    bool waitTyped() const {
        pollfd p{slave_, POLLIN, 0};
        return poll(&p, 1, 5000) == 1;
    }
    // Waits until the output has been quiet for 100 ms (at most 5 s), then returns all of it.
    std::string settle() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::size_t last = size();
        auto quietSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            const std::size_t now = size();
            if (now != last) {
                last = now;
                quietSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - quietSince >
                       std::chrono::milliseconds(100)) {
                break;
            }
        }
        return received();
    }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return received_.size();
    }

  private:
    void readLoop() {
        char buffer[4096];
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 20) != 1) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int master_ = -1, slave_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string received_;
};

}  // namespace pc::test
