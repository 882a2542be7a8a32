// A program's window for real, on the X server of the test's own (xvfb.h): the window found
// by its title and typed into with xdotool, and its pixels captured from the server with
// xwd. Header only; the tools come from scripts/packages.txt (x11-apps, xdotool).
//
//     Xvfb xvfb;                                   // then setenv("DISPLAY", xvfb.display())
//     Process p({PROGRAM, "--set", "display.window=on"}, dir + "/err");
//     std::string w = XWindowTools::findWindow("^padixview$", dir);
//     XWindowTools::key(w, "F6", dir);
//     RgbPixels shown = XWindowTools::capture(w, dir);
#pragma once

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

// The tools of a window test (run with DISPLAY set, as Xvfb's test sets it).
struct XWindowTools {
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
    static std::string findWindow(const std::string& pattern, const std::string& dir) {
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
    static void key(const std::string& window, const std::string& name, const std::string& dir) {
        run({"xdotool", "key", "--window", window, name}, dir);
    }

    // The window's pixels as the server holds them (empty on failure).
    static RgbPixels capture(const std::string& window, const std::string& dir) {
        const std::string out = dir + "/window.xwd";
        std::filesystem::remove(out);
        Process p({"sh", "-c", "xwd -silent -id " + window + " > " + out}, dir + "/xwd.err");
        p.wait(std::chrono::seconds(20));
        RgbPixels image;
        parseXwd(slurp(out), image);
        return image;
    }
};

}  // namespace pc::test
