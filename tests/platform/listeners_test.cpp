/*
 * Checks that a listener list calls its listeners in the order they were added, and that listeners
 * may add to the list or remove from it, even themselves, while a round is running.
 */
#include "platform/machine/listeners.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace {

TEST(ListenerListTest, EveryListenerHearsEachRoundInTheOrderAdded) {
    ListenerList<int> list;
    std::vector<std::string> heard;
    list.add([&](int v) { heard.push_back("a" + std::to_string(v)); });
    // The id returned by add is the handle for removal; taking b out leaves a and c in their
    // order.
    const auto b = list.add([&](int v) { heard.push_back("b" + std::to_string(v)); });
    list.add([&](int v) { heard.push_back("c" + std::to_string(v)); });
    list.notify(1);
    list.remove(b);
    list.notify(2);
    EXPECT_EQ(heard, (std::vector<std::string>{"a1", "b1", "c1", "a2", "c2"}));
}

// What listeners do to the list while they are called: the cases the speaker stream, the
// display card, the pacer and SDL's events rely on.
TEST(ListenerListTest, ChangesMadeWhileCalledTakeEffectAsPromised) {
    ListenerList<> list;
    std::vector<std::string> heard;
    // The ids are declared first and captured by reference, because add returns them only after
    // the lambda has been made.
    ListenerList<>::Id self = 0, later = 0;
    list.add([&] { heard.push_back("first"); });
    self = list.add([&] {
        heard.push_back("removes itself and the next, adds one");
        list.remove(self);
        list.remove(later);
        list.add([&] { heard.push_back("added"); });
    });
    later = list.add([&] { heard.push_back("later"); });
    list.add([&] { heard.push_back("last"); });
    // In this round "later" is removed before its turn and stays silent, while "added" has to wait
    // for the next round.
    list.notify();
    EXPECT_EQ(heard,
              (std::vector<std::string>{"first", "removes itself and the next, adds one", "last"}));
    heard.clear();
    list.notify();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "last", "added"}));
}

TEST(ListenerListTest, AListenerThatEmptiesTheListEndsTheRound) {
    ListenerList<> list;
    int calls = 0;
    ListenerList<>::Id ids[3] = {};
    for (auto& id : ids) {
        // All three ids are set before notify runs, so whichever listener is called first removes
        // the whole list, itself included, and the count stops at 1.
        id = list.add([&] {
            ++calls;
            for (auto other : ids) list.remove(other);
        });
    }
    list.notify();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace pc
