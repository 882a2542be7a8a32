#include "platform/host/serial/uart_plug.h"

#include <array>

#include "platform/machine/machine.h"

namespace pc::host {

namespace {

std::string hexChars(const LineChar* chars, std::size_t count) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ' ';
        out += DIGITS[chars[i].data >> 4];
        out += DIGITS[chars[i].data & 0x0F];
        if (chars[i].conditions != 0) {
            out += '/';
            out += DIGITS[chars[i].conditions >> 4];
            out += DIGITS[chars[i].conditions & 0x0F];
        }
    }
    return out;
}

}  // namespace

std::string lineCharsText(const LineChar* chars, std::size_t count) {
    return hexChars(chars, count);
}

bool parseLineChars(std::string_view text, std::vector<LineChar>& out) {
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    const auto hexByte = [&](std::string_view t, uint8_t& v) {
        if (t.size() != 2 || digit(t[0]) < 0 || digit(t[1]) < 0) return false;
        v = static_cast<uint8_t>(digit(t[0]) << 4 | digit(t[1]));
        return true;
    };
    out.clear();
    while (!text.empty()) {
        const auto end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        LineChar c;
        if (!hexByte(word.substr(0, 2), c.data)) return false;
        if (word.size() > 2 && (word[2] != '/' || !hexByte(word.substr(3), c.conditions))) {
            return false;
        }
        out.push_back(c);
    }
    return !out.empty();
}

bool parseModemLines(std::string_view text, ModemInputs& out) {
    out = ModemInputs{};
    if (text == "none") return true;
    while (!text.empty()) {
        const auto end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (word == "cts") {
            out.cts = true;
        } else if (word == "dsr") {
            out.dsr = true;
        } else if (word == "ri") {
            out.ri = true;
        } else if (word == "dcd") {
            out.dcd = true;
        } else {
            return false;
        }
    }
    return true;
}

std::string modemLinesText(const ModemInputs& inputs) {
    std::string out;
    const auto add = [&out](bool on, const char* name) {
        if (!on) return;
        if (!out.empty()) out += ' ';
        out += name;
    };
    add(inputs.cts, "cts");
    add(inputs.dsr, "dsr");
    add(inputs.ri, "ri");
    add(inputs.dcd, "dcd");
    return out.empty() ? "none" : out;
}

StreamPlug::StreamPlug(SerialPort& port, std::unique_ptr<HostStream> stream, std::string channel)
    : port_(port),
      stream_(std::move(stream)),
      pacer_(port),
      pacing_(Machine::current().pacer()),
      door_(Machine::current().inputDoor()),
      channel_(std::move(channel)) {
    pacer_.onDelivered = [this] { refill(); };
    HostStream::Listener listener;
    listener.inputWaiting = [this] { refill(); };
    listener.modemChanged = [this](ModemInputs inputs) {
        if (door_.recording()) door_.record(channel_, "lines", modemLinesText(inputs));
        port_.setModemInputs(inputs);
    };
    listener.entered = [this](const LineChar* chars, std::size_t count) {
        if (door_.recording()) door_.record(channel_, "in", hexChars(chars, count));
    };
    stream_->setListener(std::move(listener));
}

void StreamPlug::plugged() {
    // The stream may have a peer and input already (a device's lines, a peer that came
    // before the plug): the port shows them from now.
    if (door_.recording()) door_.record(channel_, "lines", modemLinesText(stream_->modemInputs()));
    port_.setModemInputs(stream_->modemInputs());
    refill();
}

StreamPlug::~StreamPlug() {
    stream_->shutdown();
}

void StreamPlug::unplugging() {
    stream_->shutdown();
    port_.setModemInputs(ModemInputs{});
}

void StreamPlug::transmitted(uint8_t data, const LineSettings&) {
    if (door_.recording()) {
        const LineChar c{data, 0};
        door_.record(channel_, "out", hexChars(&c, 1));
    }
    stream_->write(data);
    pacing_.noteOutput();  // a peer may answer: the machine keeps close to the wall clock
}

void StreamPlug::outputsChanged(const ModemOutputs& outputs) {
    stream_->setModemOutputs(outputs);
}

void StreamPlug::settingsChanged(const LineSettings& settings) {
    stream_->setLineSettings(settings);
    pacer_.settingsChanged();
}

void StreamPlug::refill() {
    // The pacer holds what keeps the line busy (a run told ahead, or one character behind the
    // one on the wire), so the next starts the moment the previous arrives; the rest stays in
    // the stream, where a full queue holds the peer back. A run ends after a character with
    // line conditions: the pacer delivers that one at its end and asks for more then.
    const std::size_t room = pacer_.room();
    if (room == 0) return;
    std::array<LineChar, LinePacer::AHEAD> run;
    std::size_t count = 0;
    while (count < room && stream_->read(run[count])) {
        if (run[count++].conditions != 0) break;
    }
    if (count == 0) return;
    pacer_.push(run.data(), count);
    // Each character of the run enters the UART as it starts, the last of them at lastStart().
    pacing_.noteInputUntil(pacer_.lastStart());
}

}  // namespace pc::host
