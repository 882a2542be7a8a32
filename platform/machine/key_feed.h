// Host keys on their way into the machine: the machine's keyboard takes them from one host
// source (the terminal, a window, a script), chosen at start-up, and no faster than the BIOS
// key buffer has room for them.
//
// A PC's BIOS drops a key that finds its 15-key buffer full (with a beep), and the keyboard
// device models that. A host source must not lose keys that way: a user who pastes 10 KB into
// the terminal expects all of it to arrive. So the feed pulls: whenever the buffer gains room
// (the program took a key) or the source says it has keys, it takes keys from the source
// while the buffer, less the keys already on their way through the keyboard controller, has
// room for them. Keys the source has meanwhile stay with the source, which in turn stops
// reading from the host while it holds some (the kernel and the terminal keep what waits).
//
// Everything here runs on the machine thread.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>

#include "platform/devices/keyboard.h"
#include "platform/machine/clock.h"

namespace pc {

class Machine;

// A host source of keys (see platform/host/key_source.h for the sources and how a program's
// source is chosen).
class KeySource {
  public:
    virtual ~KeySource() = default;
    // The next key the source holds, if any; called only when the key buffer has room for it.
    // A source that returns nothing calls KeyFeed::keysWaiting() once it has keys again.
    virtual std::optional<KeyStroke> nextKey() = 0;
    // The program uses the keyboard (tests for or reads a key) for the first time since the
    // source was attached: a source that must set something up on the host first (a terminal
    // in raw mode, the display a text program starts with its first key call) does it now.
    // Called once per attach, so a program that polls for keys does not pay for it.
    virtual void keyboardUsed() {}
};

class KeyFeed {
  public:
    explicit KeyFeed(Machine& machine) : machine_(machine) {}
    KeyFeed(const KeyFeed&) = delete;
    KeyFeed& operator=(const KeyFeed&) = delete;

    // The one source of the machine's keys (null: none). Replaces the source before it.
    void attach(KeySource* source);
    // Detaches `source` if it is the one attached.
    void detach(KeySource* source);
    KeySource* source() const { return source_; }

    // From the source: it has keys again after nextKey() returned nothing.
    void keysWaiting() { pump(); }
    // From the keyboard services: the program tests for or reads a key; it took keys out of
    // the buffer (room for more).
    // A key test also hands on keys for room made without a key read (a program that takes
    // keys from the buffer itself). Inline: a program polls for keys on every pass.
    void keyboardUsed() {
        if (!source_) return;
        if (!sourceHeard_) [[unlikely]] {
            sourceHeard_ = true;
            source_->keyboardUsed();
        }
        if (sourceHolds_) pump();
    }
    void keysTaken() { pump(); }

    // Keys the buffer can still take, less those on their way through the controller.
    std::size_t room() const;

  private:
    void pump();
    void recordKey(const KeyStroke& stroke);

    Machine& machine_;
    KeySource* source_ = nullptr;
    bool pumping_ = false;
    bool sourceHolds_ = false;  // the last pump stopped for want of room, not of keys
    bool sourceHeard_ = false;  // the source heard that the keyboard is used
};

// Keys from a script: each key arrives at its virtual time (or at once if that time has
// passed) and is held until the key buffer has room for it. For tests, and for any run that
// should type by itself.
class ScriptKeys : public KeySource {
  public:
    // Attaches itself to the machine's keyboard; `onUsed` (may be empty) hears the first key
    // call.
    explicit ScriptKeys(Machine& machine, std::function<void()> onUsed = {});
    ~ScriptKeys() override;
    ScriptKeys(const ScriptKeys&) = delete;
    ScriptKeys& operator=(const ScriptKeys&) = delete;

    void keyAt(Nanos at, KeyStroke stroke);
    // Keys whose time has come and that wait for room in the key buffer.
    std::size_t held() const;

    std::optional<KeyStroke> nextKey() override;
    void keyboardUsed() override {
        if (onUsed_) onUsed_();
    }

  private:
    struct Timed {
        Nanos at;
        uint64_t seq;
        KeyStroke stroke;
    };
    Machine& machine_;
    std::function<void()> onUsed_;
    std::deque<Timed> keys_;  // by time, then by order given
    uint64_t seq_ = 0;
    EventId due_;
    void scheduleNext();
};

}  // namespace pc
