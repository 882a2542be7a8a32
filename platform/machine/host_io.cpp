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
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

HostIo::~HostIo() {
    if (wakeFd_ >= 0) close(wakeFd_);
}

void HostIo::watch(int fd, short events, std::function<void(short)> ready) {
    for (auto& w : watches_) {
        if (w.fd == fd) {
            w.events = events;
            w.ready = std::move(ready);
            return;
        }
    }
    watches_.push_back(Watch{fd, events, std::move(ready)});
}

void HostIo::unwatch(int fd) {
    std::erase_if(watches_, [fd](const Watch& w) { return w.fd == fd; });
    std::erase_if(ready_, [fd](const auto& r) { return r.first == fd; });
}

void HostIo::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        posts_.push_back(std::move(work));
    }
    posted_.store(true, std::memory_order_release);
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
    }
}

bool HostIo::runPosted() {
    if (!posted_.load(std::memory_order_acquire)) return false;
    std::vector<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        work.swap(posts_);
        posted_.store(false, std::memory_order_relaxed);
    }
    for (auto& w : work) w();
    return !work.empty();
}

bool HostIo::wait(Nanos timeout) {
    if (hasPosted()) timeout = 0;
    timeout = std::clamp<Nanos>(timeout, 0, LONGEST_WAIT);
    pollSet_.clear();
    pollSet_.push_back(pollfd{wakeFd_, POLLIN, 0});
    for (auto& w : watches_) pollSet_.push_back(pollfd{w.fd, w.events, 0});
    timespec ts{static_cast<time_t>(timeout / SEC), static_cast<long>(timeout % SEC)};
    const int n = ppoll(pollSet_.data(), pollSet_.size(), &ts, nullptr);
    if (n > 0) {
        if (pollSet_[0].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
        }
        for (std::size_t i = 1; i < pollSet_.size(); ++i) {
            if (pollSet_[i].revents) ready_.emplace_back(pollSet_[i].fd, pollSet_[i].revents);
        }
    }
    return hasPosted() || !ready_.empty();
}

bool HostIo::runReady() {
    bool ran = runPosted();
    // A callback may add or remove watches, so the ready list is taken first.
    std::vector<std::pair<int, short>> ready;
    ready.swap(ready_);
    for (auto [fd, revents] : ready) {
        auto it = std::find_if(watches_.begin(), watches_.end(),
                               [fd = fd](const Watch& w) { return w.fd == fd; });
        if (it == watches_.end()) continue;
        auto callback = it->ready;  // it may unwatch itself
        callback(revents);
        ran = true;
    }
    return runPosted() || ran;
}

}  // namespace pc
