// Vumo sound library: a queue of tones, pauses, note sequences, slides, trills and pulses
// played on the PC speaker from the timer interrupt, with a selectable time base, repeat
// blocks, flush, hold and cut.
//
// The library is one instance per program: one timer, one speaker, one queue, all in static
// storage shared by the calls and the timer interrupt handler. SndOpen installs the handler
// on interrupt vector 8 and allocates the queue; SndClose gives both back and must be called
// on every way out of the program. Every queueing call returns at once; the handler plays the
// queue tick by tick while the program goes on.
//
// Time base. 0-3 sets how fast channel 0 of the timer runs: 145.652, 72.826, 36.413 or
// 18.207 ticks a second (divisor 0x2000 << tb, 65536 at time base 3). The previous vector-8
// handler is still called 18.2 times a second at every time base, so the BIOS time of day
// stays right. Every duration is counted in ticks of the current time base; SndMs converts
// from milliseconds.
//
// Units (every argument is 16 bits wide): frequencies in Hz, 0 is silence, 1-18 sound at the
// lowest pitch the timer makes (divisor 65535); durations in ticks, 1-32768 play for that
// many ticks, 0 and above 32768 play until the next queueing call, SndTerm or SndFlush;
// passes 1-32767 are counted, 0 and 32768 up repeat without end.
//
// Choices this library makes where the plain rules would lose sound or mislead a caller:
// - A full queue. A queueing call whose entries do not all fit in the free room (the ring of
//   N slots holds at most N - 1 unplayed entries) queues none of them: the call's entries are
//   dropped whole and nothing already queued is written over, so SndLen stays right. The call
//   still wakes an idle handler as every queueing call does, so it ends a sounding entry of
//   duration 0 like any other call. SndTone and SndPause need 4 bytes of room, SndTrill and
//   SndPulse 16, SndString and SndSlide 8 + 4 x n.
// - SndTbase while not installed records the new time base (SndMs follows it and the next
//   SndTbase returns it) and returns the previous one, but leaves the timer alone: under the
//   system's own handler a faster channel 0 would make the BIOS clock run fast. SndOpen sets
//   the time base it is given, as always.
// - SndHold(0) while playback is not held does nothing to the speaker and returns 0: a release
//   without a hold must not switch the speaker on with nothing playing.
// - A queue size below 4 bytes (no whole entry): SndOpen installs nothing and returns
//   SND_ERR_SIZE (2), so that 0 always means installed. Later queueing calls do nothing, as
//   while not installed.
// - A time base above 3 is taken as 3 (the standard 18.2 Hz rate) by SndOpen and SndTbase, so
//   the timer, SndMs and SndTbase's result always agree on one valid time base.
#pragma once

#include <cstdint>

// SndOpen results.
constexpr uint16_t SND_OK = 0;          // installed
constexpr uint16_t SND_INSTALLED = 1;   // already installed, nothing changed
constexpr uint16_t SND_ERR_SIZE = 2;    // queue size below one entry (4 bytes), nothing installed
constexpr uint16_t SND_ERR_MEMORY = 4;  // not enough memory for the queue, nothing installed

// One note of a sequence for SndString: frequency (Hz, 0 for a rest), then duration (ticks).
struct SndNote {
    uint16_t freq;
    uint16_t dur;
};

// --- Installing, time base, hold.

// Installs the library: a queue of `size` bytes rounded down to a multiple of 4 (one entry
// slot each), the timer handler on vector 8 and channel 0 at time base `tb`. Returns SND_OK,
// SND_INSTALLED (nothing changed, not even the time base), SND_ERR_SIZE or SND_ERR_MEMORY
// (vector, timer and state as they were).
uint16_t SndOpen(uint16_t size, uint8_t tb);

// Removes the library: channel 0 back to 65536 (18.2 Hz), vector 8 back to what SndOpen
// found, the queue freed, the speaker off. Does nothing while not installed.
void SndClose();

// Sets time base `tb` and returns the previous one (3 before the first SndOpen and after
// SndClose). Entries already queued keep their tick counts.
uint8_t SndTbase(uint8_t tb);

// Holds playback (`on` non-zero: speaker off, the sounding entry's ticks frozen) or releases
// it (`on` 0: the speaker gate back as it was at the hold). Returns the previous state, 0 or 1.
uint8_t SndHold(uint16_t on);

// --- Queueing sound. Nothing is queued while the library is not installed.

// A tone of `freq` Hz for `dur` ticks.
void SndTone(uint16_t freq, uint16_t dur);
// A silence of `dur` ticks: exactly SndTone(0, dur).
void SndPause(uint16_t dur);
// The `n` notes from `notes`, in order, played `passes` times. The array is copied: the caller
// may change or free it when the call returns. n = 0 queues nothing.
void SndString(const SndNote* notes, uint16_t n, uint16_t passes);
// `n` one-tick steps from `start` Hz, `step` Hz apart (16-bit wrap-around: a step landing on
// 0 is a silent tick), played `passes` times. n = 0 queues nothing.
void SndSlide(uint16_t start, int16_t step, uint16_t n, uint16_t passes);
// `freq1` for `dur1` ticks, then `freq2` for `dur2` ticks, played `passes` times.
void SndTrill(uint16_t freq1, uint16_t freq2, uint16_t dur1, uint16_t dur2, uint16_t passes);
// `freq` for `onDur` ticks, then silence for `offDur` ticks, played `passes` times: exactly
// SndTrill(freq, 0, onDur, offDur, passes).
void SndPulse(uint16_t freq, uint16_t onDur, uint16_t offDur, uint16_t passes);

// --- Controlling and measuring.

// Drops everything queued; at the next tick the speaker goes off.
void SndFlush();
// Cuts the current sound, or the whole of the repeated effect playing, and goes on with what
// follows it at the next tick.
void SndTerm();
// Bytes queued, 4 per entry (all of a repeat block's entries count until the last entry of its
// last pass starts). 0 while not installed.
uint16_t SndLen();
// Milliseconds to the nearest number of ticks of the current time base, at least 1 for any
// non-zero `ms`, computed in exact integer arithmetic.
uint16_t SndMs(uint16_t ms);
