// The recorder's audio input: one recording at 44100 Hz, 2 channels, 16-bit,
// delivered in 750 ms blocks, from a PulseAudio (or PipeWire) source, an ALSA
// capture device, or a virtual input (a generated test signal, or an audio
// file played in real time).
//
// Threads: every method is for the main thread, except Level(), which any
// thread may call. The block callback runs on the input's delivery thread,
// the error callback on the delivery thread as well.
#pragma once

#include "audio/Compressor.h"
#include "audio/RingBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mirel::audio {

constexpr int RecRate = 44100;
constexpr int RecChannels = 2;
constexpr int RecFrameBytes = 4;
constexpr int BlockMs = 750;
constexpr int BlockBytes = RecRate * BlockMs / 1000 * RecFrameBytes; // 132300
constexpr int RingSeconds = 12;
constexpr uint32_t LevelFailed = 0xFFFFFFFFu;

struct CaptureDevice {
    std::string name;      // unique display name
    bool loopback = false; // records what is played (a monitor)
    std::string id;        // the backend's own name of it
};

struct InputLine {
    std::string name;
    bool lineIn = false;
    bool on = false;
    float volume = 1.0f; // 0..1
};

// Receives each 750 ms block (BlockBytes of interleaved 16-bit PCM); return
// false to stop the recording.
using BlockCallback = std::function<bool(const uint8_t* pcm, int bytes)>;
using ErrorCallback = std::function<void(const std::string& message)>;

// What a capture system provides. The capture side calls Sink::Put from its
// own thread with whatever amount of audio it has.
class CaptureBackend {
public:
    struct Sink {
        virtual ~Sink() = default;
        // Capture thread: interleaved 16-bit stereo at 44100 Hz. No lock, no allocation.
        virtual void Put(const int16_t* pcm, int frames) = 0;
        // Capture thread: the device or server is gone; the recording ends.
        virtual void Fail(const char* why) = 0;
    };
    virtual ~CaptureBackend() = default;
    virtual std::string Name() const = 0;
    virtual std::vector<CaptureDevice> Devices() = 0;
    virtual bool SelectDevice(const CaptureDevice& d, std::string* error) = 0;
    virtual std::vector<InputLine> Lines() = 0;
    // volume < 0: unchanged. errorCode as the callers report it.
    virtual bool SetLine(int index, bool on, float volume, int* errorCode) = 0;
    virtual bool Start(Sink* sink, std::string* error) = 0;
    virtual void Stop() = 0;
};

std::unique_ptr<CaptureBackend> MakePulseCapture(std::string* error); // nullptr: no server
std::unique_ptr<CaptureBackend> MakeAlsaCapture();                    // nullptr: no capture device
// The generated signal; with a file, that file played in a loop.
std::unique_ptr<CaptureBackend> MakeVirtualCapture(const std::string& file = "");

class AudioInput : private CaptureBackend::Sink {
public:
    enum class Choice { Auto, Pulse, Alsa, Virtual };
    // Auto: PulseAudio when a server answers, else ALSA when it has a capture
    // device, else the virtual input. virtualFile: an audio file to offer as
    // a virtual device (and to use when nothing else exists).
    static std::unique_ptr<AudioInput> Open(Choice choice = Choice::Auto, const std::string& virtualFile = "");
    explicit AudioInput(std::vector<std::unique_ptr<CaptureBackend>> backends);
    ~AudioInput() override;

    std::string BackendName() const;
    // Every device of every backend (real ones first, then the virtual input).
    const std::vector<CaptureDevice>& Devices() const { return devices_; }
    void RefreshDevices();
    bool SelectDevice(int n, std::string* error);
    int SelectedDevice() const { return selected_; }
    std::vector<InputLine> Lines();
    bool SetLine(int index, bool on, float volume, int* errorCode);

    bool Start(BlockCallback onBlock, ErrorCallback onError, std::string* error);
    void Stop();
    bool Running() const { return running_.load(); }

    // Peak of the last ~20 ms: left in the low 16 bits, right in the high 16
    // bits, 0..32768 each; LevelFailed when no recording runs.
    uint32_t Level() const;
    void SetCompressor(bool on) { compressor_.SetEnabled(on); }
    bool CompressorOn() const { return compressor_.Enabled(); }
    uint64_t OverrunBytes() const { return lostBytes_.load(); }

private:
    void Put(const int16_t* pcm, int frames) override;
    void Fail(const char* why) override;
    void DeliveryLoop();
    CaptureBackend* BackendOf(int device, CaptureDevice* dev = nullptr);

    std::vector<std::unique_ptr<CaptureBackend>> backends_;
    std::vector<std::pair<CaptureBackend*, CaptureDevice>> table_;
    std::vector<CaptureDevice> devices_;
    int selected_ = 0;
    CaptureBackend* active_ = nullptr;

    RingBuffer ring_{static_cast<size_t>(RecRate) * RecFrameBytes * RingSeconds};
    Compressor compressor_{RecRate};
    BlockCallback onBlock_;
    ErrorCallback onError_;
    std::thread delivery_;
    std::atomic<bool> running_{false}, stopDelivery_{false};
    std::atomic<uint64_t> lostBytes_{0};
    std::atomic<bool> failed_{false};
    const char* failWhy_ = nullptr; // set once before failed_
    // Level: peaks of the current and the previous 10 ms window.
    std::atomic<uint32_t> levelNow_{0}, levelPrev_{0};
    uint32_t windowPeakL_ = 0, windowPeakR_ = 0;
    int windowFrames_ = 0;
};

} // namespace mirel::audio
