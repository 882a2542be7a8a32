// A program's window for real: an X server of the test's own (Xvfb, on a display number it
// picks itself), the window found by its title and typed into with xdotool, and its pixels
// captured from the server with xwd. Header only; the tools come from scripts/packages.txt
// (xvfb, x11-apps, xdotool).
//
//     XServer x;                                   // Xvfb started; DISPLAY set for children
//     Process p({PROGRAM, "--set", "display.window=on"}, dir + "/err");
//     std::string w = x.findWindow("^padixview$", dir);
//     x.key(w, "F6", dir);
//     RgbPixels shown = x.capture(w, dir);
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace pc::test {

// A picture as 8-bit RGB, row by row.
struct RgbPixels {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    friend bool operator==(const RgbPixels&, const RgbPixels&) = default;
};

// An XWD dump (xwd's output) of a TrueColor window as RGB; false when it is not one.
inline bool parseXwd(const std::string& data, RgbPixels& image) {
    const auto u32 = [&](std::size_t at) -> uint32_t {
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + at;
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    };
    if (data.size() < 100) return false;
    const uint32_t headerSize = u32(0), width = u32(16), height = u32(20), byteOrder = u32(28),
                   bitsPerPixel = u32(44), bytesPerLine = u32(48), redMask = u32(56),
                   greenMask = u32(60), blueMask = u32(64), colours = u32(76);
    if (bitsPerPixel != 32 && bitsPerPixel != 24) return false;
    const std::size_t start = headerSize + std::size_t{colours} * 12;
    if (data.size() < start + std::size_t{bytesPerLine} * height) return false;
    const auto channel = [](uint32_t pixel, uint32_t mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<uint8_t>((pixel >> shift) & mask);
    };
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.clear();
    const int bytes = static_cast<int>(bitsPerPixel / 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + start +
                            std::size_t{y} * bytesPerLine + std::size_t{x} * bytes;
            uint32_t pixel = 0;
            for (int b = 0; b < bytes; ++b) {
                const int k = byteOrder == 0 ? b : bytes - 1 - b;  // 0: least significant first
                pixel |= uint32_t{p[b]} << (8 * k);
            }
            image.rgb.push_back(channel(pixel, redMask));
            image.rgb.push_back(channel(pixel, greenMask));
            image.rgb.push_back(channel(pixel, blueMask));
        }
    }
    return true;
}

class XServer {
  public:
    // Starts Xvfb (1024 x 768, 24 bits) and sets DISPLAY for the processes the test starts.
    XServer() {
        using namespace std::chrono_literals;
        int fds[2];
        if (pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                         "1024x768x24", "-nolisten",  "tcp", "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        // The display number, then a new line, once the server listens.
        std::string number;
        char c = 0;
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
            const ssize_t n = read(fds[0], &c, 1);
            if (n == 1) {
                if (c == '\n') break;
                number += c;
            } else if (n == 0) {
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        close(fds[0]);
        if (!number.empty()) {
            display_ = ":" + number;
            setenv("DISPLAY", display_.c_str(), 1);
        }
    }
    ~XServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // ":N", or empty when the server did not start.
    const std::string& display() const { return display_; }

    // Runs a tool (its output in `dir`) and returns its standard output and error.
    static std::string run(std::vector<std::string> args, const std::string& dir) {
        const std::string out = dir + "/x-tool.out";
        std::filesystem::remove(out);
        Process p(std::move(args), out);
        p.wait(std::chrono::seconds(20));
        return slurp(out);
    }

    // The id of the first window whose title matches `pattern`, waiting up to 20 s; empty if
    // none came.
    std::string findWindow(const std::string& pattern, const std::string& dir) const {
        using namespace std::chrono_literals;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            const std::string out = run({"xdotool", "search", "--name", pattern}, dir);
            const auto nl = out.find('\n');
            if (nl != std::string::npos && nl > 0 && std::isdigit(out[0])) return out.substr(0, nl);
            std::this_thread::sleep_for(100ms);
        }
        return {};
    }

    // Types a key (xdotool's names: "F6", "Escape", "ctrl+Pause") into the window.
    void key(const std::string& window, const std::string& name, const std::string& dir) const {
        run({"xdotool", "key", "--window", window, name}, dir);
    }

    // The window's pixels as the server holds them (empty on failure).
    RgbPixels capture(const std::string& window, const std::string& dir) const {
        const std::string out = dir + "/window.xwd";
        std::filesystem::remove(out);
        Process p({"sh", "-c", "xwd -silent -id " + window + " > " + out}, dir + "/xwd.err");
        p.wait(std::chrono::seconds(20));
        RgbPixels image;
        parseXwd(slurp(out), image);
        return image;
    }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace pc::test
