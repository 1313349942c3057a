// Playback of decoded streams on an output device (PulseAudio/PipeWire or
// ALSA; device 0 is "No sound", which plays in real time without output so
// the meters still move; device 1 is "Default", the sound server's default
// sink or ALSA's "default"), with volume and balance, the current level, a
// 512-sample spectrum of what is heard, pre-buffering, a one-time end
// notification and a notification when the device is lost.
//
// A file that grows while it plays (a recording in progress) does not end at
// its live edge: the stream waits there (Stalled) and plays on as data
// arrives; it ends when the file has not grown for StallTimeoutMs.
//
// Threads: every method is for the main thread except Level() and Fft(),
// which any thread may call. The end and device-lost notifications are called
// on the stream's playback thread; the owner moves them to its UI thread.
#pragma once

#include "audio/DecodeStream.h"

#include <array>
#include <chrono>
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

// The output devices: "No sound" first, then "Default" (the sound server's
// default sink, or ALSA's "default" when no server answers), then the sound
// server's sinks, or ALSA's playback devices when no server answers.
std::vector<OutputDevice> ListOutputDevices();

// Error code of PlaybackStream::LastError() when the output device cannot be opened.
constexpr int PlaybackErrOutput = 3;

// How long a stream waits at the live edge of a growing file before it ends.
constexpr int StallTimeoutMs = 2500;

// Whether this build can decode a recording format (format numbers of the
// catalogue: 1 OGG Vorbis, 3 MP2, 4 MP3, 5 WMA, 6 WAV, 8 FLAC, 9 AAC, 10 AAC
// in MP4): the demuxer and the decoder are both present. False for others.
bool DecoderPresentFor(int format);

class PcmOutput; // where samples go (one per playing stream)

class PlaybackStream {
public:
    enum Activity { Stopped = 0, Playing = 1, Stalled = 2, Paused = 3 };

    PlaybackStream();
    ~PlaybackStream();
    PlaybackStream(const PlaybackStream&) = delete;
    PlaybackStream& operator=(const PlaybackStream&) = delete;

    // Opens a file for playing on a device of ListOutputDevices(); once per
    // stream. False with LastError() = PlaybackErrOutput when the device
    // cannot be opened, else the decoder's error code.
    bool Open(const std::string& path, const OutputDevice& device);
    int LastError() const;
    StreamInfo Info() const;

    int64_t LengthBytes();
    int64_t Position();            // of what is heard now
    bool SetPosition(int64_t bytes);
    double BytesToSeconds(int64_t bytes) const;
    int64_t SecondsToBytes(double seconds) const;

    // Plays on from the position; at the end (or with restart) from the start.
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
    // Called once when the device stops taking samples while playing (the
    // stream is then Stopped).
    void SetDeviceLost(std::function<void()> fn);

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
    std::function<void()> deviceLost_;
    int error_ = 0;            // own error (device), else the decoder's
    int64_t sizeAtOpen_ = 0;   // the file's size when opened
    int64_t sizeSeen_ = 0;     // the file's size at the last look while stalled
    std::chrono::steady_clock::time_point grewAt_{}; // when the file last grew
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
