#include "platform/host/speaker/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "platform/devices/pit_8254.h"

namespace pc::host {

namespace {

constexpr int PHASES = 512;  // table rows per sample
// A step at time pos + f (0 <= f < 1 samples) changes samples pos - KERNEL_HALF + 1 to
// pos + KERNEL_HALF + 1: TAPS differences, stored STRIDE apart so a row starts aligned.
constexpr int TAPS = 2 * SpeakerRenderer::KERNEL_HALF + 1;
constexpr int STRIDE = 68;
// A row: the differences at one phase, then how they change up to the next phase.
constexpr int ROW = 2 * STRIDE;
constexpr double CUTOFF_HZ = 22000;
constexpr double KAISER_BETA = 8.0;
constexpr double DC_CORNER_HZ = 10;
constexpr double SMALL_LOW_HZ = 300;
constexpr double SMALL_HIGH_HZ = 5000;
// Quiet enough to count as settled silence (of full scale).
constexpr double SETTLED = 1e-5;
// Filter state below this is set to zero, so that settled silence costs no arithmetic (and
// never decays into the slow subnormal numbers).
constexpr double NEGLIGIBLE = 1e-12;
// The room for differences ahead of emitted_: a block and one step's row.
constexpr std::size_t WINDOW = SpeakerRenderer::BLOCK + STRIDE;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

// Rows 0 to PHASES - 1; row p is the step at f = p / PHASES.
const std::vector<float>& stepTable() {
    static const std::vector<float> table = [] {
        constexpr int K = SpeakerRenderer::KERNEL_HALF;
        constexpr int FINE = 2 * K * PHASES + 1;  // the step at x = i / PHASES - K samples
        std::vector<double> impulse(FINE), step(FINE);
        const double fc = CUTOFF_HZ / SpeakerRenderer::RATE;
        for (int i = 0; i < FINE; ++i) {
            const double x = static_cast<double>(i) / PHASES - K;
            const double sinc =
                x == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
            const double r = x / K;
            const double w =
                besselI0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(KAISER_BETA);
            impulse[i] = sinc * w;
        }
        // Integrate (trapezoids) into a step and scale it to end at exactly 1.
        for (int i = 1; i < FINE; ++i) step[i] = step[i - 1] + (impulse[i - 1] + impulse[i]) / 2;
        const double total = step[FINE - 1];
        auto at = [&](int i) { return i <= 0 ? 0.0 : i >= FINE - 1 ? 1.0 : step[i] / total; };
        // The difference at tap j (sample pos + j - K + 1) of a step at phase p: the step's
        // value there less its value one sample earlier.
        auto diff = [&](int p, int j) {
            const int i = (j + 1) * PHASES - p;  // x = (j - K + 1) - p / PHASES
            return at(i) - at(i - PHASES);
        };
        std::vector<float> rows(static_cast<std::size_t>(PHASES) * ROW, 0.0f);
        for (int p = 0; p < PHASES; ++p) {
            float* row = rows.data() + static_cast<std::size_t>(p) * ROW;
            for (int j = 0; j < TAPS; ++j) {
                const double d = diff(p, j);
                row[j] = static_cast<float>(d);
                row[STRIDE + j] = static_cast<float>(diff(p + 1, j) - d);
            }
        }
        return rows;
    }();
    return table;
}

// Second-order Butterworth sections (the bilinear transform's cookbook form).
void lowPass(double hz, double& b0, double& b1, double& b2, double& a1, double& a2) {
    const double w = 2 * std::numbers::pi * hz / SpeakerRenderer::RATE;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double c = std::cos(w), a0 = 1 + alpha;
    b0 = (1 - c) / 2 / a0;
    b1 = (1 - c) / a0;
    b2 = b0;
    a1 = -2 * c / a0;
    a2 = (1 - alpha) / a0;
}
void highPass(double hz, double& b0, double& b1, double& b2, double& a1, double& a2) {
    const double w = 2 * std::numbers::pi * hz / SpeakerRenderer::RATE;
    const double alpha = std::sin(w) / std::numbers::sqrt2;
    const double c = std::cos(w), a0 = 1 + alpha;
    b0 = (1 + c) / 2 / a0;
    b1 = -(1 + c) / a0;
    b2 = b0;
    a1 = -2 * c / a0;
    a2 = (1 - alpha) / a0;
}

// The DC blocker y[i] = x[i] - x[i-1] + a y[i-1], fed the differences d[i] = x[i] - x[i-1]
// directly, four samples a round: one multiply-add on the chain from each round's last output
// to the next, the rest independent. `prev` is the output before d[0]. Each round's outputs go
// to put(i, y, count): four, and the last few (count < 4) one by one. Returns the last output.
template <class Put>
inline double dcBlock(const float* d, std::size_t n, double prev, Put&& put) {
    constexpr double a = 1 - 2 * std::numbers::pi * DC_CORNER_HZ / SpeakerRenderer::RATE;
    constexpr double a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const double d0 = d[i], s1 = a * d0 + d[i + 1];
        const double s2 = a * s1 + d[i + 2], s3 = a * s2 + d[i + 3];
        const double y[4] = {a * prev + d0, a2 * prev + s1, a3 * prev + s2, a4 * prev + s3};
        put(i, y, std::size_t{4});
        prev = y[3];
    }
    if (i < n) {
        double y[4] = {};
        for (std::size_t k = 0; i + k < n; ++k) prev = y[k] = a * prev + d[i + k];
        put(i, y, n - i);
    }
    return prev;
}

// Full scale (-1 ... 1, clamped) to 16-bit PCM, to the nearest step: `count` samples, four
// (count 4) at a time where the processor can (x86-64 always has SSE2).
inline void pcmOf(const double* y, int16_t* pcm, std::size_t count) {
#if defined(__SSE2__)
    if (count == 4) {
        const __m128d lo = _mm_set1_pd(-1.0), hi = _mm_set1_pd(1.0), scale = _mm_set1_pd(32767);
        const __m128d a = _mm_mul_pd(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(y), lo), hi), scale);
        const __m128d b = _mm_mul_pd(_mm_min_pd(_mm_max_pd(_mm_loadu_pd(y + 2), lo), hi), scale);
        const __m128i ab = _mm_unpacklo_epi64(_mm_cvtpd_epi32(a), _mm_cvtpd_epi32(b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(pcm), _mm_packs_epi32(ab, ab));
        return;
    }
#endif
    for (std::size_t i = 0; i < count; ++i)
        pcm[i] = static_cast<int16_t>(std::lrint(std::clamp(y[i], -1.0, 1.0) * 32767));
}

