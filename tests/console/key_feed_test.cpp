// Host keys into the machine: scripted keys are held until the BIOS key buffer has room, so
// typing far ahead of the program, or while IRQ 1 is masked, loses nothing; key calls work
// without a text console (a graphics program's).
#include "platform/machine/key_feed.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/machine/machine.h"
#include "platform/pc.h"
#include "tests/support/console_fixture.h"

namespace pc {
namespace {

using namespace pc::con;

constexpr uint8_t IRQ1_BIT = 0x02;
constexpr std::size_t BUFFER_KEYS = 15;

std::string pastedText(std::size_t size) {
    std::string text;
    for (int n = 0; text.size() < size; ++n) {
        text += "line " + std::to_string(n) + ": the quick brown fox jumps over the lazy dog\r";
    }
    text.resize(size);
    return text;
}

std::string readKeys(std::size_t count) {
    std::string got;
    for (std::size_t i = 0; i < count; ++i) got += static_cast<char>(readKey() & 0xFF);
    return got;
}

using KeyFeedTest = test::ConsoleTest;

TEST_F(KeyFeedTest, TenKilobytesTypedAtOnceAllArriveInOrder) {
    const std::string text = pastedText(10 * 1024);
    console().typeAt(0, text, 0);
    machine().idleFor(1 * SEC);  // the program is busy elsewhere meanwhile
    // The buffer is full; the rest waits with the source, not in the keyboard's queue.
    EXPECT_EQ(machine().keyFeed().room(), 0u);
    EXPECT_EQ(console().keysHeld(), text.size() - BUFFER_KEYS);
    EXPECT_LE(machine().keyboard().keysInside(), 1u);
    EXPECT_EQ(readKeys(text.size()), text);
    EXPECT_EQ(console().bells(), 0u) << "no key met a full buffer";
    EXPECT_FALSE(keyWaiting());
}

TEST_F(KeyFeedTest, KeysTypedWhileIrq1IsMaskedWaitAndComeOutInOrder) {
    const std::string text = pastedText(100);
    outb(PIC_MASK, inb(PIC_MASK) | IRQ1_BIT);
    console().typeAt(now(), text, 1 * MSEC);
    machine().idleFor(1 * SEC);
    EXPECT_FALSE(keyWaiting());
    // The keys struck wait inside the controller and count against the buffer's room.
    EXPECT_EQ(machine().keyboard().keysInside() + machine().keyFeed().room(), BUFFER_KEYS);
    EXPECT_EQ(machine().keyboard().keysInside(), BUFFER_KEYS);
    outb(PIC_MASK, inb(PIC_MASK) & ~IRQ1_BIT);
    EXPECT_EQ(readKeys(text.size()), text);
    EXPECT_EQ(console().bells(), 0u);
}

TEST_F(KeyFeedTest, KeysTakenFromTheBufferDirectlyMakeRoomAtTheNextKeyTest) {
    console().typeAt(0, pastedText(40), 0);
    machine().idleFor(100 * MSEC);
    // A program that empties the buffer itself, as a BIOS-level reader would.
    pokew(BDA_SEG, BDA_KBD_HEAD, peekw(BDA_SEG, BDA_KBD_TAIL));
    machine().idleFor(100 * MSEC);
    EXPECT_EQ(console().keysHeld(), 40 - BUFFER_KEYS) << "no key call yet: nothing moved";
    keyWaiting();
    machine().idleFor(100 * MSEC);
    EXPECT_TRUE(keyWaiting());
    EXPECT_EQ(console().keysHeld(), 40 - 2 * BUFFER_KEYS);
}

TEST_F(KeyFeedTest, ScriptedKeysKeepTheirTimes) {
    console().keyAt(2 * SEC, KEY_F1);
    console().keyAt(1 * SEC, KEY_ESC);
    EXPECT_EQ(readKey(), KEY_ESC);
    EXPECT_GE(now(), 1 * SEC);
    EXPECT_LT(now(), 1 * SEC + 10 * MSEC);
    EXPECT_EQ(readKey(), KEY_F1);
    EXPECT_GE(now(), 2 * SEC);
}

// A graphics program has no text console of its own: its key calls need none, and start
// nothing.
class NoConsoleKeysTest : public test::MachineTest {};

TEST_F(NoConsoleKeysTest, KeyCallsWorkWithoutATextConsole) {
    int used = 0;
    ScriptKeys keys(machine(), [&used] { ++used; });
    keys.keyAt(10 * MSEC, KeyStroke{KEY_ESC, KeyStroke::Kind::Key});
    EXPECT_FALSE(keyWaiting());
    EXPECT_EQ(readKey(), KEY_ESC);
    EXPECT_GE(used, 1);
}

// A source hears the first key call after it was attached (its set-up), not every poll.
TEST_F(NoConsoleKeysTest, ASourceHearsTheFirstKeyCallOncePerAttach) {
    int used = 0;
    ScriptKeys keys(machine(), [&used] { ++used; });
    EXPECT_EQ(used, 0) << "attaching is no key call";
    for (int i = 0; i < 5; ++i) keyWaiting();
    EXPECT_EQ(used, 1);
    {
        ScriptKeys other(machine());
        keyWaiting();
    }
    EXPECT_EQ(machine().keyFeed().source(), nullptr);
    machine().keyFeed().attach(&keys);
    EXPECT_EQ(used, 1);
    keys.keyAt(now(), KeyStroke{KEY_ESC, KeyStroke::Kind::Key});
    EXPECT_EQ(readKey(), KEY_ESC);
    EXPECT_EQ(used, 2) << "attached again: the next key call is its first";
}

TEST_F(NoConsoleKeysTest, ADetachedSourceHandsOnNothingMore) {
    auto keys = std::make_unique<ScriptKeys>(machine());
    for (int i = 0; i < 20; ++i) keys->keyAt(0, KeyStroke{charKey('a'), KeyStroke::Kind::Key});
    machine().idleFor(100 * MSEC);
    keys.reset();
    EXPECT_EQ(machine().keyFeed().source(), nullptr);
    std::size_t n = 0;
    while (keyWaiting()) {
        readKey();
        ++n;
    }
    EXPECT_EQ(n, BUFFER_KEYS);
}

}  // namespace
}  // namespace pc
