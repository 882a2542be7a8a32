// The keyboard controller and the BIOS keyboard handler: keys through IRQ 1 into the BIOS
// key buffer, held back while IRQ 1 is masked, the full buffer, Insert, Ctrl-Break, and the
// controller's ports.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pc.h"
#include "tests/support/machine_fixture.h"

namespace pc {
namespace {

// IRQ 1 is bit 1 of the interrupt controller's mask and request registers: 1 << 1 = 0x02.
constexpr uint8_t IRQ1_BIT = 0x02;

class KeyboardTest : public test::MachineTest {
  protected:
    KeyboardTest() {
        machine().setBeepHandler([this] { ++beeps; });
    }
    Keyboard8042& kbd() { return machine().keyboard(); }

    // Takes every key in the BIOS buffer, as int 16h would.
    std::vector<uint16_t> drainBuffer() {
        // The buffer is a ring of words between BDA_KBD_BUFFER and BDA_KBD_BUFFER_END, and head
        // equal to tail means it is empty. The head moves 2 bytes per key and wraps at the end:
        // after the word at 0x3C it would be 0x3E, so it goes back to 0x1E.
        std::vector<uint16_t> keys;
        uint16_t head = peekw(BDA_SEG, BDA_KBD_HEAD);
        while (head != peekw(BDA_SEG, BDA_KBD_TAIL)) {
            keys.push_back(peekw(BDA_SEG, head));
            head = static_cast<uint16_t>(head + 2);
            if (head >= BDA_KBD_BUFFER_END) head = BDA_KBD_BUFFER;
        }
        // Storing the head is what frees the room; the tail is only read here, since it moves when
        // keys are stored.
        pokew(BDA_SEG, BDA_KBD_HEAD, head);
        return keys;
    }
    void strikeAll(const std::vector<uint16_t>& codes) {
        // A failed ASSERT leaves only this helper, so the calling test carries on with the strokes
        // made so far.
        for (uint16_t c : codes) ASSERT_TRUE(kbd().strike(c));
    }
    int beeps = 0;
};

TEST_F(KeyboardTest, PowerOnBufferIsEmptyAtItsPcAddresses) {
    EXPECT_EQ(peekw(BDA_SEG, BDA_KBD_HEAD), 0x001E);
    EXPECT_EQ(peekw(BDA_SEG, BDA_KBD_TAIL), 0x001E);
    EXPECT_EQ(peekw(BDA_SEG, BDA_KBD_START), 0x001E);
    // 0x3E - 0x1E is 32 bytes, room for 16 words.
    EXPECT_EQ(peekw(BDA_SEG, BDA_KBD_END), 0x003E);
    EXPECT_EQ(peekb(BDA_SEG, BDA_KBD_FLAGS) & KBD_FLAG_INSERT, 0);
    EXPECT_EQ(getVector(VEC_KEYBOARD).segment, Machine::BIOS_SEG);
}

TEST_F(KeyboardTest, StrokesReachTheBufferInOrderThroughIrq1) {
    // Each word has the scan code in its high byte and the character in its low byte: 0x1E61 is
    // scan code 0x1E with 'a' (0x61). Keys without a character, such as 0x3B00 for F1, have a low
    // byte of 0.
    const std::vector<uint16_t> keys = {0x1E61, 0x011B, 0x3B00, 0x1C0D, 0x4900};
    strikeAll(keys);
    machine().idleFor(20 * MSEC);
    EXPECT_EQ(drainBuffer(), keys);
    EXPECT_EQ(machine().pic().isr(), 0) << "the BIOS handler must send its end of interrupt";
}

TEST_F(KeyboardTest, MaskedIrq1HoldsKeysBackUntilUnmasked) {
    // Only the IRQ 1 bit is changed, so the other interrupts keep their mask state.
    outb(PIC_MASK, inb(PIC_MASK) | IRQ1_BIT);
    const std::vector<uint16_t> keys = {0x1E61, 0x3062, 0x2E63, 0x2064, 0x1265, 0x2166};
    strikeAll(keys);
    machine().idleFor(2 * SEC);
    EXPECT_TRUE(drainBuffer().empty());
    // Of the six keys struck, one has moved on to the controller's output buffer and five are
    // still queued.
    EXPECT_EQ(kbd().queued(), keys.size() - 1) << "one key waits in the output buffer";
    outb(PIC_MASK, inb(PIC_MASK) & ~IRQ1_BIT);
    machine().idleFor(20 * MSEC);
    EXPECT_EQ(drainBuffer(), keys);
}

TEST_F(KeyboardTest, KeysWithInterruptsDisabledArriveWhenEnabled) {
    disable();
    strikeAll({0x1E61, 0x3062});
    // The polls let virtual time pass with interrupts off; the keys must still not reach the BIOS
    // buffer.
    for (int i = 0; i < 1000; ++i) peekw(BDA_SEG, BDA_KBD_TAIL);
    EXPECT_TRUE(drainBuffer().empty());
    enable();
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(drainBuffer(), (std::vector<uint16_t>{0x1E61, 0x3062}));
}

TEST_F(KeyboardTest, FullBufferDropsTheKeyWithABeep) {
    std::vector<uint16_t> keys;
    // The low byte runs from 'a' to 't', so the 20 words all differ and the comparison shows which
    // keys were kept.
    for (int i = 0; i < 20; ++i) keys.push_back(static_cast<uint16_t>(0x1E00 | ('a' + i)));
    strikeAll(keys);
    machine().idleFor(100 * MSEC);
    const auto got = drainBuffer();
    // 16 words, one kept free to tell full from empty: the first 15 keys are kept.
    EXPECT_EQ(got, std::vector<uint16_t>(keys.begin(), keys.begin() + 15));
    // One beep for each key dropped: 20 struck less 15 stored.
    EXPECT_EQ(beeps, 5);
    // Room again: the next key is taken.
    strikeAll({0x011B});
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(drainBuffer(), std::vector<uint16_t>{0x011B});
}

TEST_F(KeyboardTest, InsertTogglesBit7OfTheKeyboardFlagsAndIsStored) {
    pokeb(BDA_SEG, BDA_KBD_FLAGS, 0x20);  // Num Lock, untouched by Insert
    // Insert flips bit 7 alone: 0x20 becomes 0xA0, and the second stroke brings it back to 0x20.
    kbd().strike(0x5200);
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(peekb(BDA_SEG, BDA_KBD_FLAGS), 0xA0);
    kbd().strike(0x5200);
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(peekb(BDA_SEG, BDA_KBD_FLAGS), 0x20);
    kbd().strike(0x5300);  // Del does not toggle
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(peekb(BDA_SEG, BDA_KBD_FLAGS), 0x20);
    EXPECT_EQ(drainBuffer(), (std::vector<uint16_t>{0x5200, 0x5200, 0x5300}));
}

// A plain function installed as an interrupt handler captures nothing, so the count lives outside
// the fixture and the test has to reset it.
int breakCalls = 0;
void countBreak() {
    ++breakCalls;
}

TEST_F(KeyboardTest, CtrlBreakEmptiesTheBufferLeavesCode0AndCallsInt1B) {
    breakCalls = 0;
    setVector(VEC_CTRL_BREAK, isrAddress(countBreak));
    strikeAll({0x1E61, 0x3062});
    // The two keys struck before the break are discarded and a zero word takes their place; the
    // key struck after it is stored behind that word.
    kbd().strike(KeyStroke{0, KeyStroke::Kind::CtrlBreak});
    strikeAll({0x2E63});
    machine().idleFor(20 * MSEC);
    EXPECT_EQ(drainBuffer(), (std::vector<uint16_t>{0x0000, 0x2E63}));
    EXPECT_EQ(breakCalls, 1);
    EXPECT_EQ(peekb(BDA_SEG, BDA_BREAK_FLAG) & BREAK_FLAG_SET, BREAK_FLAG_SET);
}

TEST_F(KeyboardTest, DataPortShowsTheScanCodeAndStatusTheOutputBuffer) {
    // With IRQ 1 masked the BIOS handler cannot run and read the data port before the test does.
    outb(PIC_MASK, inb(PIC_MASK) | IRQ1_BIT);
    EXPECT_EQ(inb(KBD_STATUS) & Keyboard8042::STS_OBF, 0);
    kbd().strike(0x2D78);  // x
    kbd().strike(0x3B00);  // F1
    machine().idleFor(5 * MSEC);
    EXPECT_NE(inb(KBD_STATUS) & Keyboard8042::STS_OBF, 0);
    EXPECT_EQ(machine().pic().irr() & IRQ1_BIT, IRQ1_BIT) << "requested, though masked";
    // The port gives only the scan code, the high byte of the stroke: 0x2D78 reads as 0x2D. The
    // read also empties the output buffer, which lets the next key in.
    EXPECT_EQ(inb(KBD_DATA), 0x2D);
    EXPECT_EQ(inb(KBD_STATUS) & Keyboard8042::STS_OBF, 0);
    EXPECT_EQ(machine().pic().irr() & IRQ1_BIT, IRQ1_BIT)
        << "the line falls with the read; the request stays latched";
    machine().idleFor(5 * MSEC);  // the next key's transfer time
    EXPECT_EQ(inb(KBD_DATA), 0x3B);
    // The last stroke keeps the whole word, though the port showed only 0x3B.
    EXPECT_EQ(kbd().lastStroke().code, 0x3B00);
}

// The program's read empties the output buffer but leaves the interrupt request latched. The
// handler that runs for it must therefore store nothing, yet still end the interrupt, or later
// keys would be blocked.
TEST_F(KeyboardTest, AKeyTheProgramTookItselfIsNotStoredAgainByTheLatchedRequest) {
    disable();
    kbd().strike(0x1E61);
    machine().idleFor(5 * MSEC);
    EXPECT_EQ(inb(KBD_DATA), 0x1E);  // the program reads the port itself
    enable();                        // the BIOS handler runs for the request latched meanwhile
    EXPECT_TRUE(drainBuffer().empty());
    EXPECT_EQ(machine().pic().isr(), 0) << "and sends its end of interrupt";
    kbd().strike(0x3062);
    machine().idleFor(5 * MSEC);
    EXPECT_EQ(drainBuffer(), std::vector<uint16_t>{0x3062}) << "the next key comes as usual";
}

TEST_F(KeyboardTest, DisabledKeyboardHoldsKeysUntilEnabled) {
    // Here the controller holds the key back, not the interrupt mask, and a key struck meanwhile
    // is still accepted.
    outb(KBD_STATUS, Keyboard8042::CMD_DISABLE_KBD);
    strikeAll({0x1E61});
    machine().idleFor(50 * MSEC);
    EXPECT_TRUE(drainBuffer().empty());
    outb(KBD_STATUS, Keyboard8042::CMD_ENABLE_KBD);
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(drainBuffer(), std::vector<uint16_t>{0x1E61});
}

TEST_F(KeyboardTest, CommandByteReadBackAndInterruptEnable) {
    outb(KBD_STATUS, Keyboard8042::CMD_READ_CCB);
    EXPECT_EQ(inb(KBD_DATA), Keyboard8042::CCB_DEFAULT);
    machine().idleFor(5 * MSEC);
    EXPECT_TRUE(drainBuffer().empty()) << "a command's answer raises no keyboard interrupt";
    outb(KBD_STATUS, Keyboard8042::CMD_WRITE_CCB);
    // The command byte goes to the data port after the write command. Without CCB_INT a key raises
    // no interrupt, so nothing is stored until the default byte is written back and the waiting
    // key gets its interrupt.
    outb(KBD_DATA, Keyboard8042::CCB_DEFAULT & ~Keyboard8042::CCB_INT);
    strikeAll({0x1E61});
    machine().idleFor(10 * MSEC);
    EXPECT_TRUE(drainBuffer().empty());
    outb(KBD_STATUS, Keyboard8042::CMD_WRITE_CCB);
    outb(KBD_DATA, Keyboard8042::CCB_DEFAULT);
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(drainBuffer(), std::vector<uint16_t>{0x1E61});
}

TEST_F(KeyboardTest, AnswerOfACommandDoesNotLoseTheWaitingKey) {
    outb(PIC_MASK, inb(PIC_MASK) | IRQ1_BIT);
    strikeAll({0x1E61});
    machine().idleFor(5 * MSEC);
    // The answer is read through the same port the waiting key uses. The key has to survive that
    // and be delivered once IRQ 1 is unmasked.
    outb(KBD_STATUS, Keyboard8042::CMD_READ_CCB);
    EXPECT_EQ(inb(KBD_DATA), Keyboard8042::CCB_DEFAULT);
    outb(PIC_MASK, inb(PIC_MASK) & ~IRQ1_BIT);
    machine().idleFor(10 * MSEC);
    EXPECT_EQ(drainBuffer(), std::vector<uint16_t>{0x1E61});
}

TEST_F(KeyboardTest, QueueBeyondItsLimitDropsStrokesWithoutHarm) {
    outb(PIC_MASK, inb(PIC_MASK) | IRQ1_BIT);
    int accepted = 0;
    for (int i = 0; i < 1000; ++i) accepted += kbd().strike(0x1E61) ? 1 : 0;
    // Both totals are allowed because one stroke may already have left the queue for the output
    // buffer, making room for one more.
    EXPECT_LE(accepted, static_cast<int>(Keyboard8042::QUEUE_LIMIT) + 1);
    EXPECT_GE(accepted, static_cast<int>(Keyboard8042::QUEUE_LIMIT));
}

}  // namespace
}  // namespace pc
