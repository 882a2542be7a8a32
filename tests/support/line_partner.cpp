/*
 * Plays the far end of a serial line in virtual time. Everything it sends goes through one pacer,
 * and scripted steps are clock events that later call the same immediate methods. The port's
 * callbacks record what happened with the current time and, where flow control may be affected,
 * recompute whether the pacer is held.
 */
#include "tests/support/line_partner.h"

#include <algorithm>

namespace pc::test {

namespace {
constexpr uint8_t XON = 0x11;
constexpr uint8_t XOFF = 0x13;
}  // namespace

LinePartner::LinePartner(SerialPort& port) : port_(port), clock_(port.clock()), pacer_(port) {}

LinePartner::~LinePartner() {
    cancelScript();
}

void LinePartner::cancelScript() {
    // The scheduled actions capture `this`, so none may stay pending once the partner is gone.
    for (EventId& id : script_) clock_.cancel(id);
    script_.clear();
}

// --- Sending

void LinePartner::send(std::string_view bytes) {
    for (char c : bytes) pacer_.push(static_cast<uint8_t>(c));
}

void LinePartner::send(const std::vector<uint8_t>& bytes) {
    pacer_.push(bytes.data(), bytes.size());
}

void LinePartner::send(LineChar c) {
    pacer_.push(c);
}

void LinePartner::sendBreak() {
    // A UART receives a break as a zero character without a valid stop bit, hence the framing
    // error beside the break flag.
    pacer_.push(LineChar{0, LINE_BREAK | LINE_FRAMING_ERROR});
}

void LinePartner::at(Nanos when, std::function<void(LinePartner&)> action) {
    Clock& clock = clock_;
    // Drop handles of steps that have run, so a long script does not pile them up.
    std::erase_if(script_, [&](EventId id) { return !clock.pending(id); });
    script_.push_back(clock.schedule(std::max(when, clock.now()),
                                     [this, action = std::move(action)] { action(*this); }));
}

void LinePartner::sendAt(Nanos when, std::string_view bytes) {
    // The step owns a copy of the text, because the caller's view may no longer be valid when it
    // runs.
    at(when, [text = std::string(bytes)](LinePartner& p) { p.send(text); });
}

void LinePartner::sendAt(Nanos when, const std::vector<uint8_t>& bytes) {
    at(when, [bytes](LinePartner& p) { p.send(bytes); });
}

void LinePartner::sendAt(Nanos when, LineChar c) {
    at(when, [c](LinePartner& p) { p.send(c); });
}

std::size_t LinePartner::pendingToSend() const {
    // Three characters queued and one on the wire give 4.
    return pacer_.queued() + (pacer_.busy() ? 1 : 0);
}

// --- Modem inputs

void LinePartner::setInputs(ModemInputs inputs) {
    port_.setModemInputs(inputs);
}

void LinePartner::setInputsAt(Nanos when, ModemInputs inputs) {
    at(when, [inputs](LinePartner& p) { p.setInputs(inputs); });
}

void LinePartner::setCts(bool on) {
    // Starts from the present inputs so that the other lines keep their state; the setters below
    // do the same.
    ModemInputs in = port_.modemInputs();
    in.cts = on;
    setInputs(in);
}

void LinePartner::setDsr(bool on) {
    ModemInputs in = port_.modemInputs();
    in.dsr = on;
    setInputs(in);
}

void LinePartner::setRi(bool on) {
    ModemInputs in = port_.modemInputs();
    in.ri = on;
    setInputs(in);
}

void LinePartner::setDcd(bool on) {
    ModemInputs in = port_.modemInputs();
    in.dcd = on;
    setInputs(in);
}

// --- Far-end flow control

void LinePartner::obeyRts(bool on) {
    obeyRts_ = on;
    updateHold();
}

void LinePartner::obeyXonXoff(bool on) {
    obeyXon_ = on;
    // Forgets an earlier XOFF, which would otherwise hold the pacer again when the option is
    // turned back on.
    if (!on) xoffSeen_ = false;
    updateHold();
}

void LinePartner::updateHold() {
    // Either reason is enough to hold: an XON does not release the pacer while RTS is obeyed and
    // off.
    pacer_.hold((obeyRts_ && !port_.modemOutputs().rts) || (obeyXon_ && xoffSeen_));
}

// --- What the port did

std::vector<uint8_t> LinePartner::sentBytes() const {
    std::vector<uint8_t> bytes;
    bytes.reserve(sent_.size());
    for (const Sent& s : sent_) bytes.push_back(s.byte);
    return bytes;
}

std::string LinePartner::sentText() const {
    std::string text;
    text.reserve(sent_.size());
    for (const Sent& s : sent_) text.push_back(static_cast<char>(s.byte));
    return text;
}

void LinePartner::transmitted(uint8_t data, const LineSettings& settings) {
    sent_.push_back(Sent{clock_.now(), data, settings});
    // The hold is updated before `onByte` runs, so a reply sent from there meets the new state.
    // XON and XOFF are still recorded and passed on like other bytes.
    if (obeyXon_ && (data == XOFF || data == XON)) {
        xoffSeen_ = data == XOFF;
        updateHold();
    }
    if (onByte) onByte(*this, data);
}

void LinePartner::outputsChanged(const ModemOutputs& outputs) {
    outputChanges_.push_back(OutputChange{clock_.now(), outputs});
    updateHold();
}

void LinePartner::settingsChanged(const LineSettings& settings) {
    settingsChanges_.push_back(SettingsChange{clock_.now(), settings});
    pacer_.settingsChanged();
}

void LinePartner::unplugging() {
    // The script goes first, so no remaining step can refill the pacer after it is cleared.
    cancelScript();
    pacer_.clear();
}

}  // namespace pc::test
