// The WAV file as written: what is on disk after close, a file that reaches its size limit
// (the format's 4 GiB, a small one here) ending there, and one whose disk fills up.
#include "platform/host/speaker/wav_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/sound/wav_analysis.h"
#include "tests/support/no_file_room.h"
#include "tests/support/temp_dir.h"

namespace pc::host {
namespace {

class WavFileTest : public ::testing::Test {
  protected:
    std::string path() const { return tempDir.file("out.wav"); }
    pc::test::TempDir tempDir{"wav-file-test"};
};

// from, from + 1, ... as 16-bit samples (wrapping round).
std::vector<int16_t> ramp(std::size_t n, int from) {
    std::vector<int16_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(from + static_cast<int>(i));
    return v;
}

TEST_F(WavFileTest, WhatIsWrittenIsInTheFileInOrder) {
    WavFile w;
    std::string error;
    ASSERT_TRUE(w.open(path(), 48000, error)) << error;
    // More than the buffer in pieces of odd sizes.
    int next = -20000;
    for (std::size_t n : {1u, 4095u, 40000u, 3u, 17000u}) {
        const auto v = ramp(n, next);
        w.write(v.data(), v.size());
        next += static_cast<int>(n);
    }
    EXPECT_FALSE(w.full());
    EXPECT_TRUE(w.close()) << w.error();
    const test::Wav f = test::readWav(path());
    ASSERT_TRUE(f.ok) << f.problem;
    EXPECT_EQ(f.rate, 48000);
    ASSERT_EQ(f.samples.size(), 61099u);
    for (std::size_t i = 0; i < f.samples.size(); ++i)
        ASSERT_EQ(f.samples[i] * 32768, static_cast<int16_t>(-20000 + static_cast<int>(i))) << i;
}

TEST_F(WavFileTest, FileThatReachesItsLimitEndsThereWithOneError) {
    WavFile w;
    std::string error;
    ASSERT_TRUE(w.open(path(), 48000, error, 2 * 100000)) << error;  // 100,000 samples
    const auto v = ramp(30000, 0);
    for (int i = 0; i < 5; ++i) w.write(v.data(), v.size());
    EXPECT_TRUE(w.full());
    EXPECT_EQ(w.samplesWritten(), 100000u);
    EXPECT_NE(w.error().find("largest size a WAV file can have after 0:00:02 of sound"),
              std::string::npos)
        << w.error();
    EXPECT_FALSE(w.close());
    // Everything up to the limit, sizes that agree with it.
    const test::Wav f = test::readWav(path());
    ASSERT_TRUE(f.ok) << f.problem;
    ASSERT_EQ(f.samples.size(), 100000u);
    EXPECT_EQ(f.samples[99999] * 32768, 99999 % 30000);
}

TEST_F(WavFileTest, FullDiskEndsTheFileAsItIsOnDiskWithItsReason) {
    WavFile w;
    std::string error;
    ASSERT_TRUE(w.open(path(), 48000, error)) << error;
    // Room for three of the file's 64 KiB buffers and 1,001 bytes more: the fourth write is
    // cut within a sample, and nothing after it reaches the file.
    constexpr std::size_t ROOM = 3 * 65536 + 1001;
    {
        const test::NoFileRoom full(WavFile::HEADER_BYTES + ROOM);
        for (int i = 0; i < 20; ++i) {
            const auto v = ramp(10000, i * 10000);
            w.write(v.data(), v.size());
        }
        EXPECT_FALSE(w.close());
    }
    EXPECT_TRUE(w.full());
    EXPECT_NE(w.error().find("too large"), std::string::npos) << w.error();
    const test::Wav f = test::readWav(path());
    ASSERT_TRUE(f.ok) << f.problem;
    ASSERT_EQ(f.samples.size(), ROOM / 2);  // the whole samples on disk, sizes that agree
    for (std::size_t i = 0; i < f.samples.size(); ++i)
        ASSERT_EQ(f.samples[i] * 32768, static_cast<int16_t>(i)) << i;
}

TEST_F(WavFileTest, FormatLimitIsTheLargestEvenSizeARiffHeaderHolds) {
    // The RIFF size (data + 36) must fit 32 bits, and the data be whole samples.
    EXPECT_LE(WavFile::MAX_DATA_BYTES + 36, 0xFFFFFFFFull);
    EXPECT_EQ(WavFile::MAX_DATA_BYTES % 2, 0u);
    EXPECT_GT(WavFile::MAX_DATA_BYTES + 36 + 2, 0xFFFFFFFFull - 8);
}

}  // namespace
}  // namespace pc::host
