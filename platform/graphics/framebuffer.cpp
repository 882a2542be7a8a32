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

using U128 = unsigned __int128;

// floor(x * y / z) for z > 0 and a quotient that fits in 128 bits: the product is formed in
// 256 bits (four 64-bit limbs) and divided bit by bit when it does not fit in 128.
U128 mulDiv(U128 x, U128 y, U128 z) {
    constexpr U128 LOW = ~uint64_t{0};
    const U128 x0 = x & LOW, x1 = x >> 64, y0 = y & LOW, y1 = y >> 64;
    const U128 p00 = x0 * y0, p01 = x0 * y1, p10 = x1 * y0, p11 = x1 * y1;
    const U128 mid = (p00 >> 64) + (p01 & LOW) + (p10 & LOW);
    const U128 lo = (p00 & LOW) | (mid << 64);
    const U128 hi = p11 + (p01 >> 64) + (p10 >> 64) + (mid >> 64);
    if (hi == 0) return lo / z;
    U128 quotient = 0, rest = 0;
    for (int bit = 255; bit >= 0; --bit) {
        const U128 word = bit >= 128 ? hi : lo;
        rest = (rest << 1) | ((word >> (bit % 128)) & 1);
        if (rest >= z) {
            rest -= z;
            if (bit < 128) quotient |= U128{1} << bit;
        }
    }
    return quotient;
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
    // Step along the major axis (a, its coordinate) over the part of it that lies on the
    // screen; the minor coordinate (b) is the exact rounding of the true line there (halves
    // round up), so the pixels do not depend on where the stepping starts or which end comes
    // first.
    const bool alongX = adx >= ady;
    int64_t a1 = alongX ? x1 : y1, b1 = alongX ? y1 : x1;
    int64_t a2 = alongX ? x2 : y2, b2 = alongX ? y2 : x2;
    if (a1 > a2) {
        std::swap(a1, a2);
        std::swap(b1, b2);
    }
    const int64_t da = a2 - a1;
    const int64_t db = b2 - b1;
    const int64_t from = std::max<int64_t>(a1, 0);
    const int64_t to = std::min<int64_t>(a2, (alongX ? width_ : height_) - 1);
    for (int64_t a = from; a <= to; ++a) {
        const int64_t b = da == 0 ? b1
                                  : b1 + floorDiv(static_cast<__int128>(2) * (a - a1) * db + da,
                                                  static_cast<__int128>(2) * da);
        if (alongX) {
            plot(a, b, value);
        } else {
            plot(b, a, value);
        }
    }
}

// A pixel (dx, dy) from the centre is inside when it lies within the ellipse of radii
// rx + 1/2 and ry + 1/2: (2dx)^2 (2ry+1)^2 + (2dy)^2 (2rx+1)^2 <= (2rx+1)^2 (2ry+1)^2. The
// half pixel keeps small circles round (radius 0 is one pixel, radius 1 a plus sign).
int64_t Framebuffer::halfWidth(int64_t rx, int64_t ry, int64_t dy) {
    if (dy < 0) dy = -dy;
    if (dy > ry) return -1;
    const U128 a = static_cast<U128>(2 * rx + 1);
    const U128 b = static_cast<U128>(2 * ry + 1);
    const U128 d = static_cast<U128>(2 * dy);
    // (2dx)^2 <= a^2 (b^2 - d^2) / b^2; the product needs more than 128 bits for radii
    // beyond about 2^30.
    const U128 limit = mulDiv(a * a, b * b - d * d, b * b);
    return static_cast<int64_t>(isqrt(limit) / 2);
}

template <class Row>
void Framebuffer::eachRow(int64_t cy, int64_t& rx, int64_t& ry, Row&& row) {
    if (rx < 0 || ry < 0) return;
    rx = std::min(rx, MAX_RADIUS);
    ry = std::min(ry, MAX_RADIUS);
    const int64_t top = std::max<int64_t>(cy - ry, 0);
    const int64_t bottom = std::min<int64_t>(cy + ry, height_ - 1);
    for (int64_t y = top; y <= bottom; ++y) row(y, halfWidth(rx, ry, y - cy));
}

void Framebuffer::ellipseOutline(int64_t cx, int64_t cy, int64_t rx, int64_t ry, uint8_t value) {
    eachRow(cy, rx, ry, [&](int64_t y, int64_t w) {
        // Inside pixels whose four neighbours are all inside are not outline.
        const int64_t inner =
            std::min({w - 1, halfWidth(rx, ry, y - cy - 1), halfWidth(rx, ry, y - cy + 1)});
        if (inner < 0) {
            span(cx - w, cx + w, y, value);
        } else {
            span(cx - w, cx - inner - 1, y, value);
            span(cx + inner + 1, cx + w, y, value);
        }
    });
}

void Framebuffer::ellipseFill(int64_t cx, int64_t cy, int64_t rx, int64_t ry, uint8_t value) {
    eachRow(cy, rx, ry, [&](int64_t y, int64_t w) { span(cx - w, cx + w, y, value); });
}

}  // namespace pc::gfx
