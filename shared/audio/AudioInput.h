// The recorder's audio input: one recording at 44100 Hz, 2 channels, 16-bit,
// delivered in 750 ms blocks, from a PulseAudio (or PipeWire) source, an ALSA
// capture device, or a virtual input (a generated test signal, or an audio
// file played in real time or as fast as it is taken).
//
// Threads: every method is for the main thread, except Running(), Level(),
// CapturedFrames(), OverrunBytes() and Overruns(), which any thread may call. The block,
// error and end callbacks all run on the input's delivery thread. Stop()
// (and the destructor) waits while the delivery thread hands over what is
// left, so no callback may wait for the thread that stops the input.
//
// The compressor's look-ahead delays the audio; that delay is made up for
// here, so a recording holds exactly the frames captured, with the
// compressor on or off (off, they pass unchanged).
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

// Receives each 750 ms block (BlockBytes of interleaved 16-bit PCM); only
// the last block of a recording may be shorter (whole frames). Return false
// to stop the recording: delivery ends at once, what is still queued is
// dropped.
using BlockCallback = std::function<bool(const uint8_t* pcm, int bytes)>;
using ErrorCallback = std::function<void(const std::string& message)>;
using EndCallback = std::function<void()>;

// What a capture system provides. The capture side calls the Sink from its
// own thread (one thread per recording), with whatever amount of audio it
// has; after Fail or End it calls nothing more.
class CaptureBackend {
public:
    struct Sink {
        virtual ~Sink() = default;
        // Capture thread: interleaved 16-bit stereo at 44100 Hz. No lock, no allocation.
        virtual void Put(const int16_t* pcm, int frames) = 0;
        // Capture thread: the device or server is gone; the recording ends.
        virtual void Fail(const char* why) = 0;
        // Capture thread: a finite input has put its last frame.
        virtual void End() = 0;
        // Capture thread: bytes that Put can take now without an overrun (at
        // least this many; the consumer may free more meanwhile).
        virtual size_t FreeBytes() const = 0;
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
struct VirtualOptions {
    // The file is played once, then the input ends (the generated signal
    // goes on regardless).
    bool once = false;
    // No real-time pacing: audio is put as fast as the ring takes it, never
    // more than it has room for, so nothing is lost however slow the consumer.
    bool unpaced = false;
};
// The generated signal; with a file, that file played (in a loop unless once).
std::unique_ptr<CaptureBackend> MakeVirtualCapture(const std::string& file = "", VirtualOptions opt = {});

class AudioInput : private CaptureBackend::Sink {
public:
    enum class Choice { Auto, Pulse, Alsa, Virtual };
    // Auto: PulseAudio when a server answers, else ALSA when it has a capture
    // device, else the virtual input. virtualFile: an audio file to offer as
    // a virtual device (and to use when nothing else exists).
    static std::unique_ptr<AudioInput> Open(Choice choice = Choice::Auto, const std::string& virtualFile = "",
                                            VirtualOptions opt = {});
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

    // Called once when a finite input (a virtual file played once) has ended,
    // after its last block; the delivery thread then ends. Only while no
    // recording runs (Running() false), like Start.
    void SetEndCallback(EndCallback onEnd) { onEnd_ = std::move(onEnd); }
    // Starting again after an error or an end first stops what is left of the
    // previous recording.
    bool Start(BlockCallback onBlock, ErrorCallback onError, std::string* error);
    // Stops the capture, then waits until the delivery thread has handed over
    // everything captured so far (the last block short) and ended.
    void Stop();
    // False once the recording was stopped or has ended, failed, or been
    // refused by the block callback.
    bool Running() const { return running_.load(); }

    // Peak of the last ~20 ms: left in the low 16 bits, right in the high 16
    // bits, 0..32768 each; LevelFailed when no recording runs.
    uint32_t Level() const;
    void SetCompressor(bool on) { compressor_.SetEnabled(on); }
    bool CompressorOn() const { return compressor_.Enabled(); }
    // Lost in this recording because the consumer was too slow.
    uint64_t OverrunBytes() const { return lostBytes_.load(); }
    // Overruns (pieces of captured audio the ring could not take) over the
    // input's life, every recording counted: for the metrics.
    uint64_t Overruns() const { return overruns_.load(std::memory_order_relaxed); }
    // Frames taken into the ring since construction, over every recording
    // (lost ones not counted). Once delivery has drained, the frames handed
    // to the block callback over the input's life add up to this.
    uint64_t CapturedFrames() const { return capturedFrames_.load(); }

private:
    void Put(const int16_t* pcm, int frames) override;
    void Fail(const char* why) override;
    void End() override;
    size_t FreeBytes() const override;
    void PutTail();
    void DeliveryLoop();
    CaptureBackend* BackendOf(int device, CaptureDevice* dev = nullptr);

    std::vector<std::unique_ptr<CaptureBackend>> backends_;
    std::vector<std::pair<CaptureBackend*, CaptureDevice>> table_;
    std::vector<CaptureDevice> devices_;
    int selected_ = 0;
    CaptureBackend* active_ = nullptr;

    RingBuffer ring_{static_cast<size_t>(RecRate) * RecFrameBytes * RingSeconds};
    Compressor compressor_{RecRate};
    const int compressorDelay_; // frames
    // Producer side: the capture thread, or the main thread once the backend has stopped.
    int staleFrames_ = 0;               // compressor output still to drop at the start
    std::atomic<bool> tailPending_{false}; // the compressor still holds the recording's last frames
    BlockCallback onBlock_;
    ErrorCallback onError_;
    EndCallback onEnd_;
    std::thread delivery_;
    std::atomic<bool> running_{false}, stopDelivery_{false};
    std::atomic<uint64_t> lostBytes_{0}, capturedFrames_{0}, overruns_{0};
    std::atomic<bool> failed_{false}, ended_{false};
    const char* failWhy_ = nullptr; // set once before failed_
    // Level: peaks of the current and the previous 10 ms window.
    std::atomic<uint32_t> levelNow_{0}, levelPrev_{0};
    uint32_t windowPeakL_ = 0, windowPeakR_ = 0;
    int windowFrames_ = 0;
};

} // namespace mirel::audio
