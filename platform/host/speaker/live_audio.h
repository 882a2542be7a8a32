// The rendered speaker played live through SDL2's audio, placed on the wall clock.
//
// The machine thread hands in samples by their index (sample n is virtual time n / 48000 s).
// SDL's callback thread plays, for the wall time at which it is called, the samples of the
// virtual time the pacer maps that wall time to, LATENCY earlier: a steady delay that covers
// how far the paced machine may trail the wall clock and the renderer's own look-ahead.
// Samples that are not there (the machine fell behind, or nothing sounds) play as silence;
// samples older than what is due are never played late and none is played twice, so no stale
// sound comes out. A stretch the renderer skipped (settled silence needs no samples) is
// silence in the ring too: push() clears what it jumps over.
//
// A device's clock is not the wall clock, and its rate need not be 48 kHz: the device is
// opened at the rate it prefers, and even at the rate it was asked for it takes its samples a
// little faster or slower (SDL's disk driver, for one, takes about 51200 a second for 48000).
// So the callback reads the ring at a rate of its own: the device's rate measured against the
// wall clock, corrected gently (over about half a second) towards the due position. The ring
// is resampled to that varying ratio by libsamplerate's band-limited sinc converter, so the
// device plays the same clean sound as the WAV file (interpolating between samples would fold
// the harmonics near 20 kHz back into the audible band). The latency stays steady and the pitch
// right in wall time whatever the device's clock. When the two part by more than 50 ms (the
// first call, a stall) or the pacer announces that it moved the mapping, the position is set
// anew. While nothing sounds the converter is not run at all. The ring between the two threads
// is lock-free: the machine thread never waits for the callback.
//
// While nothing sounds the device rests: SDL's audio thread wakes for every buffer it plays
// (about 94 times a second), silence or not, and pausing the device does not stop it. So the
// device is closed when the machine says nothing needs it (want(false): after a while of
// silence) and opened again when a sound begins (want(true)), on SDL's owner thread, so that
// the machine thread never waits for either. Opening takes a device some milliseconds; the
// sound is kept in the ring meanwhile and plays from its start, that much late (as a sound
// that begins while the machine trails the wall clock). A device's rate is measured once, on
// its first opening (the device stays open until it has been, sound or not), and the measure
// goes on over every later opening. A reopening that fails leaves the device closed until the
// next sound tries again; reopenError() keeps the reason for the program's end.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/pacing.h"

typedef struct SRC_STATE_tag SRC_STATE;

namespace pc::host {

class LiveAudio {
  public:
    static constexpr Nanos LATENCY = 30 * MSEC;
    static constexpr int DEVICE_SAMPLES = 512;    // SDL buffer: 10.7 ms at 48 kHz
    static constexpr std::size_t RING = 1 << 16;  // 1.4 s of samples

    // `rate`: the rate of the samples pushed.
    LiveAudio(const Pacer& pacer, int rate);
    ~LiveAudio();
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator=(const LiveAudio&) = delete;

    // Opens the default audio device (SDL's own driver choice, SDL_AUDIODRIVER included).
    // False with SDL's reason in `error`. The device rests (closes) once its rate is measured
    // unless want(true) came first.
    bool open(std::string& error);
    // The machine's wish (machine thread): true when a sound begins at ring sample `from` (the
    // device opens if it rests, and plays the sound from there however long that takes),
    // false when nothing needs the device any more (it rests).
    void want(bool on, int64_t from = 0);
    // True while the device is closed to rest (or could not be opened again).
    bool resting() const { return resting_.load(std::memory_order_acquire); }
    // How often the device was opened (the first opening included).
    uint64_t opens() const { return opens_.load(std::memory_order_relaxed); }
    // Closes the device for good (machine thread; the destructor does too).
    void close();
    // Why the device could not be opened again after a rest, empty when it always could.
    std::string reopenError() const;
    // The pacer moved its mapping (machine thread): the next callback places the position
    // anew at once rather than when it has drifted too far.
    void rebased() { rebased_.store(true, std::memory_order_release); }
    // Samples from index `first` on (machine thread). Samples between the last ones pushed
    // and `first` are silence.
    void push(int64_t first, const int16_t* samples, std::size_t count);
    // The ring sample the device plays next, as last placed by the callback.
    int64_t playPosition() const { return playPos_.load(std::memory_order_relaxed); }
    // The rate the device was opened at (its nominal rate).
    int deviceNominalRate() const { return deviceFreq_; }
    // The device's own rate: samples it took per wall-clock second (the nominal rate until
    // it has been measured for half a second).
    double deviceRate() const { return deviceRate_.load(std::memory_order_relaxed); }
    // How often the position was set anew.
    uint64_t resyncs() const { return resyncs_.load(std::memory_order_relaxed); }

  private:
    static void callback(void* self, Uint8* stream, int len);
    // Owner thread: opens or closes the device as want() and the first measure need it.
    void reconcile();
    bool openDevice(std::string& error);
    void closeDevice();
    void fill(int16_t* out, int count);
    // Gathers ring samples [from, from + n) into in_ (silence where there are none); true
    // when any is not silence.
    bool gather(int64_t from, std::size_t n, int64_t written);

    const Pacer& pacer_;
    const int rate_;
    int deviceFreq_ = 0;
    SDL_AudioDeviceID device_ = 0;
    SRC_STATE* src_ = nullptr;
    int lookahead_ = 0;  // ring samples the converter needs past its output
    std::array<std::atomic<int16_t>, RING> ring_{};
    std::atomic<int64_t> writtenUpTo_{0};  // samples below this index are in the ring
    std::atomic<int64_t> playPos_{-1};     // next sample to play (callback thread)
    std::atomic<double> deviceRate_;
    std::atomic<uint64_t> resyncs_{0};
    std::atomic<bool> rebased_{false};
    std::atomic<bool> wanted_{false};    // machine thread's wish
    std::atomic<int64_t> wakeFrom_{0};   // where the sound that wanted the device begins
    std::atomic<bool> measured_{false};  // the device's rate has been measured
    std::atomic<bool> resting_{false};
    std::atomic<uint64_t> opens_{0};
    // Owner thread only (and the destructor).
    int measureTimer_ = 0;  // looks again whether the first measure is done
    mutable std::mutex errorMutex_;
    std::string reopenError_;  // errorMutex_
    SDL_AudioSpec spec_{};     // what open() asked for
    // The device's rate measured over the openings before the current one.
    double priorSamples_ = 0, priorSeconds_ = 0;
    // Callback thread only (reset on the owner thread while no device is open).
    bool started_ = false;
    bool measuring_ = false;
    Pacer::WallTime anchor_{};
    uint64_t consumed_ = 0;  // samples handed to the device since anchor_
    double segSamples_ = 0;  // this opening's measure so far: samples taken ...
    double segSeconds_ = 0;  // ... over this long
    double readPos_ = 0;     // ring position (fractional) of the next output sample
    double step_ = 0;        // ring samples per device sample, smoothed (0: not yet set)
    double late_ = 0;        // ring samples the sound now playing began late
    int64_t scanned_ = 0;    // ring samples below this were looked at while resting
    bool running_ = false;   // the converter is in use (else it rests, reset)
    int64_t inPos_ = 0;      // the next ring sample for the converter
    double error_ = 0;       // smoothed distance ahead of the wall clock, in ring samples
    int64_t fedUpTo_ = 0;    // one past the highest ring sample handed to the converter
    int64_t quietFed_ = 0;   // silent samples handed to the converter since the last sound
    std::vector<float> in_, outF_;
};

}  // namespace pc::host
