/*
 * Turns rendered sound files into samples between -1 and 1 and measures them. Both readers load
 * the whole file first; the WAV reader also checks the header and reports a failure in the
 * returned struct instead of throwing. The two frequency measurements share one windowed power
 * spectrum: one pads it heavily to locate a peak finely, the other leaves it unpadded so that
 * distances can be counted in bins of the window. Step detection works on the samples directly and
 * supplies the limits between which a caller can measure. No state is kept between calls.
 */
#include "tests/sound/wav_analysis.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace pc::test {

namespace {

uint32_t get32(const unsigned char* p) {
    // The bytes are promoted to int, so the top one is cast first: shifted by 24 as an int, a
    // value of 128 or more would not fit.
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t get16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

std::vector<unsigned char> slurpBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, which readWav then reports as a file of
    // 0 bytes.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// |X(k)|^2 of the windowed segment, zero-padded to `n` points.
std::vector<double> powerSpectrum(const std::vector<double>& x, std::size_t from, std::size_t to,
                                  std::size_t n) {
    // `n` must be at least the segment's length, or the copy below runs past the buffer, and the
    // segment needs two samples or more because the window divides by len - 1.
    const std::size_t len = to - from;
    double* in = fftw_alloc_real(n);
    fftw_complex* out = fftw_alloc_complex(n / 2 + 1);
    // FFTW_ESTIMATE plans without running trial transforms. The sizes are used once, so a measured
    // plan would not pay off.
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), in, out, FFTW_ESTIMATE);
    for (std::size_t i = 0; i < n; ++i) in[i] = 0;
    for (std::size_t i = 0; i < len; ++i) {
        // 4-term Blackman-Harris: side lobes 92 dB down.
        const double t =
            2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(len - 1);
        const double w =
            0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        in[i] = x[from + i] * w;
    }
    fftw_execute(plan);
    std::vector<double> p(n / 2 + 1);
    // The powers are not normalised. Callers only compare them or take ratios, where the scale
    // cancels out.
    for (std::size_t k = 0; k < p.size(); ++k) p[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return p;
}

}  // namespace

Wav readWav(const std::string& path) {
    Wav w;
    const auto b = slurpBytes(path);
    // Only the plain 44-byte header is accepted, with the data chunk at offset 36; a file with
    // further chunks before the data is refused.
    if (b.size() < 44 || std::memcmp(b.data(), "RIFF", 4) ||
        std::memcmp(b.data() + 8, "WAVEfmt ", 8) || std::memcmp(b.data() + 36, "data", 4)) {
        w.problem = "not a WAV file of " + std::to_string(b.size()) + " bytes";
        return w;
    }
    if (get16(&b[20]) != 1 || get16(&b[22]) != 1 || get16(&b[34]) != 16) {
        w.problem = "not 16-bit mono PCM";
        return w;
    }
    const uint32_t data = get32(&b[40]);
    // For 100 samples the data size is 200, the RIFF size 236 and the file 244 bytes long. A
    // header whose sizes were not filled in at the end fails here.
    if (get32(&b[4]) != data + 36 || data != b.size() - 44) {
        w.problem = "sizes " + std::to_string(get32(&b[4])) + "/" + std::to_string(data) +
                    " for a file of " + std::to_string(b.size()) + " bytes";
        return w;
    }
    w.rate = static_cast<int>(get32(&b[24]));
    for (std::size_t i = 44; i + 1 < b.size(); i += 2)
        w.samples.push_back(static_cast<int16_t>(get16(&b[i])) / 32768.0);
    w.ok = true;
    return w;
}

std::vector<double> readRaw16(const std::string& path) {
    const auto b = slurpBytes(path);
    std::vector<double> s;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        int16_t v;
        // Copied in the host's byte order and without regard to alignment, unlike get16, which
        // always reads little-endian.
        std::memcpy(&v, &b[i], 2);
        s.push_back(v / 32768.0);
    }
    return s;
}

double peakFrequency(const std::vector<double>& x, int rate, std::size_t from, std::size_t to,
                     double lo, double hi) {
    // The smallest power of two that is at least 16 times the segment: 2000 samples need 32000
    // points and get 32768.
    std::size_t n = 1;
    while (n < (to - from) * 16) n <<= 1;
    const auto p = powerSpectrum(x, from, to, n);
    const double binHz = static_cast<double>(rate) / static_cast<double>(n);
    // The search leaves out the first and last bins, so that the peak has a neighbour on either
    // side for the parabola.
    std::size_t best = 1;
    for (std::size_t k = 1; k + 1 < p.size(); ++k) {
        const double f = k * binHz;
        if (f >= lo && f <= hi && p[k] > p[best]) best = k;
    }
    // Parabola through the log powers of the peak and its neighbours.
    const double a = std::log(p[best - 1]), b = std::log(p[best]), c = std::log(p[best + 1]);
    // The offset of the parabola's vertex from the middle bin, towards the higher neighbour. Logs
    // of 1, 3 and 2 give 0.5 * -1 / -3, a sixth of a bin upwards.
    const double shift = 0.5 * (a - c) / (a - 2 * b + c);
    return (static_cast<double>(best) + shift) * binHz;
}

double offHarmonicDb(const std::vector<double>& x, int rate, std::size_t from, std::size_t to,
                     double f0) {
    const std::size_t n = to - from;
    const auto p = powerSpectrum(x, from, to, n);
    const double binHz = static_cast<double>(rate) / static_cast<double>(n);
    // At 48000 Hz and 28800 samples a bin is 1.67 Hz wide, so anything within 10 Hz of a harmonic
    // belongs to it.
    const double lobe = 6 * binHz;  // the window's main lobe is 4 bins either side
    double fundamental = 0, off = 0;
    for (std::size_t k = 0; k < p.size(); ++k) {
        const double f = k * binHz;
        if (f < 50) continue;
        // The nearest harmonic's number. With f0 = 440, a bin at 1325 Hz is 5 Hz from the third
        // and counts in neither sum, while one at 1400 Hz is 80 Hz away and counts as off.
        const double h = std::round(f / f0);
        const bool atHarmonic = h >= 1 && std::abs(f - h * f0) <= lobe;
        if (atHarmonic && h == 1) fundamental += p[k];
        if (!atHarmonic) off += p[k];
    }
    return 10 * std::log10(off / fundamental);
}

Span stepSpan(const std::vector<double>& x, double threshold, std::size_t from) {
    Span s;
    // Starts at 1 at the earliest because each sample is compared with the one before. Without a
    // step, `found` stays false and both positions stay 0.
    for (std::size_t i = std::max<std::size_t>(from, 1); i < x.size(); ++i) {
        if (std::abs(x[i] - x[i - 1]) > threshold) {
            if (!s.found) s.first = i;
            s.last = i;
            s.found = true;
        }
    }
    return s;
}

}  // namespace pc::test
