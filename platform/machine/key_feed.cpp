#include "platform/machine/key_feed.h"

#include <algorithm>
#include <cstdio>

#include "platform/machine/machine.h"
#include "platform/pc.h"

namespace pc {

namespace {
// The BIOS key buffer: a ring of words, one slot kept free to tell full from empty.
constexpr std::size_t BUFFER_SLOTS = (BDA_KBD_BUFFER_END - BDA_KBD_BUFFER) / 2;
constexpr std::size_t BUFFER_KEYS = BUFFER_SLOTS - 1;
}  // namespace

void KeyFeed::attach(KeySource* source) {
    source_ = source;
    sourceHolds_ = false;
    sourceHeard_ = false;
    pump();
}

void KeyFeed::detach(KeySource* source) {
    if (source_ == source) source_ = nullptr;
}

std::size_t KeyFeed::room() const {
    const auto word = [this](uint16_t offset) {
        const uint32_t at = Machine::linear(BDA_SEG, offset);
        return static_cast<uint16_t>(machine_.read8(at) | machine_.read8(at + 1) << 8);
    };
    const uint16_t head = word(BDA_KBD_HEAD);
    const uint16_t tail = word(BDA_KBD_TAIL);
    const std::size_t used =
        (static_cast<std::size_t>(tail - head + 2 * BUFFER_SLOTS) / 2) % BUFFER_SLOTS;
    const std::size_t taken = used + machine_.keyboard().keysInside();
    return taken >= BUFFER_KEYS ? 0 : BUFFER_KEYS - taken;
}

// A recording holds each key as it leaves its source for the keyboard: that moment follows
// from the program alone once the key has come, whatever the source.
void KeyFeed::recordKey(const KeyStroke& stroke) {
    InputDoor& door = machine_.inputDoor();
    if (!door.recording()) return;
    if (stroke.kind == KeyStroke::Kind::CtrlBreak) {
        door.record("keys", "break", "");
        return;
    }
    char code[8];
    std::snprintf(code, sizeof code, "%04x", stroke.code);
    door.record("keys", "key", code);
}

void KeyFeed::pump() {
    if (!source_ || pumping_) return;
    pumping_ = true;
    sourceHolds_ = true;
    while (source_ && room() > 0) {
        const auto stroke = source_->nextKey();
        if (!stroke) {
            sourceHolds_ = false;
            break;
        }
        recordKey(*stroke);
        machine_.keyboard().strike(*stroke);
    }
    pumping_ = false;
}

ScriptKeys::ScriptKeys(Machine& machine, std::function<void()> onUsed)
    : machine_(machine), onUsed_(std::move(onUsed)) {
    machine_.keyFeed().attach(this);
}

ScriptKeys::~ScriptKeys() {
    machine_.clock().cancel(due_);
    machine_.keyFeed().detach(this);
}

void ScriptKeys::keyAt(Nanos at, KeyStroke stroke) {
    at = std::max(at, machine_.now());
    const Timed key{at, seq_++, stroke};
    const auto place = std::upper_bound(keys_.begin(), keys_.end(), key,
                                        [](const Timed& a, const Timed& b) { return a.at < b.at; });
    keys_.insert(place, key);
    scheduleNext();
}

std::size_t ScriptKeys::held() const {
    const Nanos now = machine_.now();
    return static_cast<std::size_t>(
        std::count_if(keys_.begin(), keys_.end(), [now](const Timed& k) { return k.at <= now; }));
}

std::optional<KeyStroke> ScriptKeys::nextKey() {
    if (keys_.empty() || keys_.front().at > machine_.now()) return std::nullopt;
    const KeyStroke stroke = keys_.front().stroke;
    keys_.pop_front();
    return stroke;
}

// Keys whose time has come are offered at once (they wait for room if there is none); one
// event wakes the script at the time of the next key still to come.
void ScriptKeys::scheduleNext() {
    machine_.clock().cancel(due_);
    const Nanos now = machine_.now();
    const auto later =
        std::find_if(keys_.begin(), keys_.end(), [now](const Timed& k) { return k.at > now; });
    if (later != keys_.end()) {
        due_ = machine_.clock().schedule(later->at, [this] { scheduleNext(); });
    }
    if (later != keys_.begin()) machine_.keyFeed().keysWaiting();
}

}  // namespace pc
