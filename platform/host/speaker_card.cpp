#include "platform/host/speaker_card.h"

#include <optional>

#include "platform/host/speaker/live_audio.h"
#include "platform/host/speaker/tone_log.h"
#include "platform/host/speaker/wav_file.h"

namespace pc::host {

namespace {

// How long live audio keeps the machine prompt after the sound settled.
constexpr Nanos PROMPT_HOLD = 2 * SEC;
// How often a headless WAV file's sound is rendered while nothing changes.
constexpr Nanos HEADLESS_RENDER_INTERVAL = 100 * MSEC;

constexpr std::string_view SPEAKER_HELP =
    "The speaker's sound is rendered band-limited at 48 kHz; live audio plays it 30 ms behind\n"
    "the machine. Without an audio device the program goes on silently after a warning.\n";

class Speaker final : public SpeakerHost {
  public:
    Speaker(Machine& m, const SpeakerSettings& s)
        : m_(m),
          renderer_([this](int64_t first, const int16_t* samples,
                           std::size_t count) { deliver(first, samples, count); },
                    s.filter) {}
    ~Speaker() override { close(nullptr); }

    bool openWav(const std::string& path, std::string& error) {
        if (!wav_.open(path, SpeakerRenderer::RATE, error)) return false;
        return true;
    }
    bool openLog(const std::string& path, std::string& error) {
        log_.emplace();
        if (!log_->open(path, error)) return false;
        log_->watchClock(&m_.clock());
        return true;
    }
    bool openAudio(std::string& error) {
        live_ = std::make_unique<LiveAudio>(m_.pacer(), SpeakerRenderer::RATE);
        if (live_->open(error)) {
            rebaseListener_ =
                m_.pacer().addRebaseListener([this](const Pacer::Rebase&) { live_->rebased(); });
            return true;
        }
        live_.reset();
        return false;
    }
    void start() {
        listener_ =
            m_.systemPort().addSpeakerListener([this](const SpeakerChange& c) { onChange(c); });
    }

    const LiveAudio* liveAudio() const override { return live_.get(); }
    bool closeFailed() const override { return failed_; }
    int64_t samplesRendered() const override { return renderer_.nextSample(); }

    void close(std::FILE* report) override {
        if (closed_) return;
        closed_ = true;
        m_.clock().cancel(tick_);
        if (listener_) m_.systemPort().removeSpeakerListener(listener_);
        listener_ = 0;
        if (rendering()) renderer_.finish(m_.now());
        if (wav_.isOpen() && !wav_.close()) {
            failed_ = true;
            if (report) {
                std::fprintf(report, "speaker: the WAV file is incomplete: %s\n",
                             wav_.error().c_str());
            }
        }
        m_.clock().cancel(settle_);
        if (log_) log_->close(m_.now());
        if (rebaseListener_) m_.pacer().removeRebaseListener(rebaseListener_);
        rebaseListener_ = 0;
        prompt(false);
        if (live_) live_->close();
        if (live_ && report) {
            const std::string why = live_->reopenError();
            if (!why.empty()) {
                std::fprintf(report,
                             "speaker: the audio device could not be opened again after a "
                             "rest (%s); some sound was not played\n",
                             why.c_str());
            }
        }
        live_.reset();
    }

  private:
    void onChange(const SpeakerChange& c) {
        if (log_) {
            log_->change(c);
            settleLog();
        }
        if (!rendering()) return;
        pump();  // everything before the change, with the old course
        renderer_.change(c);
        arm();
    }
    // The WAV file takes every sample until it is full; live audio needs none for silence.
    bool wavTakes() const { return wav_.isOpen() && !wav_.full(); }
    bool rendering() const { return wavTakes() || live_; }

    void pump() {
        if (!wavTakes() && !renderer_.busy()) {
            renderer_.skip(m_.now());  // silence needs no samples
            return;
        }
        renderer_.render(m_.now());
        if (m_.pacer().active()) wav_.flush();
    }
    void deliver(int64_t first, const int16_t* samples, std::size_t count) {
        if (wavTakes()) wav_.write(samples, count);
        if (live_) live_->push(first, samples, count);
    }
    // While the sound is not settled, render it every RENDER_INTERVAL even when nothing
    // changes, so that live audio never waits for the next change and a real-time WAV file is
    // on disk within that. Headless (a WAV file only) nothing waits for the samples: a long
    // tone is rendered every HEADLESS_RENDER_INTERVAL, so that its samples still reach the
    // file as it goes. Quiet: it changes nothing the program can see.
    void arm() {
        const bool sounding = renderer_.busy();
        if (sounding) soundSeen_ = m_.now();
        prompt(sounding || m_.now() - soundSeen_ < PROMPT_HOLD);
        if (m_.clock().pending(tick_) || !(sounding || promptHeld_)) return;
        const Nanos interval =
            live_ || m_.pacer().active() ? RENDER_INTERVAL : HEADLESS_RENDER_INTERVAL;
        const Nanos at = m_.now() + (sounding ? interval : PROMPT_HOLD - (m_.now() - soundSeen_));
        tick_ = m_.clock().scheduleQuiet(at, [this] {
            tick_ = EventId{};
            pump();
            arm();
        });
    }
    // Live audio plays the machine's output LATENCY behind the wall clock: while it sounds
    // (and for PROMPT_HOLD after, so a tune's next note after a rest starts on time) the
    // machine must not trail the wall clock by a long pacing quantum, and the audio device
    // plays. After that the device rests until the next sound begins.
    void prompt(bool on) {
        on = on && live_;
        if (on == promptHeld_) return;
        promptHeld_ = on;
        m_.pacer().keepPrompt(on);
        live_->want(on, renderer_.nextSample());
    }

