// Loudness of the input (ITU-R BS.1770-4 / EBU R 128, Bs1770.h):
// per minute the momentary maximum, short-term maximum and mean, the true
// peak maximum and the silent seconds, with the gating blocks binned so that
// an hour's or a day's integrated loudness and loudness range can be worked
// out later (DayLogLines.h); per recording its integrated loudness over
// exactly the recording's samples and its true peak over the 100 ms steps
// measured while it was open. The K-weighting and the 4x oversampled true
// peak run once over the input; the minute and the recordings share them.
//
// One meter measures the input: both recording channels record the same
// input signal, so their files are measured from the one stream and the
// minute figures go into the day log of every channel that records during
// the minute.
//
// Input: 44100 Hz, stereo, interleaved 16-bit PCM, numbered by the input's
// frame index. The delivery thread hands it over with Feed(), which copies
// into a lock-free single-producer ring of fixed chunks (no lock, no
// allocation, no logging); a full ring drops the chunk and counts it.
//
// Recordings are marked by frame index: file start and end markers (main
// thread) name the frame where the file's audio begins and ends. The worker
// applies a marker when the audio stream reaches that frame, splitting a
// chunk there, so the file's figures cover exactly its samples. A marker
// whose frame has already gone through (it came late) takes effect where the
// worker stands.
//
// Times: the main thread anchors frame indices to the wall clock with
// Anchor(frame, time) (at start and at every tick); the worker dates a
// minute from the latest anchor. Minutes follow the wall clock (a minute line
// closes at the first 100 ms step at or past the next whole minute).
//
// Results are written by the worker into the DayLogWriter (thread-safe).
//
// Threads: constructor, Start, Stop, Anchor, MarkFileStart, MarkFileEnd on
// the main thread; Feed on the delivery thread; Dropped anywhere.
#pragma once

#include "daylog/DayLogLines.h"
#include "daylog/DayLogWriter.h"
#include "engine/SpscQueue.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel::rec {

class LoudnessMeter {
public:
    static constexpr int Rate = 44100;
    static constexpr int ChunkFrames = 1024;

    explicit LoudnessMeter(DayLogWriter& writer);
    ~LoudnessMeter(); // stops the worker (Stop)
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Main thread: starts the worker; frame firstFrame is at time t.
    void Start(uint64_t firstFrame, TDateTime t);
    // Main thread: measures what the ring still holds, ends every open file
    // measurement (its end line is written), writes the last partial
    // minute, and joins the worker.
    void Stop();
    // Main thread: frame is at local time t.
    void Anchor(uint64_t frame, TDateTime t);

    // Main thread: channel's recording name starts with frame startFrame.
    void MarkFileStart(int channel, uint64_t startFrame, const std::string& name);
    // Main thread: channel's recording name ended at time t with samples
    // frames (its audio is startFrame .. startFrame + samples); the worker
    // writes the file's end line with its loudness once it got there.
    void MarkFileEnd(int channel, TDateTime t, const std::string& name, uint64_t samples);

    // Delivery thread: frames of interleaved stereo PCM starting at input
    // frame index frameIndex. Never allocates or locks; never blocks unless
    // lossless.
    void Feed(const int16_t* pcm, size_t frames, uint64_t frameIndex);
    // Before Start: a full ring makes Feed wait for the worker instead of
    // dropping (replays at full speed, where no capture runs behind the
    // delivery thread and every frame must be measured).
    void SetLossless(bool on) { lossless_.store(on); }

    // Frames that found the ring full (not measured).
    uint64_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

    // Worker's view for tests: the frames measured so far.
    uint64_t MeasuredFrames() const { return measured_.load(); }

private:
    struct Chunk {
        uint64_t Frame = 0;
        uint32_t Frames = 0;
        int16_t Pcm[ChunkFrames * 2];
    };
    struct Marker {
        bool Start = true;
        int Channel = 0;
        uint64_t Frame = 0;
        std::string Name;
        TDateTime EndTime = 0;
        uint64_t Samples = 0;
    };
    struct Worker;

    void Run();

    DayLogWriter& writer_;
    std::unique_ptr<SpscQueue<Chunk, 512>> ring_;
    std::unique_ptr<Worker> w_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> lossless_{false};
    std::atomic<bool> running_{false}; // the worker takes chunks (a lossless Feed may wait)
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> measured_{0};
    Chunk feedChunk_; // delivery thread: the chunk being copied into the ring
    std::mutex mu_;   // guards markers_ and the anchor (main thread <-> worker)
    std::vector<Marker> markers_;
    uint64_t anchorFrame_ = 0;
    TDateTime anchorTime_ = 0;
    std::map<int, uint64_t> startFrames_; // main thread: each channel's running file's first frame
};

} // namespace mirel::rec
