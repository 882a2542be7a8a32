// A 16-bit mono PCM WAV file written as the sound is rendered. The header's two sizes are
// written at close; should the program end by a signal first, the signal clean-up (card.h)
// writes them for what is on disk, so the file plays either way.
#pragma once

#include <cstdint>
#include <string>

namespace pc::host {

class WavFile {
  public:
    WavFile() = default;
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // Creates (or truncates) `path`. False with the reason in `error`.
    bool open(const std::string& path, int rate, std::string& error);
    bool isOpen() const { return fd_ >= 0; }
    // Appends samples; a write error is kept (error()) and later samples are dropped.
    void write(const int16_t* samples, std::size_t count);
    // Writes the sizes and closes. False when anything could not be written.
    bool close();
    const std::string& error() const { return error_; }
    uint64_t samplesWritten() const { return dataBytes_ / 2; }

    static constexpr std::size_t HEADER_BYTES = 44;

  private:
    int fd_ = -1;
    uint64_t dataBytes_ = 0;
    std::string error_;
};

}  // namespace pc::host
