#include "platform/host/sdl/owner_thread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pc::host::sdl {

namespace {

// How often events are pumped while a subsystem that needs it is up: 125 Hz keeps key and
// stick latency far below what a person notices at a fraction of a percent of a core.
constexpr auto PUMP_INTERVAL = std::chrono::milliseconds(8);
constexpr uint32_t PUMPED_SUBSYSTEMS =
    SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS;

class Owner {
  public:
    ~Owner() { stop(); }

    void runSync(const std::function<void()>& work) {
        if (onOwner()) {
            work();
            return;
        }
        ensureThread();
        std::mutex doneMutex;
        std::condition_variable doneCv;
        bool done = false;
        post([&] {
            work();
            std::lock_guard lock(doneMutex);
            done = true;
            doneCv.notify_one();
        });
        std::unique_lock lock(doneMutex);
        doneCv.wait(lock, [&] { return done; });
    }

    void post(std::function<void()> work) {
        ensureThread();
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        cv_.notify_one();
    }

    int addListener(std::function<void(const SDL_Event&)> listener) {
        std::lock_guard lock(listenerMutex_);
        return static_cast<int>(listeners_.add(std::move(listener)));
    }

    void removeListener(int id) {
        // The dispatch holds listenerMutex_ while it calls listeners: once we have it, the
        // listener is not running and will not run again. From a listener itself (the owner
        // thread, which holds it already) the entry goes at once and the dispatch copes.
        std::lock_guard lock(listenerMutex_);
        listeners_.remove(static_cast<ListenerList<const SDL_Event&>::Id>(id));
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) return;
            if (onOwner()) return;  // cannot join itself; the destructor will
            stopping_ = true;
            cv_.notify_one();
        }
        thread_.join();
        std::lock_guard lock(mutex_);
        stopping_ = false;
        queue_.clear();
    }

    bool onOwner() const { return std::this_thread::get_id() == ownerId_.load(); }

    // SDL itself, on the owner thread, with the first start() of the thread's life (work may
    // run on the thread before or without it: SDL is loaded only for a card that needs it).
    void bringUpSdl() {
        if (sdlUp_) return;
        sdlUp_ = true;
        library().SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // SDL would otherwise take SIGINT and SIGTERM for itself and turn them into a quit
        // event: the program's own handlers must keep them.
        library().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        library().SDL_Init(0);
    }

  private:
    void ensureThread() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) return;
        thread_ = std::thread([this] { loop(); });
        ownerId_.store(thread_.get_id());
    }

    void loop() {
        ownerId_.store(std::this_thread::get_id());
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::unique_lock lock(mutex_);
                const auto ready = [this] { return stopping_ || !queue_.empty(); };
                if (sdlUp_ && library().SDL_WasInit(PUMPED_SUBSYSTEMS) != 0) {
                    cv_.wait_for(lock, PUMP_INTERVAL, ready);
                } else {
                    cv_.wait(lock, ready);
                }
                if (stopping_ && queue_.empty()) break;
                work.swap(queue_);
            }
            for (auto& w : work) w();
            if (sdlUp_ && library().SDL_WasInit(PUMPED_SUBSYSTEMS) != 0) pump();
        }
        if (sdlUp_) library().SDL_Quit();
        sdlUp_ = false;
        ownerId_.store(std::thread::id());
    }

    void pump() {
        SDL_Event event;
        while (library().SDL_PollEvent(&event)) {
            std::lock_guard lock(listenerMutex_);
            listeners_.notify(event);
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<std::thread::id> ownerId_{};

    bool sdlUp_ = false;  // owner thread only

    std::recursive_mutex listenerMutex_;
    ListenerList<const SDL_Event&> listeners_;
};

Owner& owner() {
    static Owner o;
    return o;
}

}  // namespace

bool start(uint32_t subsystems, std::string& error) {
    if (!load(error)) return false;
    bool ok = true;
    owner().runSync([&] {
        owner().bringUpSdl();
        if (library().SDL_WasInit(subsystems) == subsystems) return;
        if (library().SDL_InitSubSystem(subsystems) != 0) {
            ok = false;
            error = library().SDL_GetError();
        }
    });
    return ok;
}

void runSync(const std::function<void()>& work) {
    owner().runSync(work);
}

void post(std::function<void()> work) {
    owner().post(std::move(work));
}

int addListener(std::function<void(const SDL_Event&)> listener) {
    return owner().addListener(std::move(listener));
}

void removeListener(int id) {
    owner().removeListener(id);
}

void stop() {
    owner().stop();
}

}  // namespace pc::host::sdl
