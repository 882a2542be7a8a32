/*
 * Streams 16-bit samples to disk behind a provisional header and fills in its two sizes once the
 * length is known. open() writes the header for no sound and enters the descriptor in a
 * process-wide slot; write() collects samples in buf_, which writeBuffer() empties when it is full
 * or flush() asks. close() flushes, leaves the slot and then patches the sizes. The slot's byte
 * count follows each successful ::write, so finishOnSignal() can patch the same sizes without
 * touching the object.
 */
#include "platform/host/speaker/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/signal_cleanup.h"

namespace pc::host {

namespace {

// The file a signal clean-up finishes: one at a time (one machine per process).
std::atomic<int> signalFd{-1};
std::atomic<uint32_t> signalDataBytes{0};

void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The RIFF and data chunk sizes (async-signal-safe: only pwrite).
bool writeSizes(int fd, uint32_t dataBytes) {
    uint8_t riff[4], data[4];
    // The RIFF size counts all but the file's first 8 bytes, so 96000 bytes of sound give 96000 +
    // 44 - 8 = 96036.
    put32(riff, dataBytes + static_cast<uint32_t>(WavFile::HEADER_BYTES) - 8);
    put32(data, dataBytes);
    // pwrite leaves the file position alone, so patching offsets 4 and 40 does not disturb where
    // ::write appends.
    return ::pwrite(fd, riff, 4, 4) == 4 && ::pwrite(fd, data, 4, 40) == 4;
}

void finishOnSignal() {
    const int fd = signalFd.load();
    if (fd >= 0) writeSizes(fd, signalDataBytes.load());
}

constexpr std::size_t BUFFER_BYTES = 64 * 1024;

}  // namespace

WavFile::~WavFile() {
    close();
}

bool WavFile::open(const std::string& path, int rate, std::string& error, uint64_t maxDataBytes) {
    close();
    error_.clear();
    rate_ = rate;
    limit_ = std::min(maxDataBytes, MAX_DATA_BYTES) & ~uint64_t{1};
    buf_.clear();
    buf_.reserve(BUFFER_BYTES);
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error = std::strerror(errno);
        return false;
    }
    uint8_t h[HEADER_BYTES] = {};
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, static_cast<uint32_t>(HEADER_BYTES) - 8);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);  // fmt chunk size
    put16(h + 20, 1);   // PCM
    put16(h + 22, 1);   // mono
    put32(h + 24, static_cast<uint32_t>(rate));
    put32(h + 28, static_cast<uint32_t>(rate) * 2);  // bytes per second
    put16(h + 32, 2);                                // bytes per frame
    put16(h + 34, 16);                               // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, 0);
    if (::write(fd_, h, sizeof h) != static_cast<ssize_t>(sizeof h)) {
        error = std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    dataBytes_ = 0;
    // The count is reset before the descriptor is published: a signal in between finds no file
    // rather than this one with an earlier file's length.
    signalDataBytes = 0;
    signalFd = fd_;
    addSignalCleanup(finishOnSignal);
    return true;
}

void WavFile::write(const int16_t* samples, std::size_t count) {
    if (fd_ < 0 || !error_.empty() || count == 0) return;
    // Cannot wrap, since dataBytes_ never passes limit_. A block that crosses the limit is stored
    // up to it, and only then is the error set.
    const uint64_t room = (limit_ - dataBytes_) / 2;
    const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(count, room));
    // Little-endian on disk.
    for (std::size_t done = 0; done < n;) {
        const std::size_t take = std::min(n - done, (BUFFER_BYTES - buf_.size()) / 2);
        const std::size_t at = buf_.size();
        buf_.resize(at + 2 * take);
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(buf_.data() + at, samples + done, 2 * take);
        } else {
            for (std::size_t i = 0; i < take; ++i)
                put16(buf_.data() + at + 2 * i, static_cast<uint16_t>(samples[done + i]));
        }
        done += take;
        dataBytes_ += 2 * take;
        // A failed write has already cut dataBytes_ back and set error_; returning here keeps the
        // limit message below from replacing that reason.
        if (buf_.size() == BUFFER_BYTES && !writeBuffer()) return;
    }
    if (n < count) {
        // At 48 kHz the full 4294967250 bytes are 2147483625 samples, or 44739 whole seconds,
        // reported as 12:25:39.
        const uint64_t seconds = dataBytes_ / 2 / static_cast<uint64_t>(rate_);
        char when[32];
        std::snprintf(when, sizeof when, "%llu:%02llu:%02llu",
                      static_cast<unsigned long long>(seconds / 3600),
                      static_cast<unsigned long long>(seconds / 60 % 60),
                      static_cast<unsigned long long>(seconds % 60));
        error_ = "it reached the largest size a WAV file can have after " + std::string(when) +
                 " of sound; the sound after that is not in it";
    }
}

bool WavFile::writeBuffer() {
    std::size_t off = 0;
    while (off < buf_.size()) {
        const ssize_t w = ::write(fd_, buf_.data() + off, buf_.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (error_.empty()) error_ = std::strerror(w < 0 ? errno : ENOSPC);
            // What is on disk, in whole samples: a write cut within a sample leaves half of
            // one beyond them, which goes, so that the file's length agrees with its sizes.
            dataBytes_ = (dataBytes_ - (buf_.size() - off)) & ~uint64_t{1};
            // If 1001 of 65536 buffered bytes got out and the file holds no other sound,
            // dataBytes_ becomes 1000 and the file is cut to 1044 bytes.
            [[maybe_unused]] const int cut =
                ::ftruncate(fd_, static_cast<off_t>(HEADER_BYTES + dataBytes_));
            buf_.clear();
            return false;
        }
        off += static_cast<std::size_t>(w);
        signalDataBytes = static_cast<uint32_t>(dataBytes_ - (buf_.size() - off));
    }
    buf_.clear();
    return true;
}

bool WavFile::close() {
    if (fd_ < 0) return error_.empty();
    flush();
    // Another WavFile opened later may have taken the slot, and then its clean-up must stay. The
    // slot is given up before ::close, since the descriptor's number can be reused for another
    // file.
    if (signalFd.load() == fd_) {
        removeSignalCleanup(finishOnSignal);
        signalFd = -1;
    }
    bool ok = writeSizes(fd_, static_cast<uint32_t>(dataBytes_));
    if (!ok && error_.empty()) error_ = std::strerror(errno);
    if (::close(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
    fd_ = -1;
    // A file that stopped at its limit also gives false here, though its sizes are written,
    // because error_ is set.
    return ok && error_.empty();
}

}  // namespace pc::host
