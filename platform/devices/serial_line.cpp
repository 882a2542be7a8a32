#include "platform/devices/serial_line.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace pc {

// --- Line settings

LineSettings LineSettings::fromRegisters(uint16_t latch, uint8_t lcr) {
    LineSettings s;
    s.divisor = latch == 0 ? 65536u : latch;
    s.format = lcr & FORMAT_MASK;
    return s;
}

Parity LineSettings::parity() const {
    if (!(format & PEN)) return Parity::None;
    if (format & STICK) return (format & EPS) ? Parity::Space : Parity::Mark;
    return (format & EPS) ? Parity::Even : Parity::Odd;
}

uint8_t LineSettings::stopHalfBits() const {
    if (!(format & STB)) return 2;
    return dataBits() == 5 ? 3 : 4;
}

uint32_t LineSettings::halfBitsPerCharacter() const {
    const uint32_t parityBits = parity() == Parity::None ? 0 : 1;
    return 2 * (1 + dataBits() + parityBits) + stopHalfBits();
}

Nanos LineSettings::characterTime() const {
    // halfBits * divisor / (2 * 115200) seconds, rounded to the nearest nanosecond.
    const int64_t num = static_cast<int64_t>(halfBitsPerCharacter()) * divisor * SEC;
    const int64_t den = 2 * static_cast<int64_t>(UART_BIT_CLOCK);
    return (num + den / 2) / den;
}

bool LineSettings::parityBit(uint8_t data) const {
    const bool oddOnes = std::popcount(static_cast<unsigned>(data & dataMask())) & 1;
    switch (parity()) {
        case Parity::Odd:
            return !oddOnes;
        case Parity::Even:
            return oddOnes;
        case Parity::Mark:
            return true;
        case Parity::Space:
        case Parity::None:
            break;
    }
    return false;
}

LineChar frameMismatched(const LineSettings& sent, uint8_t data, const LineSettings& receiver) {
    const unsigned sentBits = sent.dataBits();
    const bool sentParity = sent.parity() != Parity::None;
    const bool parityValue = sent.parityBit(data);
    // The sender's line level during its bit `index` (0 = start bit); after the frame the line
    // idles marking, like the stop bits.
    auto level = [&](uint64_t index) -> bool {
        if (index == 0) return false;
        if (index <= sentBits) return (data >> (index - 1)) & 1;
        if (sentParity && index == sentBits + 1) return parityValue;
        return true;
    };
    // Receiver bit j is sampled in its middle: (2j + 1) receiver half bits after the start
    // edge, which falls in sender bit floor((2j + 1) * Dr / (2 * Ds)).
    auto sample = [&](unsigned j) {
        return level((2ull * j + 1) * receiver.divisor / (2ull * sent.divisor));
    };
    LineChar c;
    const unsigned bits = receiver.dataBits();
    for (unsigned i = 0; i < bits; ++i) {
        if (sample(1 + i)) c.data = static_cast<uint8_t>(c.data | 1u << i);
    }
    unsigned next = 1 + bits;
    bool allSpacing = c.data == 0;
    if (receiver.parity() != Parity::None) {
        const bool p = sample(next++);
        if (p != receiver.parityBit(c.data)) c.conditions |= LINE_PARITY_ERROR;
        allSpacing = allSpacing && !p;
    }
    if (!sample(next)) {
        c.conditions |= LINE_FRAMING_ERROR;
        if (allSpacing) c.conditions |= LINE_BREAK;
    }
    return c;
}

// --- The connector

void SerialPort::attach(std::unique_ptr<SerialLine> line) {
    plugChanging();
    if (line_) {
        line_->unplugging();
        line_.reset();
    }
    setModemInputs(ModemInputs{});
    line_ = std::move(line);
    if (line_) {
        line_->settingsChanged(lineSettings());
        line_->outputsChanged(modemOutputs());
    }
    plugChanged();
    if (line_) line_->plugged();
}

namespace {

constexpr uint8_t BREAK_CONDITIONS = LINE_BREAK | LINE_FRAMING_ERROR;

// Turns a break output into the break character the far receiver finds once the line has
// been spacing for one of its character times. A shorter break is not reported.
class BreakRelay {
  public:
    BreakRelay(Clock& clock) : clock_(clock) {}
    ~BreakRelay() { clock_.cancel(event_); }
    void set(bool on, SerialPort* target) {
        if (on == on_) return;
        on_ = on;
        clock_.cancel(event_);
        if (on && target) {
            event_ = clock_.scheduleIn(target->lineSettings().characterTime(), [this, target] {
                event_ = EventId{};
                target->receive(LineChar{0, BREAK_CONDITIONS});
            });
        }
    }
    void cancel() { clock_.cancel(event_); }

  private:
    Clock& clock_;
    bool on_ = false;
    EventId event_;
};

}  // namespace

// --- Loopback plug

class LoopbackPlug::BreakDetector : public BreakRelay {
  public:
    using BreakRelay::BreakRelay;
};

LoopbackPlug::LoopbackPlug(SerialPort& port)
    : port_(port), break_(std::make_unique<BreakDetector>(port.clock())) {}

