// Playback of decoded streams on an output device (PulseAudio/PipeWire or
// ALSA; device 0 is "No sound", which plays in real time without output so
// the meters still move), with volume and balance, the current level, a
// 512-sample spectrum of what is heard, pre-buffering and a one-time end
// notification.
//
// Threads: every method is for the main thread except Level() and Fft(),
// which any thread may call. The end notification is called on the stream's
// playback thread; the owner moves it to its UI thread.
#pragma once

#include "audio/DecodeStream.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel::audio {

struct OutputDevice {
    std::string name; // display name; device 0 is "No sound"
    std::string id;   // the backend's name; empty for device 0
    std::string backend; // "none", "pulse" or "alsa"
};

// The output devices: "No sound" first, then the sound server's sinks, or
// ALSA's playback devices when no server answers.
std::vector<OutputDevice> ListOutputDevices();

class PcmOutput; // where samples go (one per playing stream)

class PlaybackStream {
public:
    enum Activity { Stopped = 0, Playing = 1, Stalled = 2, Paused = 3 };

    PlaybackStream();
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // Opens a file for playing on a device of ListOutputDevices(); once per stream.
    bool Open(const std::string& path, const OutputDevice& device);
    int LastError() const;
    StreamInfo Info() const;

    int64_t LengthBytes();
    int64_t Position();            // of what is heard now
    bool SetPosition(int64_t bytes);
    double BytesToSeconds(int64_t bytes) const;
    int64_t SecondsToBytes(double seconds) const;

    bool Play(bool restart);
    void Pause();
    void Stop();
    Activity IsActive() const;
    // Decodes ahead so that playing starts without a gap.
    void Update(int ms);

    void SetVolume(float v);  // 0..1
    void SetBalance(float b); // -1 left .. 1 right
    float Volume() const { return volume_.load(); }
    float Balance() const { return balance_.load(); }

    // Peak of the last ~20 ms heard: left low word, right high word (0..32768);
    // 0xFFFFFFFF when nothing plays.
    uint32_t Level() const;
    // 256 magnitudes (0..1, a full-scale sine gives about 1 in its bin) of a
    // Hann-windowed 512-sample FFT of what is heard now.
    bool Fft(float* out256) const;

    // One-time notification at the end of the stream (set again after each end).
    void SetEndSync(std::function<void()> fn);

private:
    void Run();
    void Process(int16_t* pcm, int frames);

    mutable std::mutex lock_; // guards decoder_ and the state below against the playback thread
    DecodeStream decoder_;
    std::unique_ptr<PcmOutput> out_;
    std::thread thread_;
    std::condition_variable wake_;
    bool quit_ = false;
    Activity state_ = Stopped;
    bool flush_ = false;
    std::vector<int16_t> ahead_; // decoded by Update(), played first
    std::function<void()> endSync_;
    int64_t heardBase_ = 0; // sample position that output frame 0 stands for
    int64_t written_ = 0;   // frames handed to the output since heardBase_

    std::atomic<float> volume_{1.0f}, balance_{0.0f};
    // What was sent out last, for levels and the spectrum (written by the playback thread).
    static constexpr int HistoryFrames = 32768;
    std::unique_ptr<std::atomic<int16_t>[]> history_; // read by other threads while written
    std::atomic<int64_t> historyEnd_{0}; // frames written into history_
    std::atomic<int64_t> latencyFrames_{0};
    std::atomic<bool> playing_{false};
};

// The FFT on its own (also for tests): 512 mono samples -> 256 magnitudes.
void Fft512(const float* mono512, float* out256);

} // namespace mirel::audio
