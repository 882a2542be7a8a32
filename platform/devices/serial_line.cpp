#include "platform/devices/serial_line.h"

#include <algorithm>
#include <bit>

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
    auto& endA = a.plug<NullModemEnd>(cable, 0);
    auto& endB = b.plug<NullModemEnd>(cable, 1);
    // Plugging b in reset b's inputs: now that both ends are in, each drives the other.
    endA.outputsChanged(a.modemOutputs());
    endB.outputsChanged(b.modemOutputs());
}

// --- Pacer

// Quiet: the receiving chip notes activity when the character changes what it shows.
LinePacer::LinePacer(SerialPort& port)
    : port_(port),
      clock_(port.clock()),
      arrival_(
          clock_, [this] { arrive(); }, false) {}

LinePacer::~LinePacer() = default;

void LinePacer::push(LineChar c) {
    queue_.push_back(c);
    if (!busy() && !held_) startNext();
}

void LinePacer::push(const uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) queue_.push_back(LineChar{data[i], 0});
    if (!busy() && !held_ && !queue_.empty()) startNext();
}

void LinePacer::hold(bool held) {
    held_ = held;
    if (!held_ && !busy() && !queue_.empty()) startNext();
}

void LinePacer::startNext() {
    onWire_ = queue_.front();
    queue_.pop_front();
    arrival_.armIn(port_.characterTime());
}

void LinePacer::arrive() {
    port_.receive(onWire_);
    if (onDelivered) onDelivered();
    if (!busy() && !held_ && !queue_.empty()) startNext();
}

}  // namespace pc