void toPcm(const double* y, int16_t* pcm, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) pcmOf(y + i, pcm + i, 4);
    pcmOf(y + i, pcm + i, n - i);
}

}  // namespace

double dcBlockToPcmPlain(const float* d, int16_t* pcm, std::size_t n, double prev) {
    return dcBlock(d, n, prev, [pcm](std::size_t i, const double* y, std::size_t count) {
        pcmOf(y, pcm + i, count);
    });
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace {
// Rows to columns and back: x0..x3 hold four values each.
__attribute__((target("avx2"))) inline void transpose4(__m256d& x0, __m256d& x1, __m256d& x2,
                                                       __m256d& x3) {
    const __m256d t0 = _mm256_unpacklo_pd(x0, x1), t1 = _mm256_unpackhi_pd(x0, x1);
    const __m256d t2 = _mm256_unpacklo_pd(x2, x3), t3 = _mm256_unpackhi_pd(x2, x3);
    x0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    x1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    x2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    x3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four outputs to PCM as pcmOf() does: clamped, scaled, to the nearest step.
__attribute__((target("avx2"))) inline __m128i pcm4(__m256d y) {
    const __m256d lo = _mm256_set1_pd(-1.0), hi = _mm256_set1_pd(1.0),
                  scale = _mm256_set1_pd(32767);
    return _mm256_cvtpd_epi32(_mm256_mul_pd(_mm256_min_pd(_mm256_max_pd(y, lo), hi), scale));
}

// dcBlockToPcmPlain() with AVX2, sixteen samples (four rounds) at a time, the same operations
// on the same values, so the same samples to the bit: the four rounds' independent parts side
// by side (round k in lane k), then each round's outputs from the output before it (the chain
// from round to round stays one multiply-add, in scalar).
__attribute__((target("avx2"))) double dcBlockToPcmAvx2(const float* d, int16_t* pcm, std::size_t n,
                                                        double prev) {
    constexpr double a = 1 - 2 * std::numbers::pi * DC_CORNER_HZ / SpeakerRenderer::RATE;
    constexpr double a2 = a * a, a3 = a2 * a, a4 = a3 * a;
    const __m256d va = _mm256_set1_pd(a), powers = _mm256_setr_pd(a, a2, a3, a4);
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m256d r0 = _mm256_cvtps_pd(_mm_loadu_ps(d + i));  // round 0: d0 d1 d2 d3
        __m256d r1 = _mm256_cvtps_pd(_mm_loadu_ps(d + i + 4));
        __m256d r2 = _mm256_cvtps_pd(_mm_loadu_ps(d + i + 8));
        __m256d r3 = _mm256_cvtps_pd(_mm_loadu_ps(d + i + 12));
        transpose4(r0, r1, r2, r3);  // r0: every round's d0, r1: d1, ...
        // s1 = a d0 + d1, s2 = a s1 + d2, s3 = a s2 + d3 for the four rounds at once.
        const __m256d s1 = _mm256_add_pd(_mm256_mul_pd(va, r0), r1);
        const __m256d s2 = _mm256_add_pd(_mm256_mul_pd(va, s1), r2);
        const __m256d s3 = _mm256_add_pd(_mm256_mul_pd(va, s2), r3);
        alignas(32) double last[4];
        _mm256_store_pd(last, s3);
        __m256d k0 = r0, k1 = s1, k2 = s2, k3 = s3;
        transpose4(k0, k1, k2, k3);  // k0: round 0's d0 s1 s2 s3, ...
        // y = (a, a2, a3, a4) prev + (d0, s1, s2, s3); the next round's prev is y[3].
        const double p1 = a4 * prev + last[0];
        const double p2 = a4 * p1 + last[1];
        const double p3 = a4 * p2 + last[2];
        const __m256d y0 = _mm256_add_pd(_mm256_mul_pd(powers, _mm256_set1_pd(prev)), k0);
        const __m256d y1 = _mm256_add_pd(_mm256_mul_pd(powers, _mm256_set1_pd(p1)), k1);
        const __m256d y2 = _mm256_add_pd(_mm256_mul_pd(powers, _mm256_set1_pd(p2)), k2);
        const __m256d y3 = _mm256_add_pd(_mm256_mul_pd(powers, _mm256_set1_pd(p3)), k3);
        prev = a4 * p3 + last[3];
        const __m128i q01 = _mm_packs_epi32(pcm4(y0), pcm4(y1));
        const __m128i q23 = _mm_packs_epi32(pcm4(y2), pcm4(y3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + i), q01);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pcm + i + 8), q23);
    }
    return dcBlockToPcmPlain(d + i, pcm + i, n - i, prev);
}
}  // namespace
#endif

