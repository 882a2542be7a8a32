// Key sources on the host: which program takes its keys from where, and keys handed over from
// another thread (as a window's event thread does) reaching the program in order, all of them.
#include "platform/host/key_source.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/machine/host_key_queue.h"
#include "platform/machine/machine.h"
#include "tests/support/machine_fixture.h"

namespace pc::host {
namespace {

struct ChoiceCase {
    bool graphics;
    bool window;
    KeySourceKind expected;
};

// Each case runs keySourceFor() once. The window only matters to a graphics program: without one
// it gets TerminalKeysOnly, while a text program stays on Terminal either way.
class KeySourceChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(KeySourceChoiceTest, FollowsTheProgramAndItsScreen) {
    const ChoiceCase& c = GetParam();
    ProgramInfo program;
    program.screen = c.graphics ? ProgramInfo::Screen::Graphics : ProgramInfo::Screen::Text;
    EXPECT_EQ(keySourceFor(program, c.window), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Programs, KeySourceChoiceTest,
                         ::testing::Values(ChoiceCase{false, false, KeySourceKind::Terminal},
                                           ChoiceCase{false, true, KeySourceKind::Terminal},
                                           ChoiceCase{true, true, KeySourceKind::Window},
                                           ChoiceCase{true, false,
                                                      KeySourceKind::TerminalKeysOnly}));

class HostKeyQueueTest : public test::MachineTest {};

TEST_F(HostKeyQueueTest, KeysFromAnotherThreadAllArriveInOrder) {
    HostKeyQueue queue(machine());
    constexpr int KEYS = 5000;
    std::vector<uint16_t> sent;
    // The codes cycle through 26 letters (i = 27 gives 'b' again), so two neighbouring keys that
    // change places show up in the comparison.
    for (int i = 0; i < KEYS; ++i) sent.push_back(con::charKey(static_cast<uint8_t>('a' + i % 26)));
    std::thread window([&] {
        for (uint16_t code : sent) queue.push(KeyStroke{code, KeyStroke::Kind::Key});
    });
    // Reading starts while the other thread may still be pushing, so both sides use the queue at
    // once. The loop ends by count alone.
    std::vector<uint16_t> got;
    while (got.size() < sent.size()) got.push_back(con::readKey());
    // The thread holds references to `queue` and `sent`, so it must end before they do; destroying
    // a joinable std::thread would also terminate the program.
    window.join();
    EXPECT_EQ(got, sent);
    EXPECT_EQ(queue.waiting(), 0u);
}

TEST_F(HostKeyQueueTest, KeysWaitInTheQueueWhileTheBufferIsFull) {
    HostKeyQueue queue(machine());
    for (int i = 0; i < 100; ++i) queue.push(KeyStroke{con::KEY_ESC, KeyStroke::Kind::Key});
    machine().idleFor(1 * SEC);
    // The keyboard buffer takes 15 keys, so 85 of the 100 are still in the queue.
    EXPECT_EQ(queue.waiting(), 100u - 15u);
    int read = 0;
    // Each read frees a place that the queue must refill before keyWaiting() is asked again;
    // otherwise the loop would stop short of 100.
    while (con::keyWaiting()) {
        con::readKey();
        ++read;
    }
    EXPECT_EQ(read, 100);
}

TEST_F(HostKeyQueueTest, AQueueGoneBeforeItsWakeUpRanLeavesNothingBehind) {
    {
        HostKeyQueue queue(machine());
        // The push happens without the machine running afterwards, so the queue is destroyed at
        // the closing brace with its wake-up still pending.
        queue.push(KeyStroke{con::KEY_ESC, KeyStroke::Kind::Key});
    }
    machine().idleFor(10 * MSEC);  // the posted wake-up runs and finds the queue gone
    EXPECT_FALSE(con::keyWaiting());
}

}  // namespace
}  // namespace pc::host
