// Reading rendered WAV files and measuring them: the frequency of a tone, the energy that is
// not at its harmonics, and where the sound starts and stops. The spectra come from FFTW.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc::test {

struct Wav {
    int rate = 0;
    std::vector<double> samples;  // -1 ... 1
    bool ok = false;              // a 16-bit mono PCM file whose sizes agree with its length
    std::string problem;
};
Wav readWav(const std::string& path);
// Raw 16-bit signed native-endian mono samples (SDL's disk audio file).
std::vector<double> readRaw16(const std::string& path);

// The strongest frequency between lo and hi Hz in samples [from, to) (Blackman-Harris window,
// zero-padded 16 times, peak interpolated).
double peakFrequency(const std::vector<double>& x, int rate, std::size_t from, std::size_t to,
                     double lo, double hi);
// Energy away from the harmonics of f0 (and above 50 Hz) against the energy of the
// fundamental, in dB, over samples [from, to).
double offHarmonicDb(const std::vector<double>& x, int rate, std::size_t from, std::size_t to,
                     double f0);
// The first and the last sample at which the signal steps by more than `threshold`.
struct Span {
    std::size_t first = 0, last = 0;
    bool found = false;
};
Span stepSpan(const std::vector<double>& x, double threshold, std::size_t from = 0);

}  // namespace pc::test
