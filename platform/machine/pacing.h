// Real-time pacing: keeps a real-time machine's virtual clock behind the wall clock, and owns
// the mapping between the two.
//
// The mapping is an offset: virtual time v happens at wall time origin + v. It is set at
// power-on and moves only when the machine has fallen too far behind (the host was stopped or
// overloaded): the machine then gives that time up as lost instead of racing to catch up, the
// origin moves forward by the time lost, and every rebase listener hears of it. Something that
// places output on the wall clock (sound played by timestamp) reads the mapping with wallAt()
// and virtualAt(), from any thread: the offset is one atomic word, so a reader sees either the
// old mapping or the new one, never a mix, and the machine thread never waits for a reader.
//
// How far behind: the virtual clock is never ahead of the wall clock. After it has caught up
// it sleeps a quantum and then runs the events that fell due meanwhile in one burst, so it
// trails the wall clock by up to longestLag() while it keeps pace. A reader that wants what
// the machine produced for wall time w waits at least until w + longestLag().
//
// The quantum trades CPU for latency: each burst after a sleep costs the host far more than
// the work in it, but an answer the machine owes a peer leaves up to a quantum late. So the
// quantum is short (QUANTUM) while the machine talks to the host: for OUTPUT_HOLD after
// anything went out (noteOutput(), called by the host sides a peer answers through), and for
// as long as something plays the machine's output on the wall clock (keepPrompt(), live
// audio). Otherwise, when input only flows in or nothing happens, the machine runs in longer
// bursts (LONG_QUANTUM): a stream into the terminal costs far less, and host input still ends
// a sleep at once (but for work posted to wait for the wake-up, HostIo::postLater). Once
// nothing has come from the host or gone to it for IDLE_AFTER (noteInput(), input taken in), the
// machine is idle and sleeps IDLE_QUANTUM at a time: an idle program's clock ticks cost the
// host a few wake-ups a second instead of ten. The machine's timeline stays the same (it only
// runs its ticks in longer bursts); what the idle program changes on its own, with no host
// input to wake it (a time-out's message), shows up to IDLE_QUANTUM late, and anything from the
// host (a key, a byte, a frame's appointment) brings the long quantum back at once.
//
// A headless machine has an inactive pacer: nothing sleeps, the mapping stays that of
// power-on and never moves, and no listener is ever called.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/machine/clock.h"
#include "platform/machine/listeners.h"

namespace pc {

class HostIo;

class Pacer {
  public:
    using WallClock = std::chrono::steady_clock;
    using WallTime = WallClock::time_point;

    // Once caught up with the wall clock, the machine sleeps this long before it runs on, so
    // that a busy program wakes the host at most 250 times a second. Host input still wakes
    // the machine at once; only device timing is batched this coarsely.
    static constexpr Nanos QUANTUM = 4 * MSEC;
    // The quantum while the machine only takes input, or has just been busy with the host.
    static constexpr Nanos LONG_QUANTUM = 100 * MSEC;
    // The quantum of an idle machine: nothing from or to the host for IDLE_AFTER (virtual
    // time).
    static constexpr Nanos IDLE_QUANTUM = 500 * MSEC;
    static constexpr Nanos IDLE_AFTER = 2 * SEC;
    // How long (virtual time) after the last output the quantum stays short: longer than the
    // gaps of a request-and-answer exchange (an XMODEM block takes 12 ms at 115200 bit/s).
    static constexpr Nanos OUTPUT_HOLD = 250 * MSEC;
    // How far the virtual clock may fall behind the wall clock before the time is given up.
    static constexpr Nanos MAX_LAG = 100 * MSEC;

    // A move of the mapping: from virtual time `at` on, each virtual moment happens `lost`
    // nanoseconds of wall time later than before.
    struct Rebase {
        Nanos at = 0;
        Nanos lost = 0;
    };
    using RebaseListener = std::function<void(const Rebase&)>;
    using ListenerId = ListenerList<const Rebase&>::Id;

    Pacer(Clock& clock, HostIo& host, bool active);
    Pacer(const Pacer&) = delete;
    Pacer& operator=(const Pacer&) = delete;

    // True on a real-time machine.
    bool active() const { return active_; }

