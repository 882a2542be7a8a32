#include "platform/host/sdl/owner_thread.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Last: it brings Xlib's headers and their macros.
#include <SDL_syswm.h>

namespace pc::host::sdl {

namespace {

constexpr auto NO_DEADLINE = WallClock::time_point::max();

// The X server connection a window is drawn through, to wait on: its descriptor, and a look
// at the events Xlib has read from it already (a drawing call that waits for the server
// reads them too) but SDL has not taken yet. SDL has loaded libX11 itself: its functions
// are asked for, not linked.
struct WindowSystem {
    int fd = -1;
    void* display = nullptr;
    int (*eventsQueued)(void*, int) = nullptr;
    bool eventsWaiting() const {
        constexpr int QUEUED_ALREADY = 0;  // Xlib's QueuedAlready: no reading, no flushing
        return eventsQueued && eventsQueued(display, QUEUED_ALREADY) > 0;
    }
};

// The connection of `window`; fd -1 on another window system.
WindowSystem windowSystemOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!library().SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return {};
    }
    void* x11 = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!x11) return {};
    using ConnectionNumber = int (*)(void*);
    using EventsQueued = int (*)(void*, int);
    const auto connection = reinterpret_cast<ConnectionNumber>(::dlsym(x11, "XConnectionNumber"));
    const auto queued = reinterpret_cast<EventsQueued>(::dlsym(x11, "XEventsQueued"));
    ::dlclose(x11);  // SDL's own reference keeps the library loaded
    if (!connection || !queued) return {};
    WindowSystem ws;
    ws.display = info.info.x11.display;
    ws.fd = connection(ws.display);
    ws.eventsQueued = queued;
    return ws;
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

    void windowMade(SDL_Window* window) {
        ++windows_;
        if (windowSystem_.fd < 0) windowSystem_ = windowSystemOf(window);
    }
    void windowGone(SDL_Window*) {
        if (--windows_ == 0) windowSystem_ = {};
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
        if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        thread_ = std::thread([this] { loop(); });
        ownerId_.store(thread_.get_id());
    }

    // Ends the owner's wait; mutex_ held.
    void wakeLocked() {
        if (!waiting_) return;
        waiting_ = false;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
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
        windowSystem_ = {};
        if (sdlUp_) library().SDL_Quit();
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
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {-1, POLLIN, 0}};
        if (sdlUp_) {
            const auto now = WallClock::now();
            if (library().SDL_WasInit(SDL_INIT_JOYSTICK) != 0) {
                const bool plugged = library().SDL_NumJoysticks() > 0;
                deadline = std::min(deadline, now + (plugged ? STICK_POLL : STICK_DETECT));
            }
            if (windows_ > 0) {
                fds[1].fd = windowSystem_.fd;
                if (windowSystem_.fd < 0) deadline = std::min(deadline, now + WINDOW_PUMP);
                if (windowSystem_.eventsWaiting()) deadline = now;
            }
        }
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || !queue_.empty()) return;
            waiting_ = true;
        }
        int timeout = -1;
        if (deadline != NO_DEADLINE) {
            // Rounded up: a timer is never run before its time.
            const auto ms =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - WallClock::now()).count();
            timeout = static_cast<int>(std::clamp<int64_t>(ms, 0, 1 << 30));
        }
        if (timeout != 0) poll(fds, fds[1].fd >= 0 ? 2 : 1, timeout);
        std::lock_guard lock(mutex_);
        waiting_ = false;
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    }

    void pump() {
        SDL_Event event;
        while (library().SDL_PollEvent(&event)) dispatch(event);
    }

    void dispatch(const SDL_Event& event) {
        std::lock_guard lock(listenerMutex_);
        listeners_.notify(event);
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    bool waiting_ = false;  // the owner is in poll(): a post must write wakeFd_
    int wakeFd_ = -1;       // eventfd that ends the owner's poll(); kept for the process
    std::thread thread_;
    std::atomic<std::thread::id> ownerId_{};

    // Owner thread only.
    std::vector<Timer> timers_;
    int lastTimer_ = 0;
    bool sdlUp_ = false;
    int windows_ = 0;
    WindowSystem windowSystem_;  // the window system's connection, while a window is there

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

void windowMade(SDL_Window* window) {
    owner().windowMade(window);
}

void windowGone(SDL_Window* window) {
    owner().windowGone(window);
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
