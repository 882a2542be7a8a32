#include "platform/graphics/framebuffer.h"

#include <algorithm>

namespace pc::gfx {

namespace {

// Division rounding toward minus infinity (b > 0).
int64_t floorDiv(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && (a < 0)) --q;
    return static_cast<int64_t>(q);
}

uint64_t isqrt(unsigned __int128 n) {
    if (n == 0) return 0;
    // Start above the root and walk down (Newton's method from an upper bound).
    unsigned __int128 x = n;
    int bits = 0;
    for (unsigned __int128 t = n; t; t >>= 1) ++bits;
    x = static_cast<unsigned __int128>(1) << ((bits + 1) / 2);
    while (true) {
        const unsigned __int128 y = (x + n / x) / 2;
        if (y >= x) break;
        x = y;
    }
    return static_cast<uint64_t>(x);
}

}  // namespace

void Framebuffer::reset(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixels_.assign(static_cast<std::size_t>(width_) * height_, 0);
    ++generation_;
}

uint8_t Framebuffer::at(int64_t x, int64_t y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

void Framebuffer::plot(int64_t x, int64_t y, uint8_t value) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    pixels_[static_cast<std::size_t>(y) * width_ + x] = value;
    ++generation_;
}

void Framebuffer::fill(uint8_t value) {
    std::fill(pixels_.begin(), pixels_.end(), value);
    ++generation_;
}

void Framebuffer::span(int64_t x1, int64_t x2, int64_t y, uint8_t value) {
    if (y < 0 || y >= height_) return;
    x1 = std::max<int64_t>(x1, 0);
    x2 = std::min<int64_t>(x2, width_ - 1);
    if (x1 > x2) return;
    uint8_t* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
    std::fill(row + x1, row + x2 + 1, value);
    ++generation_;
}

void Framebuffer::fillRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t value) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    const int64_t top = std::max<int64_t>(y1, 0);
    const int64_t bottom = std::min<int64_t>(y2, height_ - 1);
    for (int64_t y = top; y <= bottom; ++y) span(x1, x2, y, value);
}

void Framebuffer::line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t value) {
    const int64_t adx = x2 >= x1 ? x2 - x1 : x1 - x2;
    const int64_t ady = y2 >= y1 ? y2 - y1 : y1 - y2;
    // Step along the major axis over the part of it that lies on the screen; the minor
    // coordinate is the exact rounding of the true line there (halves round up), so the
    // pixels do not depend on where the stepping starts.
    if (adx >= ady) {
        if (x1 > x2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int64_t dx = x2 - x1;
        const int64_t dy = y2 - y1;
        const int64_t from = std::max<int64_t>(x1, 0);
        const int64_t to = std::min<int64_t>(x2, width_ - 1);
        for (int64_t x = from; x <= to; ++x) {
            const int64_t y = dx == 0 ? y1
                                      : y1 + floorDiv(static_cast<__int128>(2) * (x - x1) * dy + dx,
                                                      static_cast<__int128>(2) * dx);
            plot(x, y, value);
        }
    } else {
        if (y1 > y2) {
            std::swap(x1, x2);
            std::swap(y1, y2);
        }
        const int64_t dx = x2 - x1;
        const int64_t dy = y2 - y1;
        const int64_t from = std::max<int64_t>(y1, 0);
        const int64_t to = std::min<int64_t>(y2, height_ - 1);
        for (int64_t y = from; y <= to; ++y) {
            const int64_t x = x1 + floorDiv(static_cast<__int128>(2) * (y - y1) * dx + dy,
                                            static_cast<__int128>(2) * dy);
            plot(x, y, value);
        }
    }
}

// A pixel (dx, dy) from the centre is inside when it lies within the ellipse of radii
// rx + 1/2 and ry + 1/2: (2dx)^2 (2ry+1)^2 + (2dy)^2 (2rx+1)^2 <= (2rx+1)^2 (2ry+1)^2. The
// half pixel keeps small circles round (radius 0 is one pixel, radius 1 a plus sign).
int64_t Framebuffer::halfWidth(int64_t rx, int64_t ry, int64_t dy) {
    if (dy < 0) dy = -dy;
    if (dy > ry) return -1;
    using U = unsigned __int128;
    const U a = static_cast<U>(2 * rx + 1);
    const U b = static_cast<U>(2 * ry + 1);
    const U d = static_cast<U>(2 * dy);
    // (2dx)^2 <= a^2 (b^2 - d^2) / b^2
    const U limit = a * a * (b * b - d * d) / (b * b);
    return static_cast<int64_t>(isqrt(limit) / 2);
}

void Framebuffer::ellipseOutline(int64_t cx, int64_t cy, int64_t rx, int64_t ry, uint8_t value) {
    if (rx < 0 || ry < 0) return;
    rx = std::min(rx, MAX_RADIUS);
    ry = std::min(ry, MAX_RADIUS);
    const int64_t top = std::max<int64_t>(cy - ry, 0);
    const int64_t bottom = std::min<int64_t>(cy + ry, height_ - 1);
    for (int64_t y = top; y <= bottom; ++y) {
        const int64_t w = halfWidth(rx, ry, y - cy);
        // Inside pixels whose four neighbours are all inside are not outline.
        const int64_t inner =
            std::min({w - 1, halfWidth(rx, ry, y - cy - 1), halfWidth(rx, ry, y - cy + 1)});
        if (inner < 0) {
            span(cx - w, cx + w, y, value);
        } else {
            span(cx - w, cx - inner - 1, y, value);
            span(cx + inner + 1, cx + w, y, value);
        }
    }
}

void Framebuffer::ellipseFill(int64_t cx, int64_t cy, int64_t rx, int64_t ry, uint8_t value) {
    if (rx < 0 || ry < 0) return;
    rx = std::min(rx, MAX_RADIUS);
    ry = std::min(ry, MAX_RADIUS);
    const int64_t top = std::max<int64_t>(cy - ry, 0);
    const int64_t bottom = std::min<int64_t>(cy + ry, height_ - 1);
    for (int64_t y = top; y <= bottom; ++y) {
        const int64_t w = halfWidth(rx, ry, y - cy);
        span(cx - w, cx + w, y, value);
    }
}

}  // namespace pc::gfx
