// The loudness meter's measuring blocks: the K-weighting against the
// standard's published 48 kHz coefficients and its 1 kHz calibration, and
// the true peak against signals whose peaks fall between the samples
// (their true value known) and against libebur128.
#include "daylog/Bs1770.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

using namespace mirel::rec;

namespace {

std::vector<int16_t> Stereo(size_t frames, const std::function<double(size_t, int)>& f) {
    std::vector<int16_t> pcm(frames * 2);
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            pcm[2 * i + c] = static_cast<int16_t>(std::lround(f(i, c) * 32767.0));
    return pcm;
}

double Db(double v) {
    return 20.0 * std::log10(v);
}

} // namespace

TEST(Bs1770, KWeightingHasTheStandardsCoefficientsAt48kHz) {
    const Biquad shelf = KWeightingShelf(48000), hp = KWeightingHighPass(48000);
    EXPECT_NEAR(shelf.B0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(shelf.B1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(shelf.B2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(shelf.A1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(shelf.A2, 0.73248077421585, 1e-9);
    EXPECT_NEAR(hp.A1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(hp.A2, 0.99007225036621, 1e-9);
}

// A 997 Hz sine at A dBFS in one channel reads A - 3.01 LUFS; in both, A.
TEST(Bs1770, ASineAt1kHzReadsItsCalibratedLoudness) {
    struct Case {
        double Dbfs;
        bool Both;
        double Lufs;
    };
    for (const Case& k : {Case{0, false, -3.01}, Case{-20, false, -23.01}, Case{-20, true, -20.0}}) {
        const double a = std::pow(10.0, k.Dbfs / 20.0) * 0.9999;
        const auto pcm = Stereo(44100 * 3, [&](size_t i, int c) {
            return c == 0 || k.Both
                       ? a * std::sin(2 * std::numbers::pi * 997.0 * static_cast<double>(i) / 44100.0)
                       : 0.0;
        });
        KWeighting kw(44100);
        std::vector<double> power(44100 * 3);
        kw.Process(pcm.data(), 44100 * 3, power.data());
        double sum = 0;
        for (size_t i = 44100; i < power.size(); ++i)
            sum += power[i]; // past the filters' settling
        EXPECT_NEAR(LoudnessOf(sum / (44100.0 * 2)), k.Lufs, 0.02) << k.Dbfs << (k.Both ? " both" : " one");
    }
}

// Peaks between the samples: a quarter-rate sine sampled 45 degrees off its
// crests has samples at 0.707 of its amplitude; the true peak is the
// amplitude. Each case also against libebur128's true peak; and the result
// does not depend on how the input is cut into calls.
TEST(Bs1770, TruePeakFindsPeaksBetweenSamples) {
    struct Case {
        const char* Name;
        double TrueDb; // NAN: only against libebur128
        std::function<double(size_t, int)> Signal;
    };
    const double pi = std::numbers::pi;
    const std::vector<Case> cases{
        {"quarter rate, 45 degrees off", Db(0.5),
         [&](size_t i, int) { return 0.5 * std::sin(pi / 2 * i + pi / 4); }},
        {"on the samples", Db(0.5), [&](size_t i, int) { return 0.5 * std::sin(pi / 2 * i); }},
        {"997 Hz, right only", Db(0.25),
         [&](size_t i, int c) { return c ? 0.25 * std::sin(2 * pi * 997 * i / 44100.0) : 0; }},
        {"11 kHz near full scale", NAN,
         [&](size_t i, int) { return 0.95 * std::sin(2 * pi * 11025.3 * i / 44100.0 + 0.3); }},
        {"square 1 kHz (overshoots)", NAN, [&](size_t i, int) { return (i / 22) % 2 ? 0.5 : -0.5; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Name);
        const size_t frames = 44100;
        const auto pcm = Stereo(frames, k.Signal);
        TruePeak4x whole, pieces;
        const double ours = Db(whole.Process(pcm.data(), frames));
        float inPieces = 0;
        for (size_t pos = 0; pos < frames; pos += 777)
            inPieces =
                std::max(inPieces, pieces.Process(pcm.data() + pos * 2, std::min<size_t>(777, frames - pos)));
        EXPECT_NEAR(Db(inPieces), ours, 1e-4);
        if (!std::isnan(k.TrueDb)) {
            EXPECT_NEAR(ours, k.TrueDb, 0.15);
        }
        ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_TRUE_PEAK);
        ASSERT_NE(st, nullptr);
        ebur128_add_frames_short(st, pcm.data(), frames);
        double ref = 0, r = 0;
        for (unsigned c = 0; c < 2; ++c)
            if (ebur128_true_peak(st, c, &r) == EBUR128_SUCCESS) ref = std::max(ref, r);
        ebur128_destroy(&st);
        EXPECT_NEAR(ours, Db(ref), 0.3);
        std::printf("  %-28s ours %6.2f dBTP, libebur128 %6.2f dBTP\n", k.Name, ours, Db(ref));
    }
}

// A floor only spares work: above it the peak is the same as without one,
// at or under it the answer stays at or under it.
TEST(Bs1770, TruePeakWithAFloorGivesTheSamePeakAboveIt) {
    const double pi = std::numbers::pi;
    // Programme-like: a quiet passage, one loud inter-sample crest, quiet again.
    const auto pcm = Stereo(44100, [&](size_t i, int c) {
        const double level = i > 20000 && i < 20400 ? 0.8 : 0.05;
        return level * std::sin(pi / 2 * static_cast<double>(i) + pi / 4 + c);
    });
    const float truth = TruePeak4x().Process(pcm.data(), 44100);
    for (const float floor : {0.0f, 0.01f, 0.2f, truth * 0.999f, truth, 0.95f}) {
        TruePeak4x t;
        float got = 0;
        for (size_t pos = 0; pos < 44100; pos += 1000)
            got = std::max(got, t.Process(pcm.data() + pos * 2, std::min<size_t>(1000, 44100 - pos), floor));
        if (truth > floor) {
            EXPECT_FLOAT_EQ(got, truth) << floor;
        } else {
            EXPECT_LE(got, floor) << floor;
        }
    }
}

TEST(Bs1770, GateDropsSilenceAndQuietBlocks) {
    auto power = [](double lufs) { return std::pow(10.0, (lufs + 0.691) / 10.0); };
    Bs1770Gate none;
    EXPECT_FALSE(none.Integrated().has_value());
    Bs1770Gate silent;
    for (int i = 0; i < 50; ++i)
        silent.AddBlock(power(-80));
    EXPECT_FALSE(silent.Integrated().has_value());
    // Programme at -20 with pauses at -75 (under the absolute gate) and a
    // quiet stretch at -35 (under the relative gate): -20 remains.
    Bs1770Gate g;
    for (int i = 0; i < 100; ++i)
        g.AddBlock(power(-20));
    for (int i = 0; i < 100; ++i)
        g.AddBlock(power(-75));
    for (int i = 0; i < 100; ++i)
        g.AddBlock(power(-35));
    ASSERT_TRUE(g.Integrated().has_value());
    EXPECT_NEAR(*g.Integrated(), -20.0, 1e-9);
}
