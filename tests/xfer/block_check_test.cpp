// The block checks against catalogued values, and the tick clock over midnight.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"
#include "xfer/xmodem.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}
std::vector<uint8_t> filled(size_t n, uint8_t v) {
    return std::vector<uint8_t>(n, v);
}
// Values wrap after 255; 128 of them run 0 to 127 and add up to 8128, the 0x1FC0 in the table of
// cases.
std::vector<uint8_t> counting(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

struct CheckCase {
    const char* name;
    std::vector<uint8_t> data;
    uint16_t checksum;  // the 16-bit sum
    uint16_t crc;       // the CRC itself, high byte = the first byte sent
};
// GoogleTest finds this by argument-dependent lookup and prints the case name for a parameter
// instead of its raw bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

// CRC-16/XMODEM values: "123456789" gives the catalogued check value 0x31C3; each row is also
// checked against the bitwise definition below, so a wrong row cannot pass.
const std::vector<CheckCase> CASES = {
    {"Empty", {}, 0x0000, 0x0000},
    {"Digits", bytes("123456789"), 0x01DD, 0x31C3},
    {"Abc", bytes("abc"), 0x0126, 0x9DD6},
    {"SubBlock", filled(128, 0x1A), 0x0D00, 0xF8B0},
    {"CountingBlock", counting(128), 0x1FC0, 0xE80A},
    {"OneZeroByte", {0x00}, 0x0000, 0x0000},
    {"OneByte", {0x01}, 0x0001, 0x1021},
    {"FFBlock", filled(128, 0xFF), 0x7F80, 0xEDA9},
};

// Bit by bit, straight from the definition: polynomial 0x1021, initial 0, no reflection.
uint16_t crcBitwise(const std::vector<uint8_t>& data) {
    uint16_t crc = 0;
    for (uint8_t b : data) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; ++i) {
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

// Turns a CRC into the form XmCrc16 is expected to return: 0x31C3 becomes 0xC331.
uint16_t swapped(uint16_t v) {
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

class BlockCheckTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(BlockCheckTest, ChecksumIsTheSixteenBitSum) {
    const CheckCase& c = GetParam();
    EXPECT_EQ(XmChecksum(c.data.data(), static_cast<uint16_t>(c.data.size())), c.checksum);
}

TEST_P(BlockCheckTest, CrcIsReturnedWithItsBytesExchanged) {
    const CheckCase& c = GetParam();
    // The row is proved first, and a wrong one ends the test here, so it cannot be mistaken for an
    // error in XmCrc16.
    ASSERT_EQ(crcBitwise(c.data), c.crc) << "table of cases";
    EXPECT_EQ(XmCrc16(c.data.data(), static_cast<uint16_t>(c.data.size())), swapped(c.crc));
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Catalogue, BlockCheckTest, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BlockCheck, StoredLittleEndianTheCrcWordIsInTransmissionOrder) {
    const auto data = bytes("123456789");
    const uint16_t word = XmCrc16(data.data(), static_cast<uint16_t>(data.size()));
    // Splitting by shifts gives the little-endian layout on any host: the word 0xC331 is stored as
    // 0x31, 0xC3, the order in which the line carries the CRC.
    uint8_t stored[2] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8)};
    EXPECT_EQ(stored[0], 0x31);
    EXPECT_EQ(stored[1], 0xC3);
}

TEST(BlockCheck, ABlockFollowedByItsOwnCrcHasCrcZero) {
    auto block = counting(128);
    // 0xE80A is the CRC of counting(128) from the table of cases, appended high byte first. Zero
    // reads the same with its bytes exchanged, so no swapped() is needed below.
    block.push_back(0xE8);
    block.push_back(0x0A);
    EXPECT_EQ(XmCrc16(block.data(), 130), 0);
    block[17] ^= 0x01;
    EXPECT_NE(XmCrc16(block.data(), 130), 0);
}

TEST(BlockCheck, TableDrivenCrcAgreesWithTheDefinitionOnEveryLengthAndManyPatterns) {
    // Any wrong table entry shows up in some byte of these buffers.
    std::vector<uint8_t> data;
    // A fixed start value makes the buffers the same on each run. The arithmetic wraps at 32 bits,
    // and the byte is taken from bits 16 to 23 because the low bits of such a generator repeat
    // quickly.
    uint32_t x = 12345;
    // The comparison comes before the push, so the first pass checks an empty buffer and the last
    // one 300 bytes.
    for (int len = 0; len <= 300; ++len) {
        EXPECT_EQ(XmCrc16(data.data(), static_cast<uint16_t>(data.size())),
                  swapped(crcBitwise(data)))
            << "length " << len;
        x = x * 1103515245 + 12345;
        data.push_back(static_cast<uint8_t>(x >> 16));
    }
    // Starting from 0, a one-byte CRC in a bytewise table method is just the entry for that byte,
    // so this loop reaches each of the 256 entries by itself.
    for (int b = 0; b < 256; ++b) {
        const std::vector<uint8_t> one{static_cast<uint8_t>(b)};
        EXPECT_EQ(XmCrc16(one.data(), 1), swapped(crcBitwise(one))) << "byte " << b;
    }
}

TEST(BlockCheck, ChecksumWrapsAtSixteenBits) {
    const auto data = filled(300, 0xFF);
    // 300 * 255 is 76500, which leaves 10964 after the wrap.
    EXPECT_EQ(XmChecksum(data.data(), 300), static_cast<uint16_t>(300 * 255));
    const auto big = filled(65535, 0xFF);
    // 65535 is the longest length a uint16_t can hold; the sum 16711425 wraps to 0xFF01.
    EXPECT_EQ(XmChecksum(big.data(), 65535), static_cast<uint16_t>(65535u * 255u));
}

// --- The tick clock.

constexpr uint32_t DAY = 0x1800B0;
// One tick is a full 65536-count period of the timer, about 54.9 ms.
constexpr pc::Nanos BIOS_TICK = pc::pitCountsToNanos(65536);

class TicksTest : public pc::test::MachineTest {
  protected:
    // Writes the count and the midnight flag straight into the BIOS data area, so a test can start
    // from any time of day.
    void setClock(uint32_t count, uint8_t flag) {
        pc::poked(pc::BDA_SEG, pc::BDA_TICKS, count);
        pc::pokeb(pc::BDA_SEG, pc::BDA_MIDNIGHT, flag);
    }
};

TEST_F(TicksTest, FollowsTheBiosCount) {
    EXPECT_EQ(ComTicks(), 0u);
    machine().idleFor(100 * BIOS_TICK + 1);
    EXPECT_EQ(ComTicks(), 100u);
}

TEST_F(TicksTest, WithTheMidnightFlagSetADayIsAdded) {
    setClock(1234, 1);
    // 1573040 is DAY in decimal, the ticks the BIOS counts in one day.
    EXPECT_EQ(ComTicks(), 1234u + 1573040u);
    EXPECT_EQ(pc::peekb(pc::BDA_SEG, pc::BDA_MIDNIGHT), 1) << "the flag is not changed";
}

TEST_F(TicksTest, KeepsRisingAcrossMidnight) {
    // Five ticks before midnight, so the ten ticks below cross it: ComTicks must go from 1573035
    // to 1573045 while the BIOS count starts again from 0.
    setClock(DAY - 5, 0);
    const uint32_t before = ComTicks();
    const uint32_t deadline = before + 20;
    machine().idleFor(10 * BIOS_TICK);
    EXPECT_LT(machine().biosTicks(), 10u) << "the BIOS wrapped its count";
    const uint32_t after = ComTicks();
    EXPECT_EQ(after, before + 10);
    EXPECT_LT(after, deadline);
    machine().idleFor(10 * BIOS_TICK);
    EXPECT_EQ(ComTicks(), deadline);
}

TEST_F(TicksTest, AMidnightFlagClearedDuringAWaitDoesNotSetTheTimeBack) {
    setClock(DAY - 5, 0);
    const uint32_t start = ComTicks();
    machine().idleFor(10 * BIOS_TICK);
    // This reading, with the flag still set, comes before the clear. Afterwards the small BIOS
    // count has no flag to add a day for it, yet the result must stay at start + 10.
    EXPECT_EQ(ComTicks(), start + 10);
    // DOS reads the clock and takes the flag.
    pc::pokeb(pc::BDA_SEG, pc::BDA_MIDNIGHT, 0);
    EXPECT_EQ(ComTicks(), start + 10);
    machine().idleFor(10 * BIOS_TICK);
    EXPECT_EQ(ComTicks(), start + 20) << "the wait ends on time, not a day later";
}

TEST_F(TicksTest, AClockSetBackContinuesFromTheLastValue) {
    setClock(5000, 0);
    EXPECT_EQ(ComTicks(), 5000u);
    setClock(100, 0);
    // The first reading after the step back repeats 5000, and later ticks add to that: three more
    // give 5003, not 103.
    EXPECT_EQ(ComTicks(), 5000u);
    machine().idleFor(3 * BIOS_TICK);
    EXPECT_EQ(ComTicks(), 5003u);
}

TEST(TicksTeardown, ANewMachineStartsTheCountAfresh) {
    {
        // The inner scope ends this machine before the next is built. Without a fresh start, the
        // lower count of 100 would look like a clock set back and read as 5000.
        pc::Machine first({.startTicks = 5000});
        EXPECT_EQ(ComTicks(), 5000u);
    }
    pc::Machine second({.startTicks = 100});
    EXPECT_EQ(ComTicks(), 100u) << "nothing carried over from the machine before";
}

}  // namespace
