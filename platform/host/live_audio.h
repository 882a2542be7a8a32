// The rendered speaker played live through SDL2's audio, placed on the wall clock.
//
// The machine thread hands in samples by their index (sample n is virtual time n / 48000 s).
// SDL's callback thread plays, for the wall time at which it is called, the samples of the
// virtual time the pacer maps that wall time to, LATENCY earlier: a steady delay that covers
// how far the paced machine may trail the wall clock and the renderer's own look-ahead.
// Samples that are not there (the machine fell behind, or nothing sounds) play as silence;
// samples older than what is due are never played late and none is played twice, so no stale
// sound comes out. When the wall clock and the callback's position part by more than 10 ms
// (the first call, a stall, the mapping moved by the pacer) the position is set anew. The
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
    // Samples from index `first` on (machine thread).
    void push(int64_t first, const int16_t* samples, std::size_t count);
    // The virtual time whose sample the device plays next, as last placed by the callback.
    int64_t playPosition() const { return playPos_.load(std::memory_order_relaxed); }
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
    int64_t playedUpTo_ = -1;  // callback thread: the last sample played from the ring
};

}  // namespace pc::host