double dcBlockToPcm(const float* d, int16_t* pcm, std::size_t n, double prev) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) return dcBlockToPcmAvx2(d, pcm, n, prev);
#endif
    return dcBlockToPcmPlain(d, pcm, n, prev);
}

namespace {

// A step's row added to the differences it reaches: all STRIDE entries (the row's padding is
// zero), one run the compiler vectorizes; with AVX2 where the processor has it (the same
// multiplications and additions, eight at a time: the same sums to the bit).
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void addRow(float* __restrict d, const float* __restrict row, float delta, float slope) {
    for (int j = 0; j < STRIDE; ++j) d[j] += delta * row[j] + slope * row[STRIDE + j];
}

}  // namespace

SpeakerRenderer::SpeakerRenderer(Sink sink, Filter filter)
    : sink_(std::move(sink)), filter_(filter), diff_(WINDOW, 0.0f), y_(BLOCK), out_(BLOCK) {
    stepTable();
    lowPass(SMALL_HIGH_HZ, low_.b0, low_.b1, low_.b2, low_.a1, low_.a2);
    highPass(SMALL_LOW_HZ, high_.b0, high_.b1, high_.b2, high_.a1, high_.a2);
}

bool SpeakerRenderer::busy() const {
    return cur_.oscillating || reach_ > emitted_ || std::abs(lastOut_) > SETTLED;
}

bool SpeakerRenderer::settled() const {
    return reach_ <= emitted_ && dc_ == 0 && low_.z1 == 0 && low_.z2 == 0 && high_.z1 == 0 &&
           high_.z2 == 0;
}

void SpeakerRenderer::change(const SpeakerChange& c) {
    edgesUntil(c.time);
    if (c.level != level_) step(c.time, c.level);
    cur_ = c;
}

void SpeakerRenderer::edgesUntil(Nanos t) {
    if (!cur_.oscillating) return;
    const uint8_t mode = cur_.mode;
    const uint32_t n = cur_.period;
    const int64_t high = Pit8254::highCounts(mode, n), low = Pit8254::lowCounts(mode, n);
    for (;;) {
        const int64_t endCount = cur_.segmentStart + (cur_.segmentHigh ? high : low);
        const Nanos at = cur_.origin + pitCountsToNanos(endCount);
        if (at >= t) break;
        cur_.segmentStart = endCount;
        cur_.segmentHigh = !cur_.segmentHigh;
        step(at, cur_.segmentHigh);
    }
}

