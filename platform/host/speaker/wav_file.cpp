#include "platform/host/speaker/wav_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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
    put32(riff, dataBytes + static_cast<uint32_t>(WavFile::HEADER_BYTES) - 8);
    put32(data, dataBytes);
    return ::pwrite(fd, riff, 4, 4) == 4 && ::pwrite(fd, data, 4, 40) == 4;
}

void finishOnSignal() {
    const int fd = signalFd.load();
    if (fd >= 0) writeSizes(fd, signalDataBytes.load());
}

// The largest data chunk a RIFF size can describe, in whole samples.
constexpr uint64_t MAX_DATA_BYTES = 0xFFFFFFFFull - WavFile::HEADER_BYTES - 1;

}  // namespace

WavFile::~WavFile() {
    close();
}

bool WavFile::open(const std::string& path, int rate, std::string& error) {
    close();
    error_.clear();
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
    signalDataBytes = 0;
    signalFd = fd_;
    addSignalCleanup(finishOnSignal);
    return true;
}

void WavFile::write(const int16_t* samples, std::size_t count) {
    if (fd_ < 0 || !error_.empty() || count == 0) return;
    if (dataBytes_ + count * 2 > MAX_DATA_BYTES) {
        error_ = "the file reached the largest size a WAV file can have";
        return;
    }
    // Little-endian on disk.
    uint8_t buf[4096];
    std::size_t done = 0;
    while (done < count) {
        const std::size_t n = std::min(count - done, sizeof buf / 2);
        for (std::size_t i = 0; i < n; ++i)
            put16(buf + 2 * i, static_cast<uint16_t>(samples[done + i]));
        std::size_t off = 0;
        while (off < n * 2) {
            const ssize_t w = ::write(fd_, buf + off, n * 2 - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error_ = std::strerror(errno);
                return;
            }
            off += static_cast<std::size_t>(w);
        }
        done += n;
        dataBytes_ += n * 2;
        signalDataBytes = static_cast<uint32_t>(dataBytes_);
    }
}

bool WavFile::close() {
    if (fd_ < 0) return error_.empty();
    if (signalFd.load() == fd_) {
        removeSignalCleanup(finishOnSignal);
        signalFd = -1;
    }
    bool ok = writeSizes(fd_, static_cast<uint32_t>(dataBytes_));
    if (!ok && error_.empty()) error_ = std::strerror(errno);
    if (::close(fd_) != 0 && error_.empty()) error_ = std::strerror(errno);
    fd_ = -1;
    return ok && error_.empty();
}

}  // namespace pc::host
