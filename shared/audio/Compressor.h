// The input compressor: feed-forward, both sides linked, with a short look-
// ahead (pre-delay), applied to interleaved 16-bit stereo in place; the
// audio always passes the 1 ms pre-delay, on or off. Switching
// it on or off fades over 10 ms, so it never clicks. Process() allocates
// nothing and takes no lock; SetEnabled() may be called from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace mirel::audio {

struct CompressorParams {
    float gainDb = 23.0f;
    float attackMs = 0.01f;
    float releaseMs = 1000.0f;
    float thresholdDb = -40.0f;
    float ratio = 4.0f;
    float predelayMs = 1.0f;
};

class Compressor {
public:
    explicit Compressor(int sampleRate = 44100, CompressorParams p = {});
    void SetEnabled(bool on) { wanted_.store(on, std::memory_order_relaxed); }
    bool Enabled() const { return wanted_.load(std::memory_order_relaxed); }
    // The audio thread: frames of interleaved stereo.
    void Process(int16_t* pcm, int frames);
    // The static curve: output level in dB for a steady input level in dB.
    float CurveDb(float inDb) const;

private:
    CompressorParams p_;
    float attackCoef_, releaseCoef_, fadeStep_;
    float env_ = 0.0f;  // linear peak envelope
    float mix_ = 0.0f;  // 0 dry .. 1 compressed
    std::atomic<bool> wanted_{false};
    static constexpr int MaxDelay = 512;
    std::array<float, 2 * MaxDelay> delay_{};
    int delayLen_ = 1, delayPos_ = 0;
};

} // namespace mirel::audio
