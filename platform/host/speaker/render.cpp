#include "platform/host/speaker/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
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

// The DC blocker's outputs straight to PCM (no filter after it), with AVX where the processor
// has it (the same operations: the same samples to the bit). Returns the last output.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
double
dcBlockToPcm(const float* d, int16_t* pcm, std::size_t n, double prev) {
    return dcBlock(d, n, prev, [pcm](std::size_t i, const double* y, std::size_t count) {
        pcmOf(y, pcm + i, count);
    });
}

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
