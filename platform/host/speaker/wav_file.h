// A 16-bit mono PCM WAV file written as the sound is rendered (through buffers of 64 KiB, so
// the memory is the same however long the sound). A thread of the file's own writes the full
// buffers while the next ones fill (up to QUEUE of them wait, so that the writer may be held up
// a while on a busy host): rendering headless does not wait for the kernel to take the data
// (a fifth of a fast render's time, and more on a slow disk). The header's two sizes are written at
// close; should the program end by a signal first, the signal clean-up (card.h) writes them for
// what is on disk, so the file plays either way. A file that reaches the format's limit (a RIFF
// size is 32 bits: 4 GiB, about 12 hours 25 minutes at 48 kHz) ends there: it is full(), and
// error() says so. A write that fails (a full disk) ends the file as it is on disk, sizes and all:
// it is full() from the next write() on, with the reason in error().
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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
    // Hands what is buffered to the writer, which writes it at once (a real-time program does
    // after each stretch it renders, so that a signal finds nearly all of its sound on disk).
    void flush();
    // True once the file takes no more samples (its limit reached, or a write failed).
    bool full() const { return !error_.empty() || failed_.load(std::memory_order_acquire); }
    // Writes the sizes and closes. False when anything could not be written.
    bool close();
    // Why the file is full() (after close(), or once full() says so).
    const std::string& error();
    // Samples taken (after a failed write: those on disk, once close() has returned).
    uint64_t samplesWritten() const { return dataBytes_ / 2; }

    static constexpr std::size_t HEADER_BYTES = 44;

  private:
    static constexpr std::size_t QUEUE = 8;
    void handOff();  // buf_ to the writer (waits while QUEUE buffers wait already)
    void writerLoop();
    void writeAll(const std::vector<uint8_t>& data);  // writer thread

    int fd_ = -1;
    int rate_ = 0;
    uint64_t dataBytes_ = 0;  // on disk, with the writer and in buf_
    uint64_t limit_ = MAX_DATA_BYTES;
    std::vector<uint8_t> buf_;  // filling
    std::string error_;
    // Shared with the writer (mutex_).
    std::thread writer_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::vector<uint8_t>> queue_;   // full buffers for the writer, in order
    std::vector<std::vector<uint8_t>> spare_;  // written buffers, for reuse
    bool busy_ = false;                        // the writer has taken a buffer it is writing
    bool stop_ = false;
    std::string writeError_;
    uint64_t onDisk_ = 0;  // data bytes on disk (writer thread while busy_)
    std::atomic<bool> failed_{false};
};

}  // namespace pc::host
