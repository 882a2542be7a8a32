#include "platform/host/sdl/owner_thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace pc::host::sdl {

namespace {

// Where no event wait of SDL's can be had (a video driver without one), a window's events
// are pumped this often instead.
constexpr auto WINDOW_PUMP = std::chrono::milliseconds(8);
constexpr auto NO_DEADLINE = WallClock::time_point::max();

// The video drivers whose event wait SDL can end from another thread (SDL_PushEvent wakes
// it); with any other, SDL's wait would poll every millisecond.
bool driverWaits(const char* driver) {
    return driver && (std::strcmp(driver, "x11") == 0 || std::strcmp(driver, "wayland") == 0);
}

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
        wakeLocked();
    }

    int runAt(WallClock::time_point when, std::function<void()> work) {
        const int id = ++lastTimer_;
        timers_.push_back(Timer{id, when, std::move(work)});
        return id;
    }

    void cancelTimer(int id) {
        std::erase_if(timers_, [id](const Timer& t) { return t.id == id; });
    }

    void windowsChanged(int delta) { windows_ += delta; }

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
            wakeLocked();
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
        library().SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        // SDL would otherwise take SIGINT and SIGTERM for itself and turn them into a quit
        // event: the program's own handlers must keep them.
        library().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        library().SDL_Init(0);
        wakeType_ = library().SDL_RegisterEvents(1);
        std::lock_guard lock(mutex_);
        sdlUp_ = true;
    }

  private:
    struct Timer {
        int id;
        WallClock::time_point when;
        std::function<void()> work;
    };

    void ensureThread() {
        std::lock_guard lock(mutex_);
        if (thread_.joinable()) return;
        thread_ = std::thread([this] { loop(); });
        ownerId_.store(thread_.get_id());
    }

    // Ends the owner's wait, whichever it is in; mutex_ held.
    void wakeLocked() {
        if (!waitingInSdl_) {
            cv_.notify_one();
            return;
        }
        if (wakePushed_) return;
        wakePushed_ = true;
        SDL_Event wake{};
        wake.type = wakeType_;
        library().SDL_PushEvent(&wake);
    }

    void loop() {
        ownerId_.store(std::this_thread::get_id());
        for (;;) {
            std::deque<std::function<void()>> work;
            {
                std::lock_guard lock(mutex_);
                if (stopping_ && queue_.empty()) break;
                work.swap(queue_);
            }
            for (auto& w : work) w();
            runDueTimers();
            if (sdlUp_) pump();
            wait();
        }
        timers_.clear();
        windows_ = 0;
        if (sdlUp_) library().SDL_Quit();
        std::lock_guard lock(mutex_);
        sdlUp_ = false;
        ownerId_.store(std::thread::id());
    }

    void runDueTimers() {
        const auto now = WallClock::now();
        for (;;) {
            auto due = std::find_if(timers_.begin(), timers_.end(),
                                    [now](const Timer& t) { return t.when <= now; });
            if (due == timers_.end()) return;
            std::function<void()> work = std::move(due->work);
            timers_.erase(due);
            work();  // may add or cancel timers
        }
    }

    // Blocks until posted work, an event, the next timer or the next look at the sticks.
    void wait() {
        auto deadline = NO_DEADLINE;
        for (const Timer& t : timers_) deadline = std::min(deadline, t.when);
        bool sticksPlugged = false;
        bool inSdl = false;
        if (sdlUp_) {
            const auto now = WallClock::now();
            if (library().SDL_WasInit(SDL_INIT_JOYSTICK) != 0) {
                sticksPlugged = library().SDL_NumJoysticks() > 0;
                deadline = std::min(deadline, now + (sticksPlugged ? STICK_POLL : STICK_DETECT));
            }
            if (windows_ > 0 && !sticksPlugged) {
                inSdl = driverWaits(library().SDL_GetCurrentVideoDriver());
                if (!inSdl) deadline = std::min(deadline, now + WINDOW_PUMP);
            }
        }
        std::unique_lock lock(mutex_);
        const auto ready = [this] { return stopping_ || !queue_.empty(); };
        if (ready()) return;
        if (!inSdl) {
            if (deadline == NO_DEADLINE) {
                cv_.wait(lock, ready);
            } else {
                cv_.wait_until(lock, deadline, ready);
            }
            return;
        }
        waitingInSdl_ = true;
        lock.unlock();
        SDL_Event event;
        int got = 0;
        if (deadline == NO_DEADLINE) {
            got = library().SDL_WaitEventTimeout(&event, -1);
        } else {
            const auto left = deadline - WallClock::now();
            // Rounded up: a timer is never run before its time.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            if (ms > 0) got = library().SDL_WaitEventTimeout(&event, static_cast<int>(ms));
        }
        lock.lock();
        waitingInSdl_ = false;
        wakePushed_ = false;
        lock.unlock();
        if (got) dispatch(event);
    }

    void pump() {
        SDL_Event event;
        while (library().SDL_PollEvent(&event)) dispatch(event);
    }

    void dispatch(const SDL_Event& event) {
        if (event.type == wakeType_) return;
        std::lock_guard lock(listenerMutex_);
        listeners_.notify(event);
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    bool sdlUp_ = false;         // written under mutex_ by the owner thread
    bool waitingInSdl_ = false;  // the owner is in SDL's event wait
    bool wakePushed_ = false;    // a wake event is on its way to that wait
    uint32_t wakeType_ = ~0u;    // SDL's event type for the wake (registered once SDL is up)
    std::thread thread_;
    std::atomic<std::thread::id> ownerId_{};

    // Owner thread only.
    std::vector<Timer> timers_;
    int lastTimer_ = 0;
    int windows_ = 0;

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

int runAt(WallClock::time_point when, std::function<void()> work) {
    return owner().runAt(when, std::move(work));
}

void cancelTimer(int id) {
    owner().cancelTimer(id);
}

void windowsChanged(int delta) {
    owner().windowsChanged(delta);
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