LoopbackPlug::~LoopbackPlug() = default;

void LoopbackPlug::transmitted(uint8_t data, const LineSettings& settings) {
    port_.receive(frameAs(settings, data, port_.lineSettings()));
}

void LoopbackPlug::transmittedAhead(uint8_t data, const LineSettings& settings, Nanos end) {
    port_.receiveAhead(data, settings, end);
}

void LoopbackPlug::outputsChanged(const ModemOutputs& outputs) {
    port_.setModemInputs(
        ModemInputs{.cts = outputs.rts, .dsr = outputs.dtr, .ri = false, .dcd = outputs.dtr});
    break_->set(outputs.breakOn, &port_);
}

// --- Null-modem cable

namespace {

struct NullModemCable {
    SerialPort* ends[2] = {nullptr, nullptr};
};

class NullModemEnd : public SerialLine {
  public:
    NullModemEnd(SerialPort& port, std::shared_ptr<NullModemCable> cable, int side)
        : cable_(std::move(cable)), side_(side), break_(port.clock()) {
        cable_->ends[side_] = &port;
    }
    // The port goes with its end (the machine is switched off): the far end no longer
    // reaches it.
    ~NullModemEnd() override { cable_->ends[side_] = nullptr; }
    void transmitted(uint8_t data, const LineSettings& settings) override {
        if (SerialPort* far = farEnd()) far->receive(frameAs(settings, data, far->lineSettings()));
    }
    // A cut cable takes anything: it goes nowhere.
    bool takesAhead() const override {
        const SerialPort* far = farEnd();
        return !far || far->takesAhead();
    }
    void transmittedAhead(uint8_t data, const LineSettings& settings, Nanos end) override {
        if (SerialPort* far = farEnd()) far->receiveAhead(data, settings, end);
    }
    void withdrawAhead() override {
        if (SerialPort* far = farEnd()) far->withdrawAhead();
    }
    void outputsChanged(const ModemOutputs& outputs) override {
        SerialPort* far = farEnd();
        if (!far) return;
        far->setModemInputs(
            ModemInputs{.cts = outputs.rts, .dsr = outputs.dtr, .ri = false, .dcd = outputs.dtr});
        break_.set(outputs.breakOn, far);
    }
    // Both ends in: each drives the other's inputs (the one plugged first found no far end).
    void plugged() override {
        SerialPort* far = farEnd();
        if (!far || !far->line()) return;
        outputsChanged(cable_->ends[side_]->modemOutputs());
        far->line()->outputsChanged(far->modemOutputs());
    }
    void unplugging() override {
        break_.cancel();
        cable_->ends[side_] = nullptr;
        if (SerialPort* far = farEnd()) far->setModemInputs(ModemInputs{});
    }

  private:
    SerialPort* farEnd() const { return cable_->ends[1 - side_]; }
    std::shared_ptr<NullModemCable> cable_;
    int side_;
    BreakRelay break_;
};

}  // namespace

void connectNullModem(SerialPort& a, SerialPort& b) {
    auto cable = std::make_shared<NullModemCable>();
    a.plug<NullModemEnd>(cable, 0);
    b.plug<NullModemEnd>(cable, 1);
}

// --- Pacer

// Quiet: the receiving chip notes activity when a character changes what it shows.
LinePacer::LinePacer(SerialPort& port, Delivery delivery)
    : port_(port),
      clock_(port.clock()),
      ahead_(delivery == Delivery::Ahead && port.takesAhead()),
      timer_(
          clock_,
          [this] {
              if (ahead_) {
                  act();
              } else {
                  arrive();
              }
          },
          false) {}

// What was told and has not arrived never arrives.
LinePacer::~LinePacer() {
    if (!ahead_) return;
    const Nanos now = clock_.now();
    for (std::size_t i = 0; i < wireCount_; ++i) {
        if (wire(i).told && wire(i).end > now) {
            port_.withdrawAhead();
            return;
        }
    }
}

void LinePacer::push(const uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) queue_.push_back(LineChar{data[i], 0});
    pushed();
}

void LinePacer::push(const LineChar* chars, std::size_t count) {
    queue_.insert(queue_.end(), chars, chars + count);
    pushed();
}

void LinePacer::pushed() {
    if (!ahead_) {
        if (!busy() && !held_ && !queue_.empty()) startNext();
        return;
    }
    tell();
    plan();
}

void LinePacer::hold(bool held) {
    if (!ahead_) {
        held_ = held;
        if (!held_ && !busy() && !queue_.empty()) startNext();
        return;
    }
    if (held == held_) return;
    held_ = held;
    if (held_) {
        rewind(false, false);
    } else {
        tell();
    }
    plan();
}

void LinePacer::clear() {
    if (!ahead_) {
        queue_.clear();
        return;
    }
    rewind(true, false);
    plan();
}

void LinePacer::settingsChanged() {
    if (!ahead_) return;  // each character takes the character time as it starts
    rewind(false, true);
    tell();
    plan();
}

