// The speaker card: the board's speaker (port 0x61 AND timer counter 2) heard on the host.
//
// Keys:
//   speaker = auto | audio | wav:FILE | none
//                                       where the rendered sound goes: live through SDL2's
//                                       audio, a 48 kHz 16-bit mono WAV file, or nowhere.
//                                       auto (the default): audio for a program that sounds
//                                       the speaker in real time, otherwise none.
//   speaker.log = FILE                  a tone log (tone_log.h); default none
//   speaker.filter = flat | small       small: a small speaker's band (300 Hz - 5 kHz)
//
// Without an audio device the program goes on silently after one warning, given before the
// program starts. A WAV file or log that cannot be created stops the program (status 2).
#pragma once

#include <memory>
#include <string>

#include "platform/host/card.h"
#include "platform/host/speaker/render.h"

namespace pc::host {

struct SpeakerSettings {
    enum class Output { Default, Audio, Wav, None };
    Output output = Output::Default;
    std::string wavPath;
    std::string logPath;
    SpeakerRenderer::Filter filter = SpeakerRenderer::Filter::Flat;
};

extern const CardKind speakerCardKind;

class LiveAudio;

// The speaker's host side while the machine runs.
class SpeakerHost : public CardHost {
  public:
    // How often the sound is rendered while it is not settled silence (and live audio keeps the
    // pacer's quantum short).
    static constexpr Nanos RENDER_INTERVAL = 5 * MSEC;

    // The live output, null when there is none (not configured, or no audio device).
    virtual const LiveAudio* liveAudio() const = 0;
    // Samples rendered so far.
    virtual int64_t samplesRendered() const = 0;
};

}  // namespace pc::host
