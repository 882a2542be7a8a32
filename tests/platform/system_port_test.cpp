// Port 0x61: the speaker gate and data bits, the read-back a PC/AT gives, and the speaker
// changes the sound bridge renders.
#include "platform/devices/system_port.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

class SystemPortTest : public test::MachineTest {
  protected:
    SystemPortTest() {
        machine().systemPort().addSpeakerListener(
            [this](const SpeakerChange& c) { changes.push_back(c); });
    }
    void program2(uint16_t divisor) {
        outb(PIT_MODE, 0xB6);  // counter 2, both bytes, mode 3
        outb(PIT_CH2, divisor & 0xFF);
        outb(PIT_CH2, divisor >> 8);
    }
    std::vector<SpeakerChange> changes;
};

TEST_F(SystemPortTest, SpeakerSoundsOnlyWithGateAndDataOn) {
    program2(2711);  // 440 Hz
    EXPECT_TRUE(changes.empty());
    outb(SYS_PORT, inb(SYS_PORT) | 0x01);  // gate alone: counter runs, speaker silent
    EXPECT_TRUE(changes.empty());
    machine().idleFor(10 * MSEC);
    const Nanos on = now();
    outb(SYS_PORT, inb(SYS_PORT) | 0x03);
    machine().idleFor(100 * MSEC);
    const Nanos off = now();
    outb(SYS_PORT, inb(SYS_PORT) & 0xFC);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].on);
    EXPECT_NEAR(changes[0].frequencyHz, 1193182.0 / 2711, 1e-9);
    EXPECT_NEAR(changes[0].time, on, 2 * USEC);
    EXPECT_FALSE(changes[1].on);
    EXPECT_NEAR(changes[1].time, off, 2 * USEC);
}

TEST_F(SystemPortTest, NewDivisorWhileSoundingChangesThePitch) {
    program2(2711);
    outb(SYS_PORT, inb(SYS_PORT) | 0x03);
    outb(PIT_CH2, 1193 & 0xFF);  // a count alone: new pitch from the end of the period
    outb(PIT_CH2, 1193 >> 8);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_NEAR(changes[1].frequencyHz, 1193182.0 / 1193, 1e-9);
}

TEST_F(SystemPortTest, ReadBackShowsWrittenBitsRefreshToggleAndOut2) {
    outb(SYS_PORT, 0xFC);  // bits 2-3 are kept; bits 4-7 are read-only
    EXPECT_EQ(inb(SYS_PORT) & 0xCF, 0x0C);
    // The refresh bit flips every 15 us.
    int flips = 0;
    uint8_t last = inb(SYS_PORT) & 0x10;
    for (int i = 0; i < 300; ++i) {
        const uint8_t bit = inb(SYS_PORT) & 0x10;
        flips += bit != last;
        last = bit;
    }
    EXPECT_NEAR(flips, 300 / 15, 3);
}

TEST_F(SystemPortTest, PortReadsAreNeverSkippedWhileTimingOut2) {
    // A count loop on OUT2, as timing code does: 1 kHz square wave, high for 500 us. With
    // reads costing 1 us each, the loop must see about 500 reads, not a skip to some event.
    program2(1193);
    outb(SYS_PORT, 0x01);
    while (!(inb(SYS_PORT) & 0x20)) {
    }
    while (inb(SYS_PORT) & 0x20) {
    }
    int reads = 0;
    while (!(inb(SYS_PORT) & 0x20)) ++reads;  // the low half
    EXPECT_NEAR(reads, 500, 10);
}

}  // namespace
}  // namespace pc