std::size_t LinePacer::queued() const {
    if (!ahead_) return queue_.size();
    const Nanos now = clock_.now();
    std::size_t n = queue_.size();
    for (std::size_t i = wireCount_; i-- > 0 && wire(i).start > now;) ++n;
    return n;
}

bool LinePacer::busy() const {
    if (!ahead_) return timer_.armed();
    if (wireCount_ == 0) return false;
    const OnWire& last = lastOnWire();
    return !last.told || last.end > clock_.now();
}

std::size_t LinePacer::room() {
    if (!ahead_) return queue_.empty() ? 1 : 0;
    retire(clock_.now());
    const std::size_t used = wireCount_ + queue_.size();
    return used < AHEAD ? AHEAD - used : 0;
}

Nanos LinePacer::lastStart() const {
    if (!ahead_ || wireCount_ == 0) return clock_.now();
    return std::max(lastOnWire().start, clock_.now());
}

// --- Delivery at each end

void LinePacer::startNext() {
    onWire_ = queue_.front();
    queue_.pop_front();
    timer_.armIn(port_.characterTime());
}

void LinePacer::arrive() {
    port_.receive(onWire_);
    if (onDelivered) onDelivered();
    if (!busy() && !held_ && !queue_.empty()) startNext();
}

// --- Telling ahead

void LinePacer::retire(Nanos now) {
    while (wireCount_ > 0 && wire(0).told && wire(0).end <= now) {
        wireHead_ = (wireHead_ + 1) % AHEAD;
        --wireCount_;
    }
}

// Each character starts as the one before it ends (now on an idle line) and takes the
// character time of the port's present settings. One with line conditions is the last told
// until it has been delivered.
void LinePacer::tell() {
    if (held_ || queue_.empty()) return;
    const Nanos now = clock_.now();
    retire(now);
    if (wireCount_ > 0 && !lastOnWire().told) return;
    toldSettings_ = port_.lineSettings();
    const Nanos charTime = port_.characterTime();
    const uint8_t mask = toldSettings_.dataMask();
    Nanos start = std::max(now, lineFree_);
    while (wireCount_ < AHEAD && !queue_.empty()) {
        const LineChar c = queue_.front();
        queue_.pop_front();
        OnWire& w = wire(wireCount_++);
        w.start = start;
        w.end = start += charTime;
        w.c = c;
        w.told = c.conditions == 0;
        if (!w.told) break;
        port_.receiveAhead(static_cast<uint8_t>(c.data & mask), toldSettings_, start);
    }
    lineFree_ = start;
}

void LinePacer::tellOne(const OnWire& w) {
    port_.receiveAhead(static_cast<uint8_t>(w.c.data & toldSettings_.dataMask()), toldSettings_,
                       w.end);
}

// The first character on the wire has started (as the one before it ended, by now): it stays.
// The rest go back to wait (or are dropped) and are withdrawn from the port; `again` tells
// the first one again too, at the port's present settings (they changed, or the port dropped
// what was on the wire when the plug went in).
void LinePacer::rewind(bool drop, bool again) {
    retire(clock_.now());
    const std::size_t keep = wireCount_ > 0 ? 1 : 0;
    bool withdraw = again && keep > 0 && wire(0).told;
    for (std::size_t i = keep; i < wireCount_; ++i) withdraw = withdraw || wire(i).told;
    if (drop) {
        queue_.clear();
    } else {
        for (std::size_t i = wireCount_; i-- > keep;) queue_.push_front(wire(i).c);
    }
    wireCount_ = keep;
    if (keep > 0) lineFree_ = wire(0).end;
    if (again) toldSettings_ = port_.lineSettings();
    if (!withdraw) return;
    port_.withdrawAhead();
    toldSettings_ = port_.lineSettings();
    if (keep > 0 && wire(0).told) tellOne(wire(0));
}

// One event, at the first moment the pacer must act: a character with line conditions to
// deliver, or what is on the wire down to LOW with more to tell or a source to ask.
void LinePacer::plan() {
    Nanos at = NEVER;
    if (wireCount_ > 0) {
        const OnWire& last = lastOnWire();
        if (!last.told) {
            at = last.end;
        } else if (!held_ && (!queue_.empty() || onDelivered) && wireCount_ > LOW) {
            at = wire(wireCount_ - LOW - 1).end;
        }
    }
    if (at == NEVER) {
        timer_.cancel();
    } else if (!timer_.armed() || timer_.deadline() != at) {
        timer_.arm(at);
    }
}

void LinePacer::act() {
    // The plug that owns the pacer passes every change of the port's settings on.
    assert(wireCount_ == 0 || port_.lineSettings() == toldSettings_);
    if (wireCount_ > 0 && !lastOnWire().told && lastOnWire().end <= clock_.now()) {
        // Everything before it has arrived too.
        const LineChar c = lastOnWire().c;
        wireHead_ = 0;
        wireCount_ = 0;
        port_.receive(c);
    }
    tell();
    if (onDelivered && !held_ && room() > 0) onDelivered();
    plan();
}

}  // namespace pc