void SpeakerRenderer::step(Nanos t, bool level) {
    // The step lies after sample pos, f of a sample later: pos = t * 6 / 125000 exactly.
    const int64_t rest = t % 125000 * 6;
    const int64_t pos = t / 125000 * 6 + rest / 125000;
    const double f = static_cast<double>(rest % 125000) * PHASES / 125000;
    const int phase = static_cast<int>(f);
    const int64_t first = pos - KERNEL_HALF + 1;
    // Samples before `first` are final: no later step reaches back beyond its own first.
    if (first + STRIDE > emitted_ + static_cast<int64_t>(WINDOW)) emit(first);
    const float delta = static_cast<float>(level ? AMPLITUDE : -AMPLITUDE);
    const float slope = delta * static_cast<float>(f - phase);
    const float* __restrict row = stepTable().data() + static_cast<std::size_t>(phase) * ROW;
    if (first >= emitted_) {
        addRow(diff_.data() + (first - emitted_), row, delta, slope);
    } else {
        // A step never lies before what was emitted (steps come in time order, and render()
        // stops KERNEL_HALF samples short); should one, its taps there are lost, not misplaced.
        for (int64_t j = emitted_ - first; j < TAPS; ++j) {
            diff_[static_cast<std::size_t>(first + j - emitted_)] +=
                delta * row[j] + slope * row[STRIDE + j];
        }
    }
    reach_ = std::max(reach_, first + TAPS);
    level_ = level;
}

void SpeakerRenderer::emitBlock(std::size_t n) {
    if (settled()) {
        std::fill_n(out_.begin(), n, int16_t{0});
        lastOut_ = 0;
    } else if (filter_ == Filter::SmallSpeaker) {
        double* y = y_.data();
        dc_ = dcBlock(diff_.data(), n, dc_, [y](std::size_t i, const double* v, std::size_t count) {
            std::memcpy(y + i, v, count * sizeof(double));
        });
        for (std::size_t i = 0; i < n; ++i) y[i] = low_.run(high_.run(y[i]));
        toPcm(y, out_.data(), n);
        lastOut_ = y[n - 1];
    } else {
        lastOut_ = dc_ = dcBlockToPcm(diff_.data(), out_.data(), n, dc_);
    }
    sink_(emitted_, out_.data(), n);
    // Move the differences still ahead down to the front; what was used becomes zero.
    const int64_t ahead = reach_ - emitted_;
    const auto count = static_cast<std::ptrdiff_t>(n);
    if (ahead > count) {
        std::memmove(diff_.data(), diff_.data() + count,
                     static_cast<std::size_t>(ahead - count) * sizeof(float));
        std::fill_n(diff_.begin() + (ahead - count), count, 0.0f);
    } else if (ahead > 0) {
        std::fill_n(diff_.begin(), ahead, 0.0f);
    }
    emitted_ += count;
    if (reach_ <= emitted_ && std::abs(dc_) < NEGLIGIBLE && std::abs(low_.z1) < NEGLIGIBLE &&
        std::abs(low_.z2) < NEGLIGIBLE && std::abs(high_.z1) < NEGLIGIBLE &&
        std::abs(high_.z2) < NEGLIGIBLE) {
        dc_ = low_.z1 = low_.z2 = high_.z1 = high_.z2 = 0;
    }
}

void SpeakerRenderer::emit(int64_t upTo) {
    while (emitted_ < upTo)
        emitBlock(static_cast<std::size_t>(std::min<int64_t>(BLOCK, upTo - emitted_)));
}

void SpeakerRenderer::render(Nanos upTo) {
    edgesUntil(upTo);
    emit(sampleAt(upTo) - KERNEL_HALF);  // what no later step can reach
}

void SpeakerRenderer::finish(Nanos upTo) {
    edgesUntil(upTo);
    emit(std::max(sampleAt(upTo) + KERNEL_HALF + 1, reach_));
}

void SpeakerRenderer::skip(Nanos upTo) {
    if (busy()) return;
    edgesUntil(upTo);
    const int64_t to = sampleAt(upTo) - KERNEL_HALF;
    if (to <= emitted_) return;
    // Nothing is ahead (not busy): the differences are all zero already.
    emitted_ = to;
    reach_ = std::max(reach_, to);
    dc_ = low_.z1 = low_.z2 = high_.z1 = high_.z2 = 0;
    lastOut_ = 0;
}

}  // namespace pc::host
