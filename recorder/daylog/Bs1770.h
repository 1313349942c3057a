// The measuring blocks of ITU-R BS.1770-4 for the loudness meter, in one pass
// over the input's 16-bit stereo frames: the K-weighting (a high shelf and a
// high pass, per channel, in double precision) giving each frame's weighted
// power, and the true peak by 4x polyphase interpolation (48 taps, single
// precision). Gating and the loudness figures are worked out by the meter
// from the powers (Bs1770Gate below for a recording's integrated loudness).
//
// Not thread-safe: each object belongs to the thread that feeds it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace mirel::rec {

// One second-order section, transposed direct form II.
struct Biquad {
    double B0 = 1, B1 = 0, B2 = 0, A1 = 0, A2 = 0;
    double Z1 = 0, Z2 = 0;
    double Step(double x) {
        const double y = B0 * x + Z1;
        Z1 = B1 * x - A1 * y + Z2;
        Z2 = B2 * x - A2 * y;
        return y;
    }
};

// The K-weighting's two stages for a sampling rate (the formulas that give
// the standard's 48 kHz coefficients at 48 kHz).
Biquad KWeightingShelf(double rate);
Biquad KWeightingHighPass(double rate);

class KWeighting {
public:
    explicit KWeighting(double rate);
    // Each frame's weighted power (left² + right², both channels weighted 1)
    // into power[0 .. frames), samples scaled to full scale 1.0.
    void Process(const int16_t* pcm, size_t frames, double* power);

private:
    std::array<Biquad, 2> shelf_, highPass_;
};

class TruePeak4x {
public:
    static constexpr int Taps = 48;
    static constexpr int Phases = 4;
    static constexpr int PerPhase = Taps / Phases;

    TruePeak4x();
    // The highest absolute value (full scale 1.0) of the frames' samples
    // and of the points interpolated between them, over both channels,
    // when it is above floor; at or under floor when it is not (stretches
    // that cannot reach over floor are not interpolated: the caller passes
    // the lowest maximum it keeps, which such a stretch cannot change).
    float Process(const int16_t* pcm, size_t frames, float floor = 0);

private:
    // coef_[t][p]: tap t of phase p, so that the four phases of one output
    // run side by side.
    std::array<std::array<float, Phases>, PerPhase> coef_{};
    float gain_ = 1; // the most any phase can make of a stretch's largest sample
    // Per channel: the last PerPhase - 1 samples, then the frames of the
    // current call.
    std::array<std::vector<float>, 2> hist_;
};

// Loudness (LUFS) of a mean power; minus infinity for none.
double LoudnessOf(double meanPower);

// A recording's integrated loudness: its 400 ms blocks (100 ms apart) gated
// at -70 LUFS and then 10 LU under the mean of what passed.
class Bs1770Gate {
public:
    void AddBlock(double meanPower) { blocks_.push_back(meanPower); }
    std::optional<double> Integrated() const;

private:
    std::vector<double> blocks_;
};

} // namespace mirel::rec
