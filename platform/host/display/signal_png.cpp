/*
 * Keeps the latest picture in memory and writes it as a PNG when the signal clean-ups run. keep()
 * fills one of two copies and then publishes its index in shown_; writeKeptPicture() finds the
 * object through kept and encodes the published copy. PngOut buffers the bytes and keeps both
 * checksums as they pass, so the file is made in one forward pass without building it in memory.
 */
#include "platform/host/display/signal_png.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/signal_cleanup.h"

namespace pc::host {

namespace {

// The clean-up is a plain function without arguments, so this pointer is how it reaches the
// object.
std::atomic<SignalPicture*> kept{nullptr};

// CRC-32 of PNG chunks (ISO 3309), its table made before any signal can come.
struct CrcTable {
    std::array<uint32_t, 256> entry{};
    CrcTable() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // One step per bit, lowest first. For n = 128 seven shifts give 1, and the eighth step
            // leaves 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entry[n] = c;
        }
    }
};
const CrcTable crcTable;

// Writes through a small buffer, keeping the running CRC of the chunk and the Adler-32 of the
// zlib stream.
class PngOut {
  public:
    explicit PngOut(int fd) : fd_(fd) {}
    void raw(const uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            crc_ = crcTable.entry[(crc_ ^ p[i]) & 0xFF] ^ (crc_ >> 8);
            // Flushes only when another byte needs room, so the last bytes stay buffered until an
            // explicit flush().
            if (len_ == sizeof buf_) flush();
            buf_[len_++] = p[i];
        }
    }
    void be32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
        raw(b, 4);
    }
    // Image data, counted in the Adler-32.
    void data(const uint8_t* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            // Adler-32 sums start at a = 1, b = 0: a single byte 5 makes both 6, giving
            // 0x00060006.
            a_ = (a_ + p[i]) % 65521;
            b_ = (b_ + a_) % 65521;
        }
        raw(p, n);
    }
    void beginChunk(uint32_t length, const char* type) {
        be32(length);
        // Reset after the length and before the type, because a PNG chunk's CRC covers the type
        // and data but not the length.
        crc_ = 0xFFFFFFFFu;
        raw(reinterpret_cast<const uint8_t*>(type), 4);
    }
    void endChunk() { be32(crc_ ^ 0xFFFFFFFFu); }
    uint32_t adler() const { return (b_ << 16) | a_; }
    // write() may take only part of the buffer or be interrupted, hence the loop. After an error
    // the buffer is dropped and ok_ stays false, so later flushes report failure too.
    bool flush() {
        std::size_t off = 0;
        while (off < len_) {
            const ssize_t w = ::write(fd_, buf_ + off, len_ - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok_ = false;
                break;
            }
            off += static_cast<std::size_t>(w);
        }
        len_ = 0;
        return ok_;
    }

  private:
    int fd_;
    // Held inside the object, so the clean-up needs no heap allocation.
    uint8_t buf_[4096];
    std::size_t len_ = 0;
    uint32_t crc_ = 0;
    uint32_t a_ = 1, b_ = 0;
    bool ok_ = true;
};

constexpr uint32_t STORED_MAX = 65535;  // bytes in one stored deflate block

}  // namespace

