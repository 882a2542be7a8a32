#include "platform/host/speaker/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "platform/devices/pit_8254.h"

namespace pc::host {

namespace {

constexpr int PHASES = 512;  // table steps per sample
constexpr int TABLE = 2 * SpeakerRenderer::KERNEL_HALF * PHASES + 1;
constexpr double CUTOFF_HZ = 22000;
constexpr double KAISER_BETA = 8.0;
constexpr double DC_CORNER_HZ = 10;
constexpr double SMALL_LOW_HZ = 300;
constexpr double SMALL_HIGH_HZ = 5000;
// Quiet enough to count as settled silence (of full scale).
constexpr double SETTLED = 1e-5;

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

// The band-limited step minus the ideal step, at x = (i - KERNEL_HALF * PHASES) / PHASES
// samples from the step: zero at both ends of the table.
const std::array<float, TABLE>& residualTable() {
    static const std::array<float, TABLE> table = [] {
        std::array<double, TABLE> impulse{};
        const double fc = CUTOFF_HZ / SpeakerRenderer::RATE;
        const double half = SpeakerRenderer::KERNEL_HALF;
        for (int i = 0; i < TABLE; ++i) {
            const double x = static_cast<double>(i) / PHASES - half;
            const double sinc =
                x == 0 ? 2 * fc : std::sin(2 * std::numbers::pi * fc * x) / (std::numbers::pi * x);
            const double r = x / half;
            const double w =
                besselI0(KAISER_BETA * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(KAISER_BETA);
            impulse[i] = sinc * w;
        }
        // Integrate (trapezoids) into a step and scale it to end at exactly 1.
        std::array<double, TABLE> stepTable{};
        for (int i = 1; i < TABLE; ++i)
            stepTable[i] = stepTable[i - 1] + (impulse[i - 1] + impulse[i]) / 2;
        const double total = stepTable[TABLE - 1];
        std::array<float, TABLE> out{};
        for (int i = 0; i < TABLE; ++i) {
            const double ideal =
                i <= TABLE / 2 ? 0.0 : 1.0;  // a sample on the step has the old level
            out[i] = static_cast<float>(stepTable[i] / total - ideal);
        }
        return out;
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

}  // namespace

SpeakerRenderer::SpeakerRenderer(Filter filter) : filter_(filter) {
    residualTable();
    lowPass(SMALL_HIGH_HZ, low_.b0, low_.b1, low_.b2, low_.a1, low_.a2);
    highPass(SMALL_LOW_HZ, high_.b0, high_.b1, high_.b2, high_.a1, high_.a2);
}

bool SpeakerRenderer::busy() const {
    if (cur_.oscillating) return true;
    if (emitted_ <= sampleAt(lastStep_) + KERNEL_HALF) return true;
    return std::abs(lastOut_) > SETTLED;
}

void SpeakerRenderer::change(const SpeakerChange& c) {
    edgesUntil(c.time);
    if (c.level != level_) step(c.time, c.level);
    cur_ = c;
}

void SpeakerRenderer::edgesUntil(Nanos t) {
    if (!cur_.oscillating) {
        return;
    }
    const uint8_t mode = cur_.mode;
    const uint32_t n = cur_.period;
    for (;;) {
        const int64_t length =
            cur_.segmentHigh ? Pit8254::highCounts(mode, n) : Pit8254::lowCounts(mode, n);
        const int64_t endCount = cur_.segmentStart + length;
        const Nanos at = cur_.origin + pitCountsToNanos(endCount);
        if (at >= t) break;
        cur_.segmentStart = endCount;
        cur_.segmentHigh = !cur_.segmentHigh;
        step(at, cur_.segmentHigh);
    }
}

void SpeakerRenderer::fillLevel(int64_t upTo) {
    const double v = level_ ? AMPLITUDE : 0.0;
    // In blocks, emitting as it goes: no step placed from now on reaches back more than
    // KERNEL_HALF samples, so a long stretch of one level never piles up.
    while (filled_ < upTo) {
        const int64_t to = std::min(upTo, filled_ + 4096);
        const std::size_t need = static_cast<std::size_t>(to + KERNEL_HALF + 1 - emitted_);
        if (acc_.size() < need) acc_.resize(need, 0.0);
        for (int64_t i = filled_; i < to; ++i) acc_[static_cast<std::size_t>(i - emitted_)] += v;
        filled_ = to;
        emit(filled_ - KERNEL_HALF);
    }
}

void SpeakerRenderer::step(Nanos t, bool level) {
    // Position of the step in samples: whole part and the phase in table steps.
    const __int128 scaled = static_cast<__int128>(t) * RATE * PHASES / SEC;
    const int64_t pos = static_cast<int64_t>(scaled / PHASES);
    const int phase = static_cast<int>(scaled % PHASES);
    // Samples up to and including pos carry the old level (the step lies after them).
    fillLevel(pos + 1);
    const double delta = (level ? AMPLITUDE : -AMPLITUDE);
    level_ = level;
    lastStep_ = t;
    const auto& table = residualTable();
    const int64_t first = std::max<int64_t>(pos - KERNEL_HALF + 1, emitted_);
    const std::size_t need = static_cast<std::size_t>(pos + KERNEL_HALF + 1 - emitted_);
    if (acc_.size() < need) acc_.resize(need, 0.0);
    for (int64_t s = first; s <= pos + KERNEL_HALF; ++s) {
        // Sample s is (s - pos) samples after pos, (s - pos) - phase / PHASES after the step.
        const int64_t idx = (s - pos + KERNEL_HALF) * PHASES - phase;
        if (idx < 0 || idx >= TABLE) continue;
        acc_[static_cast<std::size_t>(s - emitted_)] += delta * table[idx];
    }
}

double SpeakerRenderer::filtered(double x) {
    // DC blocker: y = x - x[-1] + a * y[-1].
    constexpr double a = 1 - 2 * std::numbers::pi * DC_CORNER_HZ / RATE;
    const double y = x - hpX_ + a * hpY_;
    hpX_ = x;
    hpY_ = y;
    double out = y;
    if (filter_ == Filter::SmallSpeaker) out = low_.run(high_.run(out));
    lastOut_ = out;
    return out;
}

void SpeakerRenderer::emit(int64_t upTo) {
    while (emitted_ < upTo) {
        double v = 0.0;
        if (!acc_.empty()) {
            v = acc_.front();
            acc_.pop_front();
        }
        ++emitted_;
        const double y = std::clamp(filtered(v), -1.0, 1.0);
        out_.push_back(static_cast<int16_t>(std::lround(y * 32767)));
    }
}

void SpeakerRenderer::take(std::vector<int16_t>& out) {
    out.insert(out.end(), out_.begin(), out_.end());
    out_.clear();
}

void SpeakerRenderer::render(Nanos upTo, std::vector<int16_t>& out) {
    edgesUntil(upTo);
    fillLevel(sampleAt(upTo));  // emits what no later step can reach
    take(out);
}

void SpeakerRenderer::finish(Nanos upTo, std::vector<int16_t>& out) {
    edgesUntil(upTo);
    const int64_t end = sampleAt(upTo) + KERNEL_HALF + 1;
    fillLevel(end);
    emit(end);
    take(out);
}

void SpeakerRenderer::skip(Nanos upTo) {
    if (busy()) return;
    edgesUntil(upTo);
    const int64_t to = sampleAt(upTo) - KERNEL_HALF;
    if (to <= emitted_) return;
    acc_.clear();
    out_.clear();
    const double v = level_ ? AMPLITUDE : 0.0;
    emitted_ = to;
    filled_ = to;
    // The filters are settled on the held level.
    hpX_ = v;
    hpY_ = 0;
}

}  // namespace pc::host
