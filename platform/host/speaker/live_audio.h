// The rendered speaker played live through SDL2's audio, placed on the wall clock.
//
// The machine thread hands in samples by their index (sample n is virtual time n / 48000 s).
// SDL's callback thread plays, for the wall time at which it is called, the samples of the
// virtual time the pacer maps that wall time to, LATENCY earlier: a steady delay that covers
// how far the paced machine may trail the wall clock and the renderer's own look-ahead.
// Samples that are not there (the machine fell behind, or nothing sounds) play as silence;
// samples older than what is due are never played late and none is played twice, so no stale
// sound comes out.
//
// A device's clock is not the wall clock: it takes its samples a little faster or slower
// (SDL's disk driver, for one, takes 51200 a second for 48000). So the callback reads the ring
// at a rate of its own: the device's rate measured against the wall clock, corrected gently
// (over about half a second) towards the due position, with linear interpolation between samples.
// The latency stays steady and the pitch right in wall time whatever the device's clock. When the
// two part by more than 50 ms (the first call, a stall) or the pacer announces that it moved
// the mapping, the position is set anew. The
// ring between the two threads is lock-free: the machine thread never waits for the callback.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/machine/pacing.h"

namespace pc::host {

class LiveAudio {
  public:
    static constexpr Nanos LATENCY = 30 * MSEC;
    static constexpr int DEVICE_SAMPLES = 512;    // SDL buffer: 10.7 ms
    static constexpr std::size_t RING = 1 << 16;  // 1.4 s of samples

    LiveAudio(const Pacer& pacer, int rate);
    ~LiveAudio();
    LiveAudio(const LiveAudio&) = delete;
    LiveAudio& operator=(const LiveAudio&) = delete;

    // Opens the default audio device (SDL's own driver choice, SDL_AUDIODRIVER included).
    // False with SDL's reason in `error`.
    bool open(std::string& error);
    // The pacer moved its mapping (machine thread): the next callback places the position
    // anew at once rather than when it has drifted too far.
    void rebased() { rebased_.store(true, std::memory_order_release); }
    // Samples from index `first` on (machine thread).
    void push(int64_t first, const int16_t* samples, std::size_t count);
    // The sample the device plays next, as last placed by the callback.
    int64_t playPosition() const { return playPos_.load(std::memory_order_relaxed); }
    // The device's own rate: samples it took per wall-clock second (the nominal rate until
    // it has been measured for half a second).
    double deviceRate() const { return deviceRate_.load(std::memory_order_relaxed); }
    // How often the position was set anew.
    uint64_t resyncs() const { return resyncs_.load(std::memory_order_relaxed); }
    // Samples the callback played as silence because nothing was rendered for them.
    uint64_t missedSamples() const { return missed_.load(std::memory_order_relaxed); }

  private:
    static void callback(void* self, Uint8* stream, int len);
    void fill(int16_t* out, int count);

    const Pacer& pacer_;
    const int rate_;
    SDL_AudioDeviceID device_ = 0;
    std::array<std::atomic<int16_t>, RING> ring_{};
    std::atomic<int64_t> writtenUpTo_{0};  // samples below this index are in the ring
    std::atomic<int64_t> playPos_{-1};     // next sample to play (callback thread)
    std::atomic<uint64_t> missed_{0};
    std::atomic<double> deviceRate_;
    std::atomic<uint64_t> resyncs_{0};
    std::atomic<bool> rebased_{false};
    // Callback thread only.
    bool started_ = false;
    bool measuring_ = false;
    bool measured_ = false;
    Pacer::WallTime anchor_{};
    uint64_t consumed_ = 0;    // samples handed to the device since anchor_
    double readPos_ = 0;       // ring position (fractional) of the next output sample
    double error_ = 0;         // smoothed distance ahead of the wall clock, in samples
    int64_t playedUpTo_ = -1;  // the highest ring sample played
};

}  // namespace pc::host
