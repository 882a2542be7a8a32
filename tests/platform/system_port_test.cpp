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
        listenerId = machine().systemPort().addSpeakerListener(
            [this](const SpeakerChange& c) { changes.push_back(c); });
        changes.clear();  // the state at subscription
    }
    void program2(uint16_t divisor) {
        outb(PIT_MODE, 0xB6);  // counter 2, both bytes, mode 3
        outb(PIT_CH2, divisor & 0xFF);
        outb(PIT_CH2, divisor >> 8);
    }
    void speakerOn() { outb(SYS_PORT, inb(SYS_PORT) | 0x03); }
    int listenerId = 0;
    std::vector<SpeakerChange> changes;
};

TEST_F(SystemPortTest, SpeakerSoundsOnlyWithGateAndDataOn) {
    program2(2711);  // 440 Hz
    EXPECT_TRUE(changes.empty());
    outb(SYS_PORT, inb(SYS_PORT) | 0x01);  // gate alone: counter runs, speaker input low
    EXPECT_TRUE(changes.empty());
    machine().idleFor(10 * MSEC);
    const Nanos on = now();
    speakerOn();
    machine().idleFor(100 * MSEC);
    const Nanos off = now();
    outb(SYS_PORT, inb(SYS_PORT) & 0xFC);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].oscillating);
    EXPECT_FALSE(changes[0].restart);  // the counter has run since the gate rose
    EXPECT_EQ(changes[0].period, 2711u);
    EXPECT_EQ(changes[0].mode, 3);
    EXPECT_TRUE(changes[0].gate);
    EXPECT_NEAR(changes[0].frequencyHz(), 1193182.0 / 2711, 1e-9);
    EXPECT_NEAR(changes[0].time, on, 2 * USEC);
    EXPECT_FALSE(changes[1].oscillating);
    EXPECT_FALSE(changes[1].level);
    EXPECT_NEAR(changes[1].time, off, 2 * USEC);
}

TEST_F(SystemPortTest, ChangeTellsWhereTheToneIsSoEveryEdgeCanBePlaced) {
    program2(1000);
    outb(SYS_PORT, 0x01);
    machine().idleFor(pitCountsToNanos(1700) + 300);  // in the low half of the 2nd period
    outb(SYS_PORT, 0x03);
    ASSERT_EQ(changes.size(), 1u);
    const SpeakerChange& c = changes[0];
    EXPECT_FALSE(c.segmentHigh);
    EXPECT_EQ(c.segmentStart, 1500);
    EXPECT_FALSE(c.level);
    // The edge the stream predicts is where port 0x61 bit 5 rises.
    const Nanos rise = c.origin + pitCountsToNanos(c.segmentStart + Pit8254::lowCounts(3, 1000));
    while (!(inb(SYS_PORT) & 0x20)) {
    }
    EXPECT_NEAR(now(), rise, 2 * USEC);
}

TEST_F(SystemPortTest, NewDivisorWhileSoundingIsHeardFromTheEndOfTheHalfCycle) {
    program2(2711);
    speakerOn();
    ASSERT_EQ(changes.size(), 1u);
    const Nanos origin = changes[0].origin;
    changes.clear();
    outb(PIT_CH2, 1193 & 0xFF);  // a count alone: the chip takes it at the end of the half
    outb(PIT_CH2, 1193 >> 8);
    EXPECT_TRUE(changes.empty());
    machine().idleFor(10 * MSEC);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].period, 1193u);
    EXPECT_FALSE(changes[0].restart);
    EXPECT_FALSE(changes[0].segmentHigh);  // the high half of 2711 ended, a low half begins
    EXPECT_EQ(changes[0].time, origin + pitCountsToNanos(1356));
}

TEST_F(SystemPortTest, SameToneReprogrammedRestartsItsPhaseWithoutAGap) {
    program2(2711);
    speakerOn();
    machine().idleFor(pitCountsToNanos(2000));  // in the low half
    changes.clear();
    disable();
    program2(2711);
    enable();
    machine().idleFor(10 * MSEC);
    ASSERT_FALSE(changes.empty());
    for (const SpeakerChange& c : changes) EXPECT_TRUE(c.level || c.oscillating);
    // Between control word and count the output is held high; then the tone starts afresh.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].oscillating);
    EXPECT_TRUE(changes[0].level);
    EXPECT_TRUE(changes[1].oscillating);
    EXPECT_TRUE(changes[1].restart);
    EXPECT_EQ(changes[1].period, 2711u);
    EXPECT_EQ(changes[1].time, changes[1].origin);
    EXPECT_LE(changes[1].time - changes[0].time, 3 * USEC);
}

TEST_F(SystemPortTest, NothingIsReportedThatDidNotHappen) {
    program2(2711);
    speakerOn();
    changes.clear();
    outb(SYS_PORT, inb(SYS_PORT));  // the same bits again
    outb(PIT_CH2, 2711 & 0xFF);     // the running count again
    outb(PIT_CH2, 2711 >> 8);
    machine().idleFor(50 * MSEC);
    EXPECT_TRUE(changes.empty());
    outb(SYS_PORT, 0x00);
    outb(SYS_PORT, 0x00);
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(SystemPortTest, DataBitWithoutToneMovesTheConeToALevel) {
    outb(SYS_PORT, 0x02);  // gate off: counter 2's output is high, so the input follows bit 1
    outb(SYS_PORT, 0x00);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_TRUE(changes[0].level);
    EXPECT_FALSE(changes[0].oscillating);
    EXPECT_FALSE(changes[1].level);
}

TEST_F(SystemPortTest, EveryListenerHearsTheStreamUntilRemoved) {
    std::vector<SpeakerChange> second;
    const int id = machine().systemPort().addSpeakerListener(
        [&](const SpeakerChange& c) { second.push_back(c); });
    ASSERT_EQ(second.size(), 1u);  // the input as it is when subscribing
    EXPECT_FALSE(second[0].level);
    program2(2711);
    speakerOn();
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(changes.size(), 1u);
    machine().systemPort().removeSpeakerListener(id);
    outb(SYS_PORT, 0);
    EXPECT_EQ(second.size(), 2u);
    EXPECT_EQ(changes.size(), 2u);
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
