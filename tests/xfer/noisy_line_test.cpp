// Our sender and our receiver on two machines joined by a line in virtual time: clean, and
// with seeded noise of each kind. Whatever the line does, a transfer either delivers the
// file (padded to whole blocks) or is canceled; no block is ever lost, doubled or put in the
// wrong place, and the only wrong data that can end as success is a damaged block that the
// block check itself cannot tell from a good one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/xfer/twin_run.h"
#include "tests/xfer/xfer_fixture.h"
#include "xfer/xmodem.h"

namespace xfertest {
namespace {

TEST(TwinTransfer, ACleanLineDeliversTheFileInBothModes) {
    for (bool crc : {true, false}) {
        TwinOptions o;
        o.fileSize = 40000;
        o.fileSeed = 3;
        o.crc = crc;
        const TwinResult r = runTwin(o);
        EXPECT_EQ(r.sendResult, XM_OK) << (crc ? "CRC" : "checksum");
        EXPECT_EQ(r.receiveResult, XM_OK);
        EXPECT_EQ(r.received, padded(r.original));
        EXPECT_EQ(r.damage.damaged, 0u);
        EXPECT_EQ(r.damage.frames, (o.fileSize + 127) / 128);
    }
}

// A frame whose SOH the line loses reads as bytes that are no header; when its check ends in
// 0x04, the sender's silence after it makes that byte look like an EOT alone. The block is
// sent again all the same, in the middle of the file and at its end.
TEST(TwinTransfer, ALostSohBeforeACheckEndingIn0x04CostsNoBlock) {
    for (bool crc : {true, false}) {
        for (uint64_t frame : {2, 3}) {
            TwinOptions o;
            o.content = bytesWithCheckEnding(3, frame - 1, crc, 0x04);
            o.crc = crc;
            o.toReceiver.loseFrameStart = frame;
            const TwinResult r = runTwin(o);
            const std::string which =
                std::string(crc ? "CRC" : "checksum") + ", frame " + std::to_string(frame);
            EXPECT_EQ(r.damage.dropped, 1u) << which;
            EXPECT_EQ(r.sendResult, XM_OK) << which;
            EXPECT_EQ(r.receiveResult, XM_OK) << which;
            EXPECT_EQ(r.received.size(), r.original.size()) << which;
            EXPECT_TRUE(r.received == r.original) << which;
        }
    }
}

struct NoiseCase {
    const char* name;
    LineNoise noise;  // both directions, each with its own seed
};

LineNoise noise(double drop, double substitute, double insert, double stall,
                Nanos stallMax = 3 * pc::SEC) {
    LineNoise n;
    n.drop = drop;
    n.substitute = substitute;
    n.insert = insert;
    n.stall = stall;
    n.stallMax = stallMax;
    return n;
}

const std::vector<NoiseCase> NOISE_CASES = {
    {"Drops", noise(0.002, 0, 0, 0)},
    {"Substitutions", noise(0, 0.004, 0, 0)},
    {"Inserts", noise(0, 0, 0.003, 0)},
    {"Stalls", noise(0, 0, 0, 0.002)},
    // Stalls longer than the sender's 180-tick wait: answers come late, after a repeat.
    {"LongStalls", noise(0, 0, 0, 0.001, 12 * pc::SEC)},
    {"Everything", noise(0.002, 0.004, 0.002, 0.001, 12 * pc::SEC)},
    {"Heavy", noise(0.01, 0.02, 0.01, 0.005, 12 * pc::SEC)},
};

struct NoisyRun {
    NoiseCase noise;
    bool crc;
    uint32_t seed;
};
void PrintTo(const NoisyRun& r, std::ostream* os) {
    *os << r.noise.name << (r.crc ? " CRC" : " checksum") << " seed " << r.seed;
}

class NoisyLineTest : public ::testing::TestWithParam<NoisyRun> {};

TEST_P(NoisyLineTest, DeliversTheFileOrCancels) {
    const NoisyRun& run = GetParam();
    TwinOptions o;
    o.fileSize = 8 * 1024 + 77;
    o.fileSeed = run.seed;
    o.crc = run.crc;
    o.toReceiver = run.noise.noise;
    o.toReceiver.seed = run.seed * 2 + 1;
    o.toSender = run.noise.noise;
    o.toSender.seed = run.seed * 2 + 2;
    const TwinResult r = runTwin(o);

    ASSERT_TRUE(r.receiveResult == XM_OK || r.receiveResult == XM_CANCELED) << r.receiveResult;
    ASSERT_TRUE(r.sendResult == XM_OK || r.sendResult == XM_CANCELED) << r.sendResult;
    if (r.receiveResult == XM_CANCELED) {
        EXPECT_FALSE(r.fileKept) << "a canceled receive leaves no file";
        return;
    }
    ASSERT_TRUE(r.fileKept);
    const Comparison c = compareBlocks(r.original, r.received);
    ASSERT_TRUE(c.sameLength) << "blocks lost or doubled: " << r.received.size() << " bytes for "
                              << padded(r.original).size();
    EXPECT_EQ(c.misplacedBlocks, 0u) << "a block in the wrong place";
    // A wrong block can only be a damaged frame that passed the check, and only a frame
    // with two or more replaced characters, or an added one, can.
    EXPECT_LE(c.wrongBlocks, r.damage.mayPass);
}

std::vector<NoisyRun> runs() {
    std::vector<NoisyRun> v;
    for (const NoiseCase& n : NOISE_CASES) {
        for (bool crc : {true, false}) {
            for (uint32_t seed = 1; seed <= 3; ++seed) v.push_back({n, crc, seed});
        }
    }
    return v;
}

INSTANTIATE_TEST_SUITE_P(Seeded, NoisyLineTest, ::testing::ValuesIn(runs()), [](const auto& info) {
    return std::string(info.param.noise.name) + (info.param.crc ? "Crc" : "Checksum") + "Seed" +
           std::to_string(info.param.seed);
});

}  // namespace
}  // namespace xfertest

namespace xfertest {
namespace {

// Both sides end agreeing: a sender told that the file arrived (XM_OK) never leaves behind a
// receiver that canceled and removed it. Many seeds at a rate of inserted bytes that makes
// stray control bytes around the EOT common.
TEST(TwinTransfer, BothSidesAgreeOnTheOutcome) {
    int disagreements = 0;
    std::string which;
    for (uint32_t seed = 1; seed <= 500; ++seed) {
        TwinOptions o;
        o.fileSize = 1000;  // short files: the end of the transfer is a good part of it
        o.fileSeed = seed;
        o.toReceiver.insert = 0.01;
        o.toReceiver.seed = seed * 2 + 1;
        o.toSender.insert = 0.01;
        o.toSender.seed = seed * 2 + 2;
        const TwinResult r = runTwin(o);
        if (r.sendResult == XM_OK && r.receiveResult != XM_OK) {
            ++disagreements;
            which += " " + std::to_string(seed);
        }
    }
    EXPECT_EQ(disagreements, 0) << "seeds:" << which;
}

}  // namespace
}  // namespace xfertest
