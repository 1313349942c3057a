// Generated test audio: a programme-like signal (tones that move, a melody
// line, noise, level changes) as interleaved 16-bit PCM.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mirel::test {

// Deterministic: the same arguments always give the same samples, so a test can regenerate the
// expected audio.
inline std::vector<int16_t> ProgrammeSignal(double seconds, int rate = 44100, int channels = 2, uint32_t seed = 1) {
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    uint32_t noise = seed;
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        // The level swings between 0.1 and 1.0 over a 2.3 s period.
        const double env = 0.55 + 0.45 * std::sin(2 * pi * t / 2.3);
        // floor(fmod(t × 4, 5)) steps through 0..4 every 0.25 s, so the melody cycles over 330,
        // 440, 550, 660 and 770 Hz.
        const double melody = std::sin(2 * pi * (330 + 110 * std::floor(std::fmod(t * 4, 5))) * t);
        const double bass = std::sin(2 * pi * 110 * t);
        for (int c = 0; c < channels; ++c) {
            // A 32-bit linear congruential step that wraps mod 2^32. Its top 24 bits become noise
            // within ±0.025, drawn anew for each channel.
            noise = noise * 1664525u + 1013904223u;
            const double n = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.05;
            const double v = env * (0.35 * melody + 0.25 * bass * (c == 0 ? 1.0 : 0.6)) + n;
            // Clamped to ±1 and scaled to ±30000, below the int16 limit.
            pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 30000));
        }
    }
    return pcm;
}

inline std::vector<int16_t> Sine(double seconds, double hz, double amplitude, int rate = 44100, int channels = 2) {
    // Frames are truncated (0.5 s at 44100 gives 22050), and every channel gets the same sample.
    const size_t frames = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> pcm(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        const auto v = static_cast<int16_t>(std::lround(amplitude * 32767 * std::sin(2 * 3.14159265358979323846 * hz * double(i) / rate)));
        for (int c = 0; c < channels; ++c) pcm[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return pcm;
}

} // namespace mirel::test
