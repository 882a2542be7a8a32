/*
 * Carries serial bytes between two processes by trading timestamped batches over a socket at
 * barriers in virtual time. transmitted() queues outgoing bytes; barrier() sends the queue, waits
 * for the peer's batch and passes each byte to take(), which applies the noise, schedules the
 * arrival and has track() count the damage. Messages carry no barrier number, so both ends must go
 * through the same sequence of barriers. Noise draws share one generator, so changing their order
 * changes what a seed produces.
 */
#include "tests/xfer/lockstep_link.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace xfertest {

namespace {

// A barrier message: count, done flag, then (time, byte) per character.
struct Header {
    uint32_t count;
    uint32_t done;
};
// Sent as raw memory, so both processes must share this layout. The explicit pad fills the struct
// to 16 bytes, leaving no unset padding to go out.
struct Wire {
    int64_t at;
    uint8_t byte;
    uint8_t pad[7];
};

bool writeAll(int fd, const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        // A stream socket may accept only part of the data, so the loop goes on from where the
        // call stopped; an interrupted call is repeated.
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool readAll(int fd, void* data, size_t n) {
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        // Zero means the peer closed its end, which counts as failure even between messages.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace

LockstepLink::LockstepLink(pc::SerialPort& port, int fd, LineNoise noise, int frameLength)
    : port_(port), fd_(fd), noise_(noise), frameLength_(frameLength), gen_(noise.seed) {
    // A modem that is there: the lines a transfer might look at are on.
    port_.setModemInputs({.cts = true, .dsr = true, .ri = false, .dcd = true});
    // The first barriers meet only if both clocks show the same time when the links are built.
    schedule(LINE_DELAY);
}

LockstepLink::~LockstepLink() {
    // The pending event captures `this` and must not fire after the link is gone.
    port_.clock().cancel(barrierEvent_);
}

void LockstepLink::transmitted(uint8_t data, const pc::LineSettings&) {
    outgoing_.push_back({port_.clock().now(), data});
}

void LockstepLink::schedule(Nanos gap) {
    barrierEvent_ = port_.clock().scheduleIn(gap, [this] { barrier(); });
}

void LockstepLink::barrier() {
    // Out: what this side sent since the last barrier.
    std::vector<uint8_t> out(sizeof(Header) + outgoing_.size() * sizeof(Wire));
    const Header mine{static_cast<uint32_t>(outgoing_.size()), localDone_ ? 1u : 0u};
    std::memcpy(out.data(), &mine, sizeof mine);
    for (size_t i = 0; i < outgoing_.size(); ++i) {
        Wire w{outgoing_[i].at, outgoing_[i].byte, {}};
        std::memcpy(out.data() + sizeof(Header) + i * sizeof(Wire), &w, sizeof w);
    }
    const size_t sentCount = outgoing_.size();
    outgoing_.clear();

    // In: the peer's, for the same barrier.
    Header theirs{};
    std::vector<Wire> in;
    // The read blocks until the peer reaches the same barrier, which keeps the two clocks
    // together.
    bool ok = writeAll(fd_, out.data(), out.size()) && readAll(fd_, &theirs, sizeof theirs);
    if (ok) {
        in.resize(theirs.count);
        ok = theirs.count == 0 || readAll(fd_, in.data(), in.size() * sizeof(Wire));
    }
    if (!ok) {
        // The peer has gone: the line goes quiet, this side runs on alone.
        peerGone_ = true;
        finished_ = true;
        return;
    }
    // Done before the finish test, so bytes in the last batch are still delivered.
    for (const Wire& w : in) take({w.at, w.byte});

    if (localDone_ && theirs.done != 0) {
        finished_ = true;
        return;
    }
    // Both sides know both counts, so both choose the same next barrier.
    gap_ = (sentCount != 0 || theirs.count != 0) ? LINE_DELAY : std::min(2 * gap_, MAX_BARRIER_GAP);
    // In silence the gap goes 1, 2, 4 ms and so on up to 64; a byte from either side brings it
    // back to 1.
    schedule(gap_);
}

void LockstepLink::deliverAt(Nanos at, uint8_t byte) {
    // Captures the port rather than the link, because arrivals are not canceled when the link is
    // destroyed.
    pc::SerialPort* port = &port_;
    port_.clock().schedule(at, [port, byte] { port->receive(pc::LineChar{byte, 0}); });
}

void LockstepLink::take(const Timed& c) {
    if (noise_.loseCrcRequests && c.byte == 'C') return;
    const Nanos now = port_.clock().now();
    const Nanos charTime = port_.lineSettings().characterTime();
    // A byte sent at 10 ms and brought by a barrier at 15 ms, with the line busy until 15.5 ms,
    // arrives at 15.5.
    Nanos earliest = std::max({c.at + LINE_DELAY, now, nextFree_});

    const bool stalled = chance() < noise_.stall;
    if (stalled) {
        std::uniform_int_distribution<Nanos> len(noise_.stallMin, noise_.stallMax);
        earliest += len(gen_);
        ++damage_.stalls;
    }
    ++damage_.characters;
    // track() has not counted this frame yet, hence the + 1.
    const bool lostStart = noise_.loseFrameStart != 0 && frameLength_ != 0 && !frame_.inFrame &&
                           c.byte == 0x01 && damage_.frames + 1 == noise_.loseFrameStart;
    const bool dropped = chance() < noise_.drop || lostStart;
    const bool substituted = !dropped && chance() < noise_.substitute;
    const bool inserted = !dropped && chance() < noise_.insert;
    nextFree_ = earliest;
    if (!dropped) {
        uint8_t b = c.byte;
        if (substituted) {
            // XOR with a value from 1 to 255 always changes the byte.
            std::uniform_int_distribution<int> other(1, 255);
            b = static_cast<uint8_t>(b ^ other(gen_));
            ++damage_.substituted;
        }
        deliverAt(nextFree_, b);
        nextFree_ += charTime;
        if (inserted) {
            std::uniform_int_distribution<int> any(0, 255);
            deliverAt(nextFree_, static_cast<uint8_t>(any(gen_)));
            nextFree_ += charTime;
            ++damage_.inserted;
        }
    } else {
        ++damage_.dropped;
    }
    // Tracking uses the byte as sent, so frame boundaries hold even when the SOH itself is lost or
    // replaced.
    track(c.byte, dropped, substituted, inserted, stalled);
}

void LockstepLink::track(uint8_t original, bool dropped, bool substituted, bool inserted,
                         bool stalled) {
    if (frameLength_ == 0) return;
    FrameTrack& f = frame_;
    if (!f.inFrame) {
        if (original != 0x01) return;  // SOH, as sent; it belongs to the frame
        f = FrameTrack{};
        f.inFrame = true;
        // One more for the SOH, which the countdown below also takes: a length of 132 spans 133
        // characters.
        f.remaining = frameLength_ + 1;
        ++damage_.frames;
    }
    f.substitutions += substituted ? 1 : 0;
    f.dropped = f.dropped || dropped;
    f.inserted = f.inserted || inserted;
    f.stalled = f.stalled || stalled;
    if (--f.remaining > 0) return;
    f.inFrame = false;
    if (f.substitutions > 0 || f.dropped || f.inserted || f.stalled) ++damage_.damaged;
    // Two replaced characters count in both totals; one alone, or just a stall, counts only as
    // damaged.
    if (!f.dropped && (f.inserted || f.substitutions > 1)) ++damage_.mayPass;
}

}  // namespace xfertest
