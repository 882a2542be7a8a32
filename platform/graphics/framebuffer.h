// A graphics mode's pixels, one byte per pixel (the mode's pixel value), and the clipped
// drawing primitives the graphics calls are made of.
//
// Every primitive takes any coordinates the int type holds and touches only pixels inside the
// framebuffer. Shapes are computed so that clipping never changes which pixels are drawn: a
// line or an ellipse that crosses the edge draws, on the screen, exactly the pixels it would
// draw on a larger screen, and the work is bounded by the screen's size, not the shape's.
#pragma once

#include <cstdint>
#include <vector>

namespace pc::gfx {

class Framebuffer {
  public:
    // Radii beyond this are taken as this, which bounds the exact arithmetic (products of
    // 256 bits). It lies far beyond any radius the graphics calls give (an int, corrected
    // for the aspect ratio), so every circle and ellipse they draw has its true shape: one
    // whose centre lies far off the screen still draws the arc that crosses it.
    static constexpr int64_t MAX_RADIUS = int64_t{1} << 40;

    Framebuffer() = default;
    // A new screen of `width` x `height` pixels, all 0.
    void reset(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    // Bumped by every call that may have changed a pixel.
    uint64_t generation() const { return generation_; }

    // The pixel value at (x, y); 0 outside.
    uint8_t at(int64_t x, int64_t y) const;
    void plot(int64_t x, int64_t y, uint8_t value);
    // Everything set to `value`.
    void fill(uint8_t value);
    // The rectangle with corners (x1, y1) and (x2, y2), either order, filled.
    void fillRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t value);
    // A straight line from (x1, y1) to (x2, y2), both ends included. The pixels depend only
    // on the two ends, not on their order.
    void line(int64_t x1, int64_t y1, int64_t x2, int64_t y2, uint8_t value);
    // An ellipse's outline and its inside, around (cx, cy) with radii rx and ry (negative:
    // nothing). The outline is the set of inside pixels with a neighbour outside.
    void ellipseOutline(int64_t cx, int64_t cy, int64_t rx, int64_t ry, uint8_t value);
    void ellipseFill(int64_t cx, int64_t cy, int64_t rx, int64_t ry, uint8_t value);

  private:
    // Half-width of the ellipse's row dy away from its centre; -1 outside it.
    static int64_t halfWidth(int64_t rx, int64_t ry, int64_t dy);
    // Calls row(y, halfWidth) for the ellipse's rows on the screen, with the radii taken to
    // MAX_RADIUS; nothing for a negative radius.
    template <class Row>
    void eachRow(int64_t cy, int64_t& rx, int64_t& ry, Row&& row);
    void span(int64_t x1, int64_t x2, int64_t y, uint8_t value);  // x1 <= x2, row y

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> pixels_;
    uint64_t generation_ = 0;
};

}  // namespace pc::gfx
