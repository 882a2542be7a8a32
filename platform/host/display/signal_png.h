// The display's last picture kept for the signal clean-up (signal_cleanup.h): should the
// program end by a signal, display.png is still written, as the WAV file is finished. The
// picture is copied in on the machine thread (keep()); the clean-up writes the last copy as
// an indexed PNG with stored (uncompressed) deflate blocks, using only open() and write(), so
// that it is async-signal-safe. One per process (one machine per process).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/display_card.h"

namespace pc::host {

class SignalPicture {
  public:
    // Writes to `path` at a signal, once a picture is kept.
    explicit SignalPicture(const std::string& path);
    ~SignalPicture();
    SignalPicture(const SignalPicture&) = delete;
    SignalPicture& operator=(const SignalPicture&) = delete;

    // The picture the clean-up writes from now (machine thread).
    void keep(const gfx::Picture& picture);

  private:
    friend void writeKeptPicture();
    struct Copy {
        int width = 0;
        int height = 0;
        std::vector<uint8_t> pixels;
        std::array<gfx::Rgb, gfx::COLOURS> palette{};
    };
    static constexpr std::size_t MAX_PATH = 4096;
    std::array<char, MAX_PATH> path_{};
    std::array<Copy, 2> copies_;
    std::atomic<int> shown_{-1};  // the copy the clean-up writes; -1: none yet
};

}  // namespace pc::host
