// The display's pictures as PNG files, through libpng: written pixel for pixel (the file is
// the mode's resolution) as an indexed image in the palette in effect, and read back as RGB
// (for tests that compare pictures).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/graphics/display_card.h"

namespace pc::host {

// Writes `picture` to `path`. Returns an empty string, or what went wrong.
std::string writePng(const gfx::Picture& picture, const std::string& path);

// A PNG as 8-bit RGB, row by row.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    friend bool operator==(const RgbImage&, const RgbImage&) = default;
};
RgbImage toRgbImage(const gfx::Picture& picture);
// Reads any PNG as RGB (transparency dropped). Returns an empty string, or what went wrong.
std::string readPng(const std::string& path, RgbImage& image);
// Writes an RGB image.
std::string writeRgbPng(const RgbImage& image, const std::string& path);

}  // namespace pc::host
