// The PC/AT system control port B at 0x61 and the speaker behind it.
//
// Write: bit 0 gates timer counter 2, bit 1 enables the speaker data line, bits 2-3 are the
// parity/channel check enables (kept, no effect). Read: bits 0-3 as written, bit 4 the DRAM
// refresh toggle (flips every 15 us), bit 5 timer counter 2's output, bits 6-7 no parity or
// channel check error (0).
//
// The speaker's input is bit 1 AND counter 2's output. The port keeps it as a timed stream
// for renderers: every change of its course (a level set by the port, a tone started,
// stopped or restarted, a new count taken at a half-cycle end) goes to every listener with its
// virtual time, and carries what a renderer needs to place each edge of a running tone
// exactly, so nobody polls the port. The edges of a running tone are not reported one by one.
// Only changes that happened are reported: writing the port with the bits it has, or a count
// equal to the running one, reports nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/devices/pit_8254.h"
#include "platform/machine/clock.h"
#include "platform/machine/io_bus.h"
#include "platform/machine/listeners.h"

namespace pc {

// One change of the speaker input. While `oscillating`, counter 2 runs a tone into the open
// speaker: the input is at `segmentHigh` from count `segmentStart` after `origin` and then
// alternates, Pit8254::highCounts(mode, period) high and lowCounts(mode, period) low; each
// edge is at origin + pitCountsToNanos(counts since origin). Otherwise the input is held at
// `level`. `restart`: the tone's phase starts afresh at `time` (its count was loaded or its
// gate rose), also when it has the same period as before.
struct SpeakerChange {
    Nanos time = 0;
    bool level = false;  // the input at `time`
    bool oscillating = false;
    bool restart = false;
    bool gate = false;  // counter 2's gate (port bit 0)
    uint8_t mode = 0;   // counter 2's mode
    uint32_t period = 0;
    Nanos origin = 0;
    int64_t segmentStart = 0;
    bool segmentHigh = true;

    double frequencyHz() const { return oscillating ? static_cast<double>(PIT_HZ) / period : 0.0; }
    // Same course of the input (the time and where the tone has got to aside).
    bool sameCourse(const SpeakerChange& o) const {
        if (oscillating != o.oscillating) return false;
        if (!oscillating) return level == o.level;
        return mode == o.mode && period == o.period && origin == o.origin;
    }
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

    using SpeakerListener = std::function<void(const SpeakerChange&)>;

    SystemPort(Clock& clock, Pit8254& pit);

    // Adds a listener of the speaker stream; it first hears the input as it is now. The id
    // removes it again.
    int addSpeakerListener(SpeakerListener listener);
    void removeSpeakerListener(int id);
    // The speaker input as last reported.
    const SpeakerChange& speaker() const { return speaker_; }
    bool speakerOn() const { return speaker_.oscillating; }
    double speakerFrequency() const { return speaker_.frequencyHz(); }

    // Counter 2 changed its course (the board wires the timer here).
    void channel2Changed() { updateSpeaker(); }

    uint8_t ioRead(uint16_t offset) override;
    void ioWrite(uint16_t offset, uint8_t value) override;

  private:
    SpeakerChange sample();
    void updateSpeaker();

    Clock& clock_;
    Pit8254& pit_;
    uint8_t latch_ = 0;
    SpeakerChange speaker_{};
    ListenerList<const SpeakerChange&> listeners_;
};

}  // namespace pc
