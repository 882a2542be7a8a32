/*
 * Moves pictures between memory and PNG files with libpng's simplified interface. Each call that
 * touches a file fills in a local PngImage, whose destructor frees libpng's state on success and
 * failure alike. Errors come back as text, with an empty string for success.
 */
#include "platform/host/display/png_picture.h"

#include <png.h>

#include <array>
#include <cstring>

namespace pc::host {

namespace {

// libpng's simplified interface, released on every way out.
struct PngImage {
    png_image image{};
    PngImage() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    // A copy would share libpng's internal pointer, and both destructors would free it.
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
    std::string message() const { return image.message[0] ? image.message : "libpng failed"; }
};

}  // namespace

std::string writePng(const gfx::Picture& picture, const std::string& path) {
    if (picture.empty()) return "no picture to write";
    PngImage png;
    png.image.width = static_cast<png_uint_32>(picture.width);
    png.image.height = static_cast<png_uint_32>(picture.height);
    png.image.format = PNG_FORMAT_RGB_COLORMAP;
    png.image.colormap_entries = gfx::COLOURS;
    std::array<uint8_t, gfx::COLOURS * 3> colormap{};
    for (int i = 0; i < gfx::COLOURS; ++i) {
        colormap[3 * i] = picture.palette[i].r;
        colormap[3 * i + 1] = picture.palette[i].g;
        colormap[3 * i + 2] = picture.palette[i].b;
    }
    std::vector<uint8_t> indices(picture.pixels.size());
    // Only the low four bits index the palette: 0x1F is written as 15.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = picture.pixels[i] & 15;
    if (!png_image_write_to_file(&png.image, path.c_str(), 0, indices.data(), picture.width,
                                 colormap.data())) {
        return path + ": " + png.message();
    }
    return {};
}

RgbImage toRgbImage(const gfx::Picture& picture) {
    return RgbImage{picture.width, picture.height, picture.rgb()};
}

std::string readPng(const std::string& path, RgbImage& image) {
    PngImage png;
    if (!png_image_begin_read_from_file(&png.image, path.c_str())) {
        return path + ": " + png.message();
    }
    // Set between the two read calls: it chooses the layout libpng converts to, and PNG_IMAGE_SIZE
    // depends on it. A 4 x 2 picture needs 4 * 2 * 3 = 24 bytes.
    png.image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png.image));
    // Stride 0 means rows without padding. With no background given, transparent pixels are
    // blended onto the buffer's zeros, that is, black.
    if (!png_image_finish_read(&png.image, nullptr, rgb.data(), 0, nullptr)) {
        return path + ": " + png.message();
    }
    // Assigned only after a complete decode, so a failed read leaves the caller's image as it was.
    image.width = static_cast<int>(png.image.width);
    image.height = static_cast<int>(png.image.height);
    image.rgb = std::move(rgb);
    return {};
}

std::string writeRgbPng(const RgbImage& image, const std::string& path) {
    // libpng gets no buffer length, so the size must match first: 2 x 2 needs 12 bytes. The cast
    // makes the product size_t, not int.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3) {
        return "no picture to write";
    }
    PngImage png;
    png.image.width = static_cast<png_uint_32>(image.width);
    png.image.height = static_cast<png_uint_32>(image.height);
    png.image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&png.image, path.c_str(), 0, image.rgb.data(), image.width * 3,
                                 nullptr)) {
        return path + ": " + png.message();
    }
    return {};
}

}  // namespace pc::host