    // A stopped tone's line is written once it can no longer go on, not at the next change,
    // which may come much later. Quiet: nothing the program sees.
    void settleLog() {
        m_.clock().cancel(settle_);
        settle_ = EventId{};
        const Nanos at = log_->settlesAt();
        if (at == NEVER) return;
        settle_ = m_.clock().scheduleQuiet(at, [this] {
            settle_ = EventId{};
            log_->settle(m_.now());
        });
    }

    Machine& m_;
    SpeakerRenderer renderer_;
    WavFile wav_;
    std::optional<ToneLog> log_;
    std::unique_ptr<LiveAudio> live_;
    int listener_ = 0;
    Nanos soundSeen_ = -PROMPT_HOLD;  // the last time the renderer was busy
    bool promptHeld_ = false;
    Pacer::ListenerId rebaseListener_ = 0;
    EventId tick_;
    EventId settle_;
    bool closed_ = false;
    bool failed_ = false;
};

void addSpeakerKeys(std::vector<ConfigKey>& keys) {
    keys.push_back(ConfigKey{
        "speaker",
        "auto | audio | wav:FILE | none",
        "auto",
        "where the speaker's sound goes: live audio, a WAV file, nowhere; auto: audio in real "
        "time for a program that sounds",
        [](MachineConfig& c, std::string_view v) -> std::string {
            SpeakerSettings& s = c.part<SpeakerSettings>();
            if (v == "auto") {
                s.output = SpeakerSettings::Output::Default;
            } else if (v == "audio") {
                s.output = SpeakerSettings::Output::Audio;
            } else if (v == "none") {
                s.output = SpeakerSettings::Output::None;
            } else if (startsWith(v, "wav:") && v.size() > 4) {
                s.output = SpeakerSettings::Output::Wav;
                s.wavPath = std::string(v.substr(4));
            } else {
                return "expected auto, audio, wav:FILE or none";
            }
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "speaker.log",
        "FILE | none",
        "none",
        "a line per tone sounded: START_MS DURATION_MS FREQUENCY_HZ (virtual time)",
        [](MachineConfig& c, std::string_view v) -> std::string {
            if (v.empty()) return "expected a file name or none";
            c.part<SpeakerSettings>().logPath = v == "none" ? std::string() : std::string(v);
            return {};
        },
    });
    keys.push_back(ConfigKey{
        "speaker.filter",
        "flat | small",
        "flat",
        "small: the band of a small PC speaker (300 Hz to 5 kHz)",
        [](MachineConfig& c, std::string_view v) -> std::string {
            auto& f = c.part<SpeakerSettings>().filter;
            if (v == "flat") {
                f = SpeakerRenderer::Filter::Flat;
            } else if (v == "small") {
                f = SpeakerRenderer::Filter::SmallSpeaker;
            } else {
                return "expected flat or small";
            }
            return {};
        },
    });
}

// The WAV file and the tone log can be created (nothing is made yet).
std::string checkSpeakerFiles(const MachineConfig& config) {
    const SpeakerSettings& s = config.part<SpeakerSettings>();
    if (s.output == SpeakerSettings::Output::Wav) {
        if (auto why = checkWritable("speaker", s.wavPath); !why.empty()) return why;
    }
    if (!s.logPath.empty()) return checkWritable("speaker.log", s.logPath);
    return {};
}

std::unique_ptr<CardHost> setupSpeaker(const CardSetup& setup) {
    const SpeakerSettings& s = setup.config.part<SpeakerSettings>();
    SpeakerSettings::Output output = s.output;
    if (output == SpeakerSettings::Output::Default) {
        output = setup.config.realtime && setup.program.sound ? SpeakerSettings::Output::Audio
                                                              : SpeakerSettings::Output::None;
    }
    if (output == SpeakerSettings::Output::Audio && !setup.config.realtime) {
        // Headless time runs as fast as the host computes: there is no wall clock to play it
        // on. Said once, like a missing audio device; the WAV file is the way to hear it.
        setup.say(
            "speaker: live audio needs clock = realtime; with clock = headless the "
            "program goes on without sound (speaker = wav:FILE renders it)");
        output = SpeakerSettings::Output::None;
    }
    if (output == SpeakerSettings::Output::None && s.logPath.empty()) return nullptr;
    auto host = std::make_unique<Speaker>(setup.machine, s);
    std::string error;
    if (output == SpeakerSettings::Output::Wav && !host->openWav(s.wavPath, error)) {
        throw SetupError("speaker: cannot write " + quoted(s.wavPath) + ": " + error);
    }
    if (!s.logPath.empty() && !host->openLog(s.logPath, error)) {
        throw SetupError("speaker.log: cannot write " + quoted(s.logPath) + ": " + error);
    }
    if (output == SpeakerSettings::Output::Audio && !host->openAudio(error)) {
        setup.say("speaker: no audio device (" + error +
                  "); the program goes on without sound (--set speaker=wav:FILE writes it "
                  "to a WAV file)");
    }
    host->start();
    return host;
}

}  // namespace

// A replay sounds nowhere and writes no file unless its own settings ask for it.
void speakerForReplay(MachineConfig& config) {
    SpeakerSettings& s = config.part<SpeakerSettings>();
    s.output = SpeakerSettings::Output::None;
    s.wavPath.clear();
    s.logPath.clear();
}

const CardKind speakerCardKind{
    .addKeys = addSpeakerKeys,
    .helpNotes = SPEAKER_HELP,
    .checkHost = checkSpeakerFiles,
    .setup = setupSpeaker,
    .forReplay = speakerForReplay,
};

}  // namespace pc::host
