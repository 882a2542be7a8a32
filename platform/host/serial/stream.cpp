#include "platform/host/serial/stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace pc::host {

namespace {
constexpr std::size_t CHUNK = 4096;
// After a write the thread waits this long for more output before it asks to be woken for
// it: a UART at 115200 bit/s then costs about a thousand wake-ups a second, not 11,520.
constexpr int OUTPUT_LINGER_MS = 1;

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

HostStream::HostStream(HostIo& host)
    : host_(host), wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

HostStream::~HostStream() {
    stop();
}

void HostStream::start() {
    thread_ = std::thread([this] { run(); });
}

void HostStream::stop() {
    if (thread_.joinable()) {
        stop_.store(true);
        wake();
        thread_.join();
    }
    alive_.reset();  // work the thread posted and the machine has not run yet does nothing
}

namespace {
// Waits while `waiting()` is above 0 and keeps falling: gives up after DRAIN_LIMIT_MS
// without progress (or when `stillThere` says the peer is gone).
void waitWhileTaken(const std::function<std::size_t()>& waiting,
                    const std::function<bool()>& stillThere) {
    std::size_t last = waiting();
    int64_t progress = steadyMs();
    while (last > 0 && stillThere() && steadyMs() - progress < HostStream::DRAIN_LIMIT_MS) {
        ::usleep(1000);
        const std::size_t now = waiting();
        if (now < last) progress = steadyMs();
        last = now;
    }
}
}  // namespace

void HostStream::shutdown() {
    if (thread_.joinable()) {
        waitWhileTaken([this] { return outputWaiting(); }, [this] { return connected_.load(); });
    }
    stop();
    std::lock_guard lock(mutex_);
    lost_.fetch_add(out_.size());
    out_.clear();
}

void HostStream::drainKernel(const std::function<std::size_t()>& queued) {
    waitWhileTaken(queued, [] { return true; });
}

void HostStream::wake() {
    if (!wakeFd_) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

// --- Machine thread.

void HostStream::write(uint8_t byte) {
    write(&byte, 1);
}

void HostStream::write(const uint8_t* bytes, std::size_t count) {
    bool wakeIo = false;
    {
        std::lock_guard lock(mutex_);
        if (out_.size() + count > OUT_CAPACITY) {
            lost_.fetch_add(count);
            return;
        }
        out_.insert(out_.end(), bytes, bytes + count);
        wakeIo = ioWantsWake_;
        ioWantsWake_ = false;
    }
    if (wakeIo) wake();
}

bool HostStream::watchOutput(std::size_t mark) {
    std::lock_guard lock(mutex_);
    if (out_.size() <= mark) return false;
    drainMark_ = mark;
    return true;
}

void HostStream::release() {
    const std::size_t before = inHeld_.fetch_sub(taken_);
    const bool resumes = before > RESUME_MARK && before - taken_ <= RESUME_MARK;
    taken_ = 0;
    // The thread stopped reading at a full queue: it goes on with room for a batch.
    if (resumes) wake();
}

std::size_t HostStream::inputWaiting() const {
    return in_.size();
}

std::size_t HostStream::outputWaiting() const {
    std::lock_guard lock(mutex_);
    return out_.size();
}

// --- I/O thread.

void HostStream::post(std::function<void()> work) {
    host_.post([alive = aliveHandle_, work = std::move(work)] {
        if (alive.lock()) work();
    });
}

void HostStream::notifyDrained() {
    post([this] {
        if (listener_.outputDrained) listener_.outputDrained();
    });
}

void HostStream::discard(bool input, bool output) {
    if (input) {
        // What came in is in the machine's queue or on its way there, posted before this.
        post([this] {
            taken_ += in_.size();
            in_.clear();
            release();  // a thread that stopped reading at a full queue reads again
        });
    }
    if (!output) return;
    bool drained = false;
    {
        std::lock_guard lock(mutex_);
        out_.clear();
        drained = drainMark_ != NO_MARK;
        drainMark_ = NO_MARK;
    }
    if (drained) notifyDrained();
}

void HostStream::setModem(ModemInputs inputs) {
    if (inputs == ioModem_) return;
    ioModem_ = inputs;
    post([this, inputs] { enterModem(inputs); });
}

void HostStream::enterModem(ModemInputs inputs) {
    if (modem_ == inputs) return;
    modem_ = inputs;
    if (listener_.modemChanged) listener_.modemChanged(inputs);
}

void HostStream::enterInput(const LineChar* chars, std::size_t count) {
    inHeld_.fetch_add(count);
    admitInput(chars, count);
}

void HostStream::admitInput(const LineChar* chars, std::size_t count) {
    in_.insert(in_.end(), chars, chars + count);
    if (listener_.entered) listener_.entered(chars, count);
    if (!machineWaiting_) return;
    machineWaiting_ = false;
    if (listener_.inputWaiting) listener_.inputWaiting();
}

void HostStream::pushInput(const LineChar* chars, std::size_t count) {
    if (count == 0) return;
    pushChars(std::vector<LineChar>(chars, chars + count));
}

void HostStream::pushInput(const uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    std::vector<LineChar> chars(count);
    for (std::size_t i = 0; i < count; ++i) chars[i] = LineChar{bytes[i], 0};
    pushChars(std::move(chars));
}

void HostStream::pushChars(std::vector<LineChar> chars) {
    const std::size_t count = chars.size();
    inHeld_.fetch_add(count);
    // The characters enter the machine through its input door, at the virtual time of their
    // arrival: not before, even when the machine reads the line meanwhile.
    host_.postLater([alive = aliveHandle_, this, arrived = std::move(chars)] {
        if (alive.lock()) admitInput(arrived.data(), arrived.size());
    });
    // A machine that still has input of this line to take is busy with it (the line pacer asks
    // for more at an event at most a run of characters away) and takes the batch when it next
    // wakes.
    // Only one that has taken all it had may be asleep waiting for more: it is woken. (Looked
    // at after posting: a machine that takes its last character meanwhile finds the post.)
    if (inHeld_.load() <= count) host_.wake();
}

bool HostStream::holdingBack(std::size_t more) {
    const std::size_t held = inHeld_.load() + more;
    if (held >= IN_CAPACITY) {
        heldBack_ = true;
    } else if (held <= RESUME_MARK) {
        heldBack_ = false;
    }
    return heldBack_;
}

bool HostStream::pause(int ms) {
    if (stopping()) return false;
    pollfd p{wakeFd_.get(), POLLIN, 0};
    if (::poll(&p, 1, ms) > 0) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(wakeFd_.get(), &count, sizeof count);
    }
    return !stopping();
}

int HostStream::waitFor(int fd, short events, int ms) {
    if (stopping()) return -1;
    pollfd fds[2] = {{fd, events, 0}, {wakeFd_.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, ms);
    if (n > 0 && fds[1].revents) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wakeFd_.get(), &count, sizeof count);
    }
    if (stopping()) return -1;
    return n > 0 ? fds[0].revents : 0;
}

