/*
 * Checks a drawn picture against a stored PNG, with both sides as RGB images. A match ends the
 * check at once; the folder, the two output files and the pixel count are made only after a
 * mismatch or a failed read.
 */
#include "tests/support/golden_picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/host/display/png_picture.h"

namespace pc::test {

namespace {

// Equal pixels dimmed, different ones red (a missing golden picture counts as all different).
host::RgbImage Difference(const host::RgbImage& want, const host::RgbImage& got) {
    host::RgbImage diff = got;
    const bool comparable = want.width == got.width && want.height == got.height;
    // With unequal sizes `comparable` short-circuits the lookup, so `want` is never indexed at
    // offsets taken from `got`. A matching pixel 200,100,40 becomes 50,25,10; any other becomes
    // 255,0,0.
    for (std::size_t i = 0; i + 2 < diff.rgb.size(); i += 3) {
        const bool same = comparable && std::equal(got.rgb.begin() + i, got.rgb.begin() + i + 3,
                                                   want.rgb.begin() + i);
        for (int k = 0; k < 3; ++k) {
            diff.rgb[i + k] = same ? static_cast<uint8_t>(got.rgb[i + k] / 4) : (k == 0 ? 255 : 0);
        }
    }
    return diff;
}

int DifferingPixels(const host::RgbImage& want, const host::RgbImage& got) {
    // Pixels of differently sized pictures cannot be paired, so all drawn ones count: 320 by 200
    // gives 64000.
    if (want.width != got.width || want.height != got.height) return got.width * got.height;
    int differing = 0;
    for (std::size_t i = 0; i + 2 < got.rgb.size(); i += 3) {
        differing +=
            !std::equal(got.rgb.begin() + i, got.rgb.begin() + i + 3, want.rgb.begin() + i);
    }
    return differing;
}

}  // namespace

void expectGoldenPicture(const gfx::Picture& picture, const std::string& goldenDir,
                         const std::string& failureDir, const std::string& name) {
    ASSERT_FALSE(picture.empty()) << "no graphics on the screen";
    const std::string golden = goldenDir + "/" + name + ".png";
    // Only the variable's presence is tested, so even the value 0 selects writing. A failed write
    // fails the test before the skip is reached.
    if (std::getenv("PCSIM_GOLDEN_UPDATE")) {
        ASSERT_EQ(host::writePng(picture, golden), "");
        GTEST_SKIP() << "golden picture written: " << golden;
    }
    const host::RgbImage got = host::toRgbImage(picture);
    host::RgbImage want;
    const std::string readError = host::readPng(golden, want);
    if (readError.empty() && want == got) return;
    std::error_code error;
    std::filesystem::create_directories(failureDir, error);
    ASSERT_FALSE(error) << failureDir << ": " << error.message();
    const std::string actual = failureDir + "/" + name + ".actual.png";
    const std::string diff = failureDir + "/" + name + ".diff.png";
    // EXPECT rather than ASSERT, so a failed write still lets the summary below be reported.
    EXPECT_EQ(host::writePng(picture, actual), "");
    EXPECT_EQ(host::writeRgbPng(Difference(want, got), diff), "");
    ADD_FAILURE() << name << ": " << (readError.empty() ? "" : readError + "; ")
                  << DifferingPixels(want, got) << " pixels differ; drawn: " << actual
                  << ", difference: " << diff;
}

}  // namespace pc::test
