/*
 * Runs SDL on one thread, made on first use, that sleeps in SDL_WaitEvent(). Work from other
 * threads is queued under a mutex and a registered event is pushed to wake the thread for it;
 * other events go to the listeners. From another thread, runSync() queues its work and waits, so
 * start() and removeListener() take effect between two events.
 */
#include "platform/host/sdl_thread.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace pc::host::sdl {

namespace {

class Pump {
  public:
    Pump() : thread_([this] { run(); }) {
        // Waits until run() has registered wakeEvent_, so a post() right after construction pushes
        // an event the loop knows.
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return started_; });
    }
    ~Pump() {
        // As posted work this both wakes the sleeping thread and keeps stop_ to that thread, so
        // the flag needs no lock.
        post([this] { stop_ = true; });
        if (thread_.joinable()) thread_.join();
    }

    bool onThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(work));
        }
        SDL_Event wake{};
        wake.type = wakeEvent_;
        SDL_PushEvent(&wake);
    }

    int addListener(std::function<void(const SDL_Event&)> listener) {
        std::lock_guard lock(mutex_);
        const int id = nextId_++;
        listeners_.emplace_back(id, std::move(listener));
        return id;
    }
    void removeListener(int id) {
        std::lock_guard lock(mutex_);
        std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
    }

  private:
    void run() {
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        SDL_Init(SDL_INIT_EVENTS);
        wakeEvent_ = SDL_RegisterEvents(1);
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        ready_.notify_all();
        while (!stop_) {
            SDL_Event event;
            if (!SDL_WaitEvent(&event)) continue;
            if (event.type == wakeEvent_) {
                // One wake runs all that is queued: after two quick posts the second wake may find
                // nothing left.
                runWork();
                continue;
            }
            std::vector<std::pair<int, std::function<void(const SDL_Event&)>>> listeners;
            {
                std::lock_guard lock(mutex_);
                // Copied so that a listener can post work or add a listener, which takes the same
                // mutex.
                listeners = listeners_;
            }
            for (const auto& [id, listener] : listeners) listener(event);
        }
        runWork();
        SDL_Quit();
    }
    void runWork() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(work_);
        }
        for (auto& w : work) w();
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    bool stop_ = false;
    uint32_t wakeEvent_ = 0;
    std::deque<std::function<void()>> work_;
    std::vector<std::pair<int, std::function<void(const SDL_Event&)>>> listeners_;
    int nextId_ = 1;
    // Declared last: run() uses the members above as soon as the thread starts.
    std::thread thread_;
};

Pump& pump() {
    static Pump instance;
    return instance;
}

}  // namespace

bool start(uint32_t flags, std::string& error) {
    bool ok = false;
    runSync([&] {
        ok = SDL_InitSubSystem(flags) == 0;
        if (!ok) error = SDL_GetError();
    });
    return ok;
}

void runSync(const std::function<void()>& work) {
    Pump& p = pump();
    // Waiting here would block the one thread that can run the work.
    if (p.onThread()) {
        work();
        return;
    }
    std::promise<void> done;
    p.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

void post(std::function<void()> work) {
    pump().post(std::move(work));
}

int addListener(std::function<void(const SDL_Event&)> listener) {
    return pump().addListener(std::move(listener));
}

void removeListener(int id) {
    // Taken on the SDL thread, so that a listener running now has finished.
    runSync([id] { pump().removeListener(id); });
}

}  // namespace pc::host::sdl