bool HostStream::drainInput(int fd, const PumpHooks& hooks) {
    bool alive = true;
    batch_.clear();
    // Read by CHUNK: the queue goes at most a chunk past its capacity.
    while (!holdingBack(batch_.size())) {
        const std::size_t at = batch_.size();
        batch_.resize(at + CHUNK);
        const ssize_t n = ::read(fd, batch_.data() + at, CHUNK);
        const int error = errno;
        batch_.resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
        if (n > 0) continue;
        if (n < 0 && error == EINTR) continue;
        alive = n < 0 && (error == EAGAIN || error == EWOULDBLOCK);
        break;
    }
    if (!batch_.empty()) {
        if (hooks.input) {
            hooks.input(batch_.data(), batch_.size());
        } else {
            pushInput(batch_.data(), batch_.size());
        }
    }
    return alive;
}

HostStream::PumpEnd HostStream::pump(int fd) {
    return pump(fd, PumpHooks{});
}

HostStream::Flush HostStream::flushOutput(int fd, const PumpHooks& hooks) {
    Flush result;
    for (;;) {
        uint8_t chunk[CHUNK];
        std::size_t n = 0;
        {
            std::lock_guard lock(mutex_);
            while (n < CHUNK && n < out_.size()) {
                chunk[n] = out_[n];
                ++n;
            }
        }
        if (n == 0) return result;
        const ssize_t w = hooks.socket ? ::send(fd, chunk, n, MSG_NOSIGNAL) : ::write(fd, chunk, n);
        if (w > 0) {
            bool drained = false;
            {
                std::lock_guard lock(mutex_);
                out_.erase(out_.begin(), out_.begin() + w);
                drained = drainMark_ != NO_MARK && out_.size() <= drainMark_;
                if (drained) drainMark_ = NO_MARK;
            }
            if (drained) notifyDrained();
            result.wrote = true;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            result.blocked = true;
            return result;
        }
        result.gone = true;  // EPIPE, EIO, ...: the peer is gone
        return result;
    }
}

