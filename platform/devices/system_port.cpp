#include "platform/devices/system_port.h"

namespace pc {

SystemPort::SystemPort(Clock& clock, Pit8254& pit) : clock_(clock), pit_(pit) {
    pit_.onChannel2Change = [this] { updateSpeaker(); };
    pit_.setGate2(false);
}

void SystemPort::addSpeakerListener(std::function<void(const SpeakerChange&)> listener) {
    listeners_.push_back(std::move(listener));
}

uint8_t SystemPort::ioRead(uint16_t) {
    uint8_t value = latch_ & WRITABLE;
    if ((clock_.now() / REFRESH_HALF_PERIOD) & 1) value |= REFRESH;
    if (pit_.out2()) value |= OUT2;
    return value;
}

void SystemPort::ioWrite(uint16_t, uint8_t value) {
    latch_ = value & WRITABLE;
    pit_.setGate2(latch_ & GATE2);  // reports back through onChannel2Change
    updateSpeaker();
}

void SystemPort::updateSpeaker() {
    const uint32_t divisor = (latch_ & SPKR_DATA) ? pit_.toneDivisor2() : 0;
    const bool on = divisor != 0;
    const double hz = on ? static_cast<double>(PIT_HZ) / divisor : 0.0;
    if (on == speaker_.on && hz == speaker_.frequencyHz) return;
    speaker_ = SpeakerChange{clock_.now(), on, hz};
    for (auto& l : listeners_) l(speaker_);
}

}  // namespace pc
