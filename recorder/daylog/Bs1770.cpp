// The measuring blocks of BS.1770 (see Bs1770.h).
#include "daylog/Bs1770.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace mirel::rec {

namespace {

constexpr double Scale = 1.0 / 32768.0;

} // namespace

// Bilinear transform with the frequency pre-warped by tan, all coefficients divided by a0; at z=1
// the gain works out to 4k²/a0 over 4k²/a0, which is 1, and at z=-1 to 4vh/a0 over 4/a0, which is
// vh, about 1.585 (+4 dB).
Biquad KWeightingShelf(double rate) {
    // The shelf's analogue prototype: +4 dB above about 1.7 kHz.
    const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double vh = std::pow(10.0, gainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / q + k * k;
    Biquad b;
    b.B0 = (vh + vb * k / q + k * k) / a0;
    b.B1 = 2.0 * (k * k - vh) / a0;
    b.B2 = (vh - vb * k / q + k * k) / a0;
    b.A1 = 2.0 * (k * k - 1.0) / a0;
    b.A2 = (1.0 - k / q + k * k) / a0;
    return b;
}

// The numerator stays 1, -2, 1 without dividing by a0: its double zero at z=1 blocks DC fully, and
// at Nyquist the gain is a0, about 1.005 at 48 kHz.
Biquad KWeightingHighPass(double rate) {
    // The revised low-frequency B-curve: a high pass at about 38 Hz.
    const double f0 = 38.13547087602444, q = 0.5003270373238773;
    const double k = std::tan(std::numbers::pi * f0 / rate);
    const double a0 = 1.0 + k / q + k * k;
    Biquad b;
    b.B0 = 1.0;
    b.B1 = -2.0;
    b.B2 = 1.0;
    b.A1 = 2.0 * (k * k - 1.0) / a0;
    b.A2 = (1.0 - k / q + k * k) / a0;
    return b;
}

KWeighting::KWeighting(double rate) {
    shelf_.fill(KWeightingShelf(rate));
    highPass_.fill(KWeightingHighPass(rate));
}

// pcm holds interleaved left and right samples; each one passes through the shelf and then the
// high pass, and the filter state carries into the next call, so blocks must come in order.
void KWeighting::Process(const int16_t* pcm, size_t frames, double* power) {
    for (size_t i = 0; i < frames; ++i) {
        const double l = highPass_[0].Step(shelf_[0].Step(pcm[2 * i] * Scale));
        const double r = highPass_[1].Step(shelf_[1].Step(pcm[2 * i + 1] * Scale));
        power[i] = l * l + r * r;
    }
    // Keep silence from decaying into denormals, which are slow.
    for (auto* b : {&shelf_[0], &shelf_[1], &highPass_[0], &highPass_[1]}) {
        if (std::fabs(b->Z1) < 1e-30) b->Z1 = 0;
        if (std::fabs(b->Z2) < 1e-30) b->Z2 = 0;
    }
}

TruePeak4x::TruePeak4x() {
    // A Kaiser-windowed sinc cut at the input's Nyquist frequency, each
    // phase scaled to unity gain at DC.
    const double beta = 5.0, centre = (Taps - 1) / 2.0;
    auto bessel0 = [](double x) {
        double sum = 1, term = 1;
        for (int k = 1; k < 30; ++k) {
            term *= (x / (2 * k)) * (x / (2 * k));
            sum += term;
        }
        return sum;
    };
    std::array<double, Taps> h{};
    for (int j = 0; j < Taps; ++j) {
        // With centre 23.5, x steps by a quarter per tap, so the sinc crosses zero every Phases
        // taps: a cut at the input's Nyquist frequency at four times the rate.
        const double x = (j - centre) / Phases;
        const double sinc = x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = (j - centre) / centre;
        h[j] = sinc * bessel0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / bessel0(beta);
    }
    // Phase p takes taps p, p+4, ..., p+44; dividing them by their sum lets a constant input come
    // out unchanged on every phase.
    for (int p = 0; p < Phases; ++p) {
        double sum = 0;
        for (int t = 0; t < PerPhase; ++t)
            sum += h[t * Phases + p];
        // reach, the sum of a phase's absolute coefficients, is the most that phase can output
        // when no input sample is larger than 1 in size; the skip test in Process relies on this.
        double reach = 0;
        for (int t = 0; t < PerPhase; ++t) {
            coef_[t][p] = static_cast<float>(h[t * Phases + p] / sum);
            reach += std::fabs(h[t * Phases + p] / sum);
        }
        // Rounded up a little, so that float rounding never hides a peak.
        gain_ = std::max(gain_, static_cast<float>(reach * 1.001));
    }
    for (auto& h2 : hist_)
        h2.assign(PerPhase - 1, 0.0f);
}

float TruePeak4x::Process(const int16_t* pcm, size_t frames, float floor) {
    constexpr size_t Block = 32;
    float best = 0; // squared
    for (int c = 0; c < 2; ++c) {
        std::vector<float>& x = hist_[c];
        // The history stays in front and this call's samples follow it, so s[-t] below reaches up
        // to 11 samples back into the previous call.
        x.resize(PerPhase - 1 + frames);
        float* in = x.data() + PerPhase - 1;
        for (size_t i = 0; i < frames; ++i)
            in[i] = static_cast<float>(pcm[2 * i + c] * Scale);
        for (size_t from = 0; from < frames; from += Block) {
            const size_t to = std::min(frames, from + Block);
            // Every output of this stretch is made of the samples from
            // PerPhase - 1 before it to its end.
            float largest = 0;
            for (const float* s = in + from - (PerPhase - 1); s < in + to; ++s)
                largest = std::max(largest, std::fabs(*s));
            // No output of the stretch can exceed largest times gain_, so when that product is at
            // or under floor, the stretch cannot raise the result: with floor 0.5 and gain_ 1.2, a
            // largest of 0.4 gives 0.48 and is skipped.
            if (largest * gain_ <= floor) continue;
            std::array<float, Phases> top{};
            for (size_t i = from; i < to; ++i) {
                std::array<float, Phases> acc{};
                const float* s = in + i; // s[-t]: the sample t before this one
                for (int t = 0; t < PerPhase; ++t)
                    for (int p = 0; p < Phases; ++p)
                        acc[p] += coef_[t][p] * s[-t];
                for (int p = 0; p < Phases; ++p)
                    top[p] = std::max(top[p], acc[p] * acc[p]);
                best = std::max(best, in[i] * in[i]); // the sample itself
            }
            for (int p = 0; p < Phases; ++p)
                best = std::max(best, top[p]);
        }
        // Keep the last samples for the next call.
        std::copy(x.end() - (PerPhase - 1), x.end(), x.begin());
        x.resize(PerPhase - 1);
    }
    return std::sqrt(best);
}

double LoudnessOf(double meanPower) {
    // A power of 1 gives -0.691 LUFS and 0.1 gives -10.691; zero or below gives minus infinity.
    return meanPower > 0 ? -0.691 + 10.0 * std::log10(meanPower) : -HUGE_VAL;
}

std::optional<double> Bs1770Gate::Integrated() const {
    const double absolute = std::pow(10.0, (-70.0 + 0.691) / 10.0);
    double sum = 0;
    size_t n = 0;
    for (double b : blocks_)
        if (b >= absolute) {
            sum += b;
            ++n;
        }
    if (n == 0) return std::nullopt;
    // The mean power of the blocks that passed, times 0.1, which is 10 LU under their mean
    // loudness.
    const double relative = sum / static_cast<double>(n) * std::pow(10.0, -10.0 / 10.0);
    sum = 0;
    n = 0;
    for (double b : blocks_)
        if (b >= relative && b >= absolute) {
            sum += b;
            ++n;
        }
    if (n == 0) return std::nullopt;
    return LoudnessOf(sum / static_cast<double>(n));
}

} // namespace mirel::rec
