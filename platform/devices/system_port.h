// The PC/AT system control port B at 0x61 and the speaker behind it.
//
// Write: bit 0 gates timer counter 2, bit 1 enables the speaker data line, bits 2-3 are the
// parity/channel check enables (kept, no effect). Read: bits 0-3 as written, bit 4 the DRAM
// refresh toggle (flips every 15 us), bit 5 timer counter 2's output, bits 6-7 no parity or
// channel check error (0).
//
// The speaker sounds a tone when the gate and the data line are both on and counter 2 runs
// in mode 2 or 3; every change of that (time, on/off, frequency) goes to the listeners, which
// the sound bridge renders. Moving the speaker by toggling bit 1 alone (no tone) is heard as
// silence.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/devices/pit_8254.h"
#include "platform/machine/clock.h"
#include "platform/machine/io_bus.h"

namespace pc {

struct SpeakerChange {
    Nanos time;
    bool on;
    double frequencyHz;  // 0 when off
    friend bool operator==(const SpeakerChange&, const SpeakerChange&) = default;
};

class SystemPort : public IoDevice {
  public:
    static constexpr uint8_t GATE2 = 0x01;
    static constexpr uint8_t SPKR_DATA = 0x02;
    static constexpr uint8_t WRITABLE = 0x0F;
    static constexpr uint8_t REFRESH = 0x10;
    static constexpr uint8_t OUT2 = 0x20;
    static constexpr Nanos REFRESH_HALF_PERIOD = 15085;

    SystemPort(Clock& clock, Pit8254& pit);

    void addSpeakerListener(std::function<void(const SpeakerChange&)> listener);
    bool speakerOn() const { return speaker_.on; }
    double speakerFrequency() const { return speaker_.frequencyHz; }

    uint8_t ioRead(uint16_t offset) override;
    void ioWrite(uint16_t offset, uint8_t value) override;

  private:
    void updateSpeaker();

    Clock& clock_;
    Pit8254& pit_;
    uint8_t latch_ = 0;
    SpeakerChange speaker_{0, false, 0.0};
    std::vector<std::function<void(const SpeakerChange&)>> listeners_;
};

}  // namespace pc
