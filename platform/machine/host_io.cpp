/*
 * Gathers host input in two lists, posted work and ready descriptors, and passes both through the
 * door on the machine thread. Posting threads touch only the mutex-guarded post list, the atomic
 * flag and the eventfd that ends a sleep. wait() polls and fills the ready list without running
 * anything; runReady() then empties both lists. A watch is left out of polling from the moment its
 * descriptor is found ready until its callback starts.
 */
#include "platform/machine/host_io.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

namespace pc {

namespace {
constexpr Nanos LONGEST_WAIT = 3600 * SEC;
}

HostIo::HostIo() {
    // Non-blocking, so that draining the counter cannot stall the machine thread.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

HostIo::~HostIo() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void HostIo::watch(int fd, short events, std::function<void(short)> ready) {
    for (auto& w : watches_) {
        if (w.fd == fd) {
            // The id and waiting flag stay, so a callback already in the door will run the new
            // function.
            w.events = events;
            w.ready = std::move(ready);
            return;
        }
    }
    watches_.push_back(Watch{fd, events, std::move(ready), nextWatchId_++});
}

void HostIo::unwatch(int fd) {
    std::erase_if(watches_, [fd](const Watch& w) { return w.fd == fd; });
    // Otherwise a later watch on the same descriptor number would receive these old events.
    std::erase_if(ready_, [fd](const Ready& r) { return r.fd == fd; });
}

void HostIo::postLater(std::function<void()> work) {
    const WallTime came = Pacer::WallClock::now();
    {
        std::lock_guard lock(mutex_);
        posts_.push_back(Post{came, std::move(work)});
    }
    // Sequentially consistent: a poster that then looks at what the machine still holds
    // (HostStream) and sees it busy knows that the machine sees this post before it sleeps.
    posted_.store(true);
}

void HostIo::post(std::function<void()> work) {
    postLater(std::move(work));
    wake();
}

void HostIo::wake() {
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

void HostIo::enter(WallTime came, std::function<void()> work) {
    if (door_) {
        door_->enter(came, std::move(work));
    } else {
        work();
    }
}

bool HostIo::runPosted() {
    if (!posted_.load(std::memory_order_acquire)) return false;
    std::vector<Post> posts;
    {
        std::lock_guard lock(mutex_);
        posts.swap(posts_);
        // Cleared under the lock that guards the swap: work pushed later sets the flag again. A
        // poster that sets it just after its work was swapped out only causes one empty round.
        posted_.store(false, std::memory_order_relaxed);
    }
    // Run outside the lock, since work may itself post.
    for (auto& p : posts) enter(p.came, std::move(p.work));
    return !posts.empty();
}

bool HostIo::wait(Nanos timeout) {
    if (hasPosted()) timeout = 0;
    // A negative timeout becomes 0, and a very distant one an hour, after which the result is
    // simply false.
    timeout = std::clamp<Nanos>(timeout, 0, LONGEST_WAIT);
    pollSet_.clear();
    pollSet_.push_back(pollfd{wakeFd_, POLLIN, 0});
    for (auto& w : watches_) {
        const bool found = std::any_of(ready_.begin(), ready_.end(),
                                       [&w](const Ready& r) { return r.fd == w.fd; });
        // Polling reports a level, so a descriptor with unread input would end every wait at once.
        if (!w.waiting && !found) pollSet_.push_back(pollfd{w.fd, w.events, 0});
    }
    timespec ts{static_cast<time_t>(timeout / SEC), static_cast<long>(timeout % SEC)};
    const int n = ppoll(pollSet_.data(), pollSet_.size(), &ts, nullptr);
    if (n > 0) {
        const WallTime came = Pacer::WallClock::now();
        if (pollSet_[0].revents) {
            // One read resets the counter, however many wakes were added to it.
            uint64_t count;
            [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 1; i < pollSet_.size(); ++i) {
            if (pollSet_[i].revents)
                ready_.push_back(Ready{pollSet_[i].fd, pollSet_[i].revents, came});
        }
    }
    return hasPosted() || !ready_.empty();
}

bool HostIo::runReady() {
    bool ran = runPosted();
    // A callback may add or remove watches, so the ready list is taken first.
    std::vector<Ready> ready;
    ready.swap(ready_);
    for (const Ready& r : ready) {
        auto it = std::find_if(watches_.begin(), watches_.end(),
                               [fd = r.fd](const Watch& w) { return w.fd == fd; });
        if (it == watches_.end()) continue;
        // Set before enter(), which may run the callback at once and clear the flag; the callback
        // may also change watches_ and invalidate the iterator.
        it->waiting = true;
        enter(r.came,
              [this, fd = r.fd, id = it->id, revents = r.revents] { runWatch(fd, id, revents); });
        ran = true;
    }
    // Takes in what the callbacks above have posted.
    ran = runPosted() || ran;
    if (ran) ++takings_;
    return ran;
}

void HostIo::runWatch(int fd, uint64_t id, short revents) {
    // The id must match too: after unwatch() and a new watch() on the same descriptor, the old
    // callback finds nothing.
    auto it = std::find_if(watches_.begin(), watches_.end(),
                           [fd, id](const Watch& w) { return w.fd == fd && w.id == id; });
    if (it == watches_.end()) return;  // unwatched meanwhile
    it->waiting = false;
    auto callback = it->ready;  // it may unwatch itself
    callback(revents);
}

}  // namespace pc