void writeKeptPicture() {
    SignalPicture* self = kept.load();
    if (!self) return;
    const int index = self->shown_.load();
    if (index < 0) return;
    const SignalPicture::Copy& c = self->copies_[index];
    const int fd = ::open(self->path_.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    PngOut out(fd);
    static const uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.raw(SIGNATURE, sizeof SIGNATURE);
    out.beginChunk(13, "IHDR");
    out.be32(static_cast<uint32_t>(c.width));
    out.be32(static_cast<uint32_t>(c.height));
    const uint8_t header[5] = {8, 3, 0, 0, 0};  // 8 bits, indexed, deflate, no filter, no interlace
    out.raw(header, sizeof header);
    out.endChunk();
    out.beginChunk(3 * gfx::COLOURS, "PLTE");
    for (const gfx::Rgb& rgb : c.palette) {
        const uint8_t entry[3] = {rgb.r, rgb.g, rgb.b};
        out.raw(entry, 3);
    }
    out.endChunk();
    // Each row is its filter byte (0, none) and its indices, in stored blocks.
    const uint64_t rowBytes = static_cast<uint64_t>(c.width) + 1;
    const uint64_t rawBytes = rowBytes * static_cast<uint64_t>(c.height);
    const uint64_t blocks = (rawBytes + STORED_MAX - 1) / STORED_MAX;
    // The chunk length precedes the data, so it is computed ahead: zlib header, raw bytes, 5 bytes
    // per block header, Adler-32. For 640 x 350, rawBytes is 641 * 350 = 224350 in 4 blocks, and
    // the length is 2 + 224350 + 20 + 4 = 224376.
    out.beginChunk(static_cast<uint32_t>(2 + rawBytes + 5 * blocks + 4), "IDAT");
    const uint8_t zlibHeader[2] = {0x78, 0x01};
    out.raw(zlibHeader, 2);
    uint64_t done = 0;
    uint64_t inBlock = 0;
    const auto startBlock = [&] {
        const uint64_t left = rawBytes - done;
        const uint16_t n = static_cast<uint16_t>(left < STORED_MAX ? left : STORED_MAX);
        // The first byte is 1 only on the final block; then come the length and its complement,
        // low byte first. In the 640 x 350 case the fourth block holds 224350 - 3 * 65535 = 27745
        // bytes.
        const uint8_t head[5] = {static_cast<uint8_t>(left <= STORED_MAX ? 1 : 0),
                                 static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                 static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)};
        // Sent with raw(), since the Adler-32 covers only the uncompressed bytes.
        out.raw(head, 5);
        inBlock = n;
    };
    const auto put = [&](uint8_t byte) {
        // A block is opened only when a byte is waiting for it, so a row may span two blocks and
        // no empty block follows the last byte.
        if (inBlock == 0) startBlock();
        out.data(&byte, 1);
        --inBlock;
        ++done;
    };
    for (int y = 0; y < c.height; ++y) {
        put(0);
        const uint8_t* row = c.pixels.data() + static_cast<std::size_t>(y) * c.width;
        for (int x = 0; x < c.width; ++x) put(row[x] & 15);
    }
    out.be32(out.adler());
    out.endChunk();
    out.beginChunk(0, "IEND");
    out.endChunk();
    out.flush();
    ::close(fd);
}

SignalPicture::SignalPicture(const std::string& path) {
    // The path goes into a fixed array, cut to 4095 bytes to leave room for the terminator.
    const std::size_t n = std::min(path.size(), MAX_PATH - 1);
    std::memcpy(path_.data(), path.data(), n);
    path_[n] = '\0';
    // Set before the clean-up is registered; until the first keep(), shown_ is -1 and nothing is
    // written.
    kept = this;
    addSignalCleanup(writeKeptPicture);
}

SignalPicture::~SignalPicture() {
    // If a later SignalPicture has taken over kept, its registration is left alone.
    if (kept.load() == this) {
        removeSignalCleanup(writeKeptPicture);
        kept = nullptr;
    }
}

void SignalPicture::keep(const gfx::Picture& picture) {
    // An empty picture leaves the previous one in place.
    if (picture.empty()) return;
    // The copy the clean-up does not read; then it is the one shown.
    const int next = shown_.load() == 0 ? 1 : 0;
    Copy& c = copies_[next];
    c.width = picture.width;
    c.height = picture.height;
    c.pixels = picture.pixels;
    c.palette = picture.palette;
    // Published only once the copy is complete; until then the clean-up still finds the previous
    // index. From -1 the copies go 0, 1, 0.
    shown_ = next;
}

}  // namespace pc::host