    // --- The mapping; any thread, never blocks.
    WallTime wallAt(Nanos virtualTime) const {
        return WallTime(
            std::chrono::nanoseconds(origin_.load(std::memory_order_acquire) + virtualTime));
    }
    Nanos virtualAt(WallTime wall) const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch())
                   .count() -
               origin_.load(std::memory_order_acquire);
    }
    // The most the virtual clock trails the wall clock while the machine keeps pace: QUANTUM
    // while a keepPrompt() holder is there, else IDLE_QUANTUM.
    Nanos longestLag() const { return promptHolders_ > 0 ? QUANTUM : IDLE_QUANTUM; }
    // The quantum the next sleep takes.
    Nanos quantum() const {
        const Nanos now = clock_.now();
        if (promptHolders_ > 0 || now - lastOutput_ < OUTPUT_HOLD) return QUANTUM;
        return now - std::max(lastOutput_, lastInput_) < IDLE_AFTER ? LONG_QUANTUM : IDLE_QUANTUM;
    }

    // --- Promptness; machine thread.
    // Something went out to the host that a peer may answer (a character to a serial peer).
    void noteOutput() { lastOutput_ = clock_.now(); }
    // Host input entered a device now (each character of a stream that the host handed over in
    // a batch, as it starts toward the UART): like input taken in from the host, it keeps the
    // machine out of its idle quantum for IDLE_AFTER.
    void noteInput() { noteInputUntil(clock_.now()); }
    // The same for input that goes on entering until `last` (a run of characters told to the
    // UART ahead of their time, the last of them starting then): the machine stays out of its
    // idle quantum until IDLE_AFTER after that.
    void noteInputUntil(Nanos last) { lastInput_ = std::max(lastInput_, last); }
    // A host side that plays the machine's output on the wall clock (live audio) keeps the
    // quantum short while it plays: one keepPrompt(true) per holder, keepPrompt(false) when it
    // stops.
    void keepPrompt(bool on) { promptHolders_ += on ? 1 : -1; }

    // --- Appointments; machine thread.
    // Something is due on the wall clock at virtual time `at` (a presenter's frame): the
    // machine's sleep ends when the wall clock reaches that moment, even within a quantum, so
    // that it runs on time and not in the burst at the quantum's end. It costs the host
    // nothing but that wake-up: the sleep the machine takes anyway ends there. The earliest
    // appointment stands; one the clock has passed is forgotten. A sleep that an appointment
    // ends counts as the host at work (like a key): the idle quantum gives way to the long one.
    void wakeBy(Nanos at) { appointment_ = std::min(appointment_, at); }

    // --- Rebase listeners; machine thread. A listener runs on the machine thread after the
    // mapping has moved; it may add or remove listeners (itself too).
    ListenerId addRebaseListener(RebaseListener listener);
    void removeRebaseListener(ListenerId id);

    // --- The machine's side (machine thread, active pacer only).
    // The virtual clock has passed the last wall clock reading: keeps pace (sleeps a quantum
    // once caught up, answering the host meanwhile; gives up time when too far behind) and
    // looks at the host's descriptors now and then while running behind. Returns the virtual
    // time at which the machine should call again.
    Nanos keepPace();
    // The program waits for the event due at `target`: waits on the host until the wall clock
    // reaches it or the host has something for the machine, then takes in what the host
    // brought (through the input door, at the virtual times its wall times map to) and brings
    // the virtual clock up to the first of it (at most `target`). Returns the virtual time at
    // which the machine should call keepPace().
    Nanos waitUntil(Nanos target);

  private:
    Nanos readWall();  // wall time on the virtual scale (now - origin), cached in wallSeen_
    void giveUpLag(Nanos reachable);
    bool sleepUntil(Nanos wake);
    void rebase(Nanos at, Nanos lost);
    Nanos nextGate() const;
    void noteTakings();

    Clock& clock_;
    HostIo& host_;
    const bool active_;
    std::atomic<int64_t> origin_;  // steady_clock nanoseconds of virtual time 0
    Nanos wallSeen_ = 0;           // the last wall clock reading
    Nanos lastHostPoll_ = 0;       // wall time of the last look at the host while running
    Nanos lastOutput_ = -OUTPUT_HOLD;
    // Virtual time at which host input was last seen taken in (for a run told ahead, at which
    // its last character starts).
    Nanos lastInput_ = 0;
    uint64_t takingsSeen_ = 0;  // host_.takings() then
    int promptHolders_ = 0;
    Nanos appointment_ = NEVER;  // wakeBy()'s earliest, NEVER when none
    ListenerList<const Rebase&> listeners_;
};

}  // namespace pc