int HostStream::nextWait(const PumpHooks& hooks, const Flush& flushed, bool& room) {
    std::lock_guard lock(mutex_);
    room = !inputFull();
    if (!out_.empty()) return flushed.blocked ? hooks.tickMs : 0;  // came after the writes
    if (flushed.wrote) return OUTPUT_LINGER_MS;
    ioWantsWake_ = true;  // nothing to write: a write() wakes the thread
    return hooks.tickMs;
}

HostStream::PumpEnd HostStream::pump(int fd, const PumpHooks& hooks) {
    struct Connected {
        std::atomic<bool>& flag;
        explicit Connected(std::atomic<bool>& f) : flag(f) { flag.store(true); }
        ~Connected() { flag.store(false); }
    } connected(connected_);
    int64_t lastTick = steadyMs();
    for (;;) {
        if (stopping()) return PumpEnd::Stopped;

        // Output first: whatever waits goes to the peer as far as it takes it.
        const Flush flushed = flushOutput(fd, hooks);
        if (flushed.gone) return PumpEnd::Gone;
        bool room = true;
        const int timeout = nextWait(hooks, flushed, room);

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = pollfd{
            fd, static_cast<short>((room ? POLLIN : 0) | (flushed.blocked ? POLLOUT : 0)), 0};
        fds[count++] = pollfd{wakeFd_.get(), POLLIN, 0};
        if (hooks.otherFd >= 0) fds[count++] = pollfd{hooks.otherFd, POLLIN, 0};
        const int n = ::poll(fds, count, timeout);
        {
            std::lock_guard lock(mutex_);
            ioWantsWake_ = false;
        }
        if (n < 0 && errno != EINTR) return PumpEnd::Gone;
        bool woken = false;
        if (n > 0 && fds[1].revents) {
            uint64_t value;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_.get(), &value, sizeof value);
            woken = true;
        }
        if (n > 0) {
            const short ev = fds[0].revents;
            if (ev & POLLNVAL) return PumpEnd::Gone;
            if (ev & (POLLIN | POLLHUP | POLLERR)) {
                // A hang-up may still leave input to read: take it before going.
                const bool alive = drainInput(fd, hooks);
                if (!alive || (ev & (POLLHUP | POLLERR))) return PumpEnd::Gone;
            }
            if (hooks.otherFd >= 0 && fds[2].revents && hooks.otherReady) hooks.otherReady();
        }
        if (hooks.tickMs >= 0 && hooks.tick) {
            const int64_t t = steadyMs();
            if (woken || t - lastTick >= hooks.tickMs) {
                lastTick = t;
                if (!hooks.tick()) return PumpEnd::Gone;
            }
        }
    }
}

}  // namespace pc::host
