// A 16-bit mono PCM WAV file written as the sound is rendered (through a buffer of 64 KiB, so
// the memory is the same however long the sound). The header's two sizes are written at close;
// should the program end by a signal first, the signal clean-up (card.h) writes them for what
// is on disk, so the file plays either way. A file that reaches the format's limit (a RIFF size
// is 32 bits: 4 GiB, about 12 hours 25 minutes at 48 kHz) ends there: it is full(), and error()
// says so. A write that fails (a full disk) ends the file as it is on disk, in whole samples,
// its sizes agreeing: it is full(), with the reason in error().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::host {

class WavFile {
  public:
    WavFile() = default;
    ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // The largest data chunk a RIFF size can describe, in whole samples.
    static constexpr uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - 45;

    // Creates (or truncates) `path`. False with the reason in `error`. `maxDataBytes` (even):
    // where the file ends, the format's limit unless a test wants a smaller one.
    bool open(const std::string& path, int rate, std::string& error,
              uint64_t maxDataBytes = MAX_DATA_BYTES);
    bool isOpen() const { return fd_ >= 0; }
    // Appends samples; a write error is kept (error()) and later samples are dropped. Samples
    // beyond the limit are dropped too.
    void write(const int16_t* samples, std::size_t count);
    // Writes what is buffered (a real-time program does after each stretch it renders, so that a
    // signal finds nearly all of its sound on disk).
    void flush() {
        if (!buf_.empty()) writeBuffer();
    }
    // True once the file takes no more samples (its limit reached, or a write failed).
    bool full() const { return !error_.empty(); }
    // Writes the sizes and closes. False when anything could not be written.
    bool close();
    const std::string& error() const { return error_; }
    uint64_t samplesWritten() const { return dataBytes_ / 2; }

    static constexpr std::size_t HEADER_BYTES = 44;

  private:
    bool writeBuffer();

    int fd_ = -1;
    int rate_ = 0;
    uint64_t dataBytes_ = 0;  // on disk and in buf_
    uint64_t limit_ = MAX_DATA_BYTES;
    std::vector<uint8_t> buf_;
    std::string error_;
};

}  // namespace pc::host
