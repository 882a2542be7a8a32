// A serial line between two simulated machines that run in two processes, in virtual time,
// with noise. Each machine plugs a LockstepLink into its UART; the two links share a stream
// socket. At every barrier (an event on each machine's clock, at the same virtual times on
// both) a link sends what its UART transmitted since the last barrier, with the virtual
// times, and takes the peer's. A character sent at t arrives no earlier than t + LINE_DELAY
// and never before the barrier that brought it, one character time after the one before
// it, so each machine only ever receives in its own future: the pair runs as one system,
// deterministically, whatever the host's scheduling.
//
// Barriers come every LINE_DELAY while characters flow and further apart (doubling, up to
// MAX_BARRIER_GAP) while the line is silent; a character sent during a long gap waits for
// the next barrier, so a silent line answers a little later. Both sides compute the same
// barrier times from what both sent.
//
// Noise is applied by the receiving side, per character, with its own seeded generator:
// the character may be lost, replaced by another value, followed by an extra random one,
// or held up with everything behind it for a while (a stall).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "platform/devices/serial_line.h"

namespace xfertest {

using pc::Nanos;

constexpr Nanos LINE_DELAY = 1 * pc::MSEC;
constexpr Nanos MAX_BARRIER_GAP = 64 * pc::MSEC;

struct LineNoise {
    // Chances per character.
    double drop = 0;
    double substitute = 0;  // replaced by a different random value
    double insert = 0;      // an extra random character after it
    double stall = 0;       // the line stops before it for stallMin..stallMax
    Nanos stallMin = 100 * pc::MSEC;
    Nanos stallMax = 3 * pc::SEC;
    uint32_t seed = 1;
    // Every "C" is lost on the way (towards a sender: one that only knows checksums).
    bool loseCrcRequests = false;
    // The SOH of this frame (counted from 1 as sent) is lost on the way; 0: none. Needs the
    // frame length (frames come this way).
    uint64_t loseFrameStart = 0;
};

// What the noise did to the frames of one direction, seen by the receiving side. Frames are
// found in the stream as sent: SOH and the frame length after it.
struct FrameDamage {
    uint64_t frames = 0;   // frames sent
    uint64_t damaged = 0;  // with any lost, replaced, added or held-up character
    // Damaged so that a block check may miss it: nothing lost (the length looks right to the
    // receiver), and two or more replaced characters or an added one. One replaced character
    // is always caught, by either check.
    uint64_t mayPass = 0;
    uint64_t characters = 0;
    uint64_t dropped = 0, substituted = 0, inserted = 0, stalls = 0;
};

class LockstepLink : public pc::SerialLine {
  public:
    // `fd`: this side's end of the socket (the link does not close it). `frameLength`: the
    // characters after SOH in a frame of the direction towards this side, for the damage
    // count (0: no frames come this way).
    LockstepLink(pc::SerialPort& port, int fd, LineNoise noise, int frameLength = 0);
    ~LockstepLink() override;

    // This side has finished; the link goes on until the peer has too.
    void setDone() { localDone_ = true; }
    // Both sides have finished (or the peer has gone): no more barriers.
    bool finished() const { return finished_; }
    bool peerGone() const { return peerGone_; }
    const FrameDamage& damage() const { return damage_; }

    void transmitted(uint8_t data, const pc::LineSettings& settings) override;

  private:
    struct Timed {
        Nanos at;
        uint8_t byte;
    };
    struct FrameTrack {
        bool inFrame = false;
        int remaining = 0;
        int substitutions = 0;
        bool dropped = false;
        bool inserted = false;
        bool stalled = false;
    };
    void barrier();
    void schedule(Nanos gap);
    void take(const Timed& c);
    void deliverAt(Nanos at, uint8_t byte);
    void track(uint8_t original, bool dropped, bool substituted, bool inserted, bool stalled);
    double chance() { return uniform_(gen_); }

    pc::SerialPort& port_;
    int fd_;
    LineNoise noise_;
    int frameLength_;
    std::mt19937 gen_;
    std::uniform_real_distribution<double> uniform_{0.0, 1.0};
    std::vector<Timed> outgoing_;
    Nanos gap_ = LINE_DELAY;
    Nanos nextFree_ = 0;  // earliest arrival of the next character here
    bool localDone_ = false;
    bool finished_ = false;
    bool peerGone_ = false;
    pc::EventId barrierEvent_;
    std::vector<pc::EventId> arrivals_;
    FrameTrack frame_;
    FrameDamage damage_;
};

}  // namespace xfertest
