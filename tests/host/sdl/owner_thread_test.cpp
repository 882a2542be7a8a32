// The SDL owner thread: work runs on one thread, listeners see the events pumped there, and
// the thread can be stopped and started again within one process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/sdl/owner_thread.h"

namespace pc::host {
namespace {

// Waits (bounded) until `done`.
template <class F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(SdlThreadTest, WorkRunsOnOneThreadOtherThanTheCaller) {
    std::thread::id first, second;
    sdl::runSync([&] { first = std::this_thread::get_id(); });
    std::atomic<bool> posted{false};
    sdl::post([&] {
        second = std::this_thread::get_id();
        posted = true;
    });
    ASSERT_TRUE(eventually([&] { return posted.load(); }));
    EXPECT_EQ(first, second);
    EXPECT_NE(first, std::this_thread::get_id());
    // From the owner thread itself, runSync runs at once instead of waiting on itself.
    bool nested = false;
    sdl::runSync([&] { sdl::runSync([&] { nested = true; }); });
    EXPECT_TRUE(nested);
    sdl::stop();
}

TEST(SdlThreadTest, ListenersSeePushedEventsUntilRemoved) {
    std::string error;
    ASSERT_TRUE(sdl::start(SDL_INIT_EVENTS, error)) << error;
    const uint32_t type = SDL_RegisterEvents(1);
    std::atomic<int> seen{0};
    const int id = sdl::addListener([&](const SDL_Event& e) {
        if (e.type == type) ++seen;
    });
    const auto push = [type] {
        SDL_Event e{};
        e.type = type;
        SDL_PushEvent(&e);
    };
    sdl::post(push);
    ASSERT_TRUE(eventually([&] { return seen.load() == 1; }));
    sdl::removeListener(id);
    sdl::runSync(push);
    // Let a few pump intervals pass: the removed listener hears nothing more.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(seen.load(), 1);
    sdl::stop();
}

TEST(SdlThreadTest, StartsAgainAfterStop) {
    for (int round = 0; round < 2; ++round) {
        std::string error;
        ASSERT_TRUE(sdl::start(SDL_INIT_EVENTS, error)) << error;
        uint32_t up = 0;
        sdl::runSync([&] { up = SDL_WasInit(SDL_INIT_EVENTS); });
        EXPECT_NE(up, 0u);
        sdl::stop();
    }
}

}  // namespace
}  // namespace pc::host
