#include "audio/AudioInput.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>

namespace mirel::audio {

namespace {

// The compressor delays all audio by its pre-delay, on or off. Found once,
// from where an impulse comes out of a fresh one, so that nothing here
// repeats the compressor's own arithmetic.
int CompressorDelay() {
    Compressor probe(RecRate);
    for (int i = 0; i < RecRate; ++i) {
        int16_t frame[2] = {i == 0 ? int16_t{16384} : int16_t{0}, 0};
        probe.Process(frame, 1);
        if (frame[0] != 0) return i;
    }
    return 0;
}

} // namespace

std::unique_ptr<AudioInput> AudioInput::Open(Choice choice, const std::string& virtualFile, VirtualOptions opt) {
    std::vector<std::unique_ptr<CaptureBackend>> list;
    std::string err;
    if (choice == Choice::Auto || choice == Choice::Pulse)
        if (auto p = MakePulseCapture(&err)) list.push_back(std::move(p));
    if ((choice == Choice::Auto && list.empty()) || choice == Choice::Alsa)
        if (auto a = MakeAlsaCapture()) list.push_back(std::move(a));
    // The virtual input is offered always: alone when nothing else exists.
    list.push_back(MakeVirtualCapture(virtualFile, opt));
    return std::make_unique<AudioInput>(std::move(list));
}

AudioInput::AudioInput(std::vector<std::unique_ptr<CaptureBackend>> backends)
    : backends_(std::move(backends)), compressorDelay_(CompressorDelay()) {
    RefreshDevices();
}

AudioInput::~AudioInput() { Stop(); }

std::string AudioInput::BackendName() const {
    std::string s;
    for (const auto& b : backends_) s += (s.empty() ? "" : " + ") + b->Name();
    return s;
}

void AudioInput::RefreshDevices() {
    table_.clear();
    devices_.clear();
    for (const auto& b : backends_)
        for (const CaptureDevice& d : b->Devices()) {
            table_.emplace_back(b.get(), d);
            devices_.push_back(d);
        }
}

CaptureBackend* AudioInput::BackendOf(int device, CaptureDevice* dev) {
    if (device < 0 || device >= static_cast<int>(table_.size())) return nullptr;
    if (dev) *dev = table_[static_cast<size_t>(device)].second;
    return table_[static_cast<size_t>(device)].first;
}

bool AudioInput::SelectDevice(int n, std::string* error) {
    CaptureDevice d;
    CaptureBackend* b = BackendOf(n, &d);
    if (!b) {
        if (error) *error = "no such recording device";
        return false;
    }
    if (!b->SelectDevice(d, error)) return false;
    selected_ = n;
    return true;
}

std::vector<InputLine> AudioInput::Lines() {
    CaptureBackend* b = BackendOf(selected_);
    return b ? b->Lines() : std::vector<InputLine>{};
}

bool AudioInput::SetLine(int index, bool on, float volume, int* errorCode) {
    CaptureBackend* b = BackendOf(selected_);
    if (!b) {
        if (errorCode) *errorCode = -1;
        return false;
    }
    return b->SetLine(index, on, volume, errorCode);
}

bool AudioInput::Start(BlockCallback onBlock, ErrorCallback onError, std::string* error) {
    if (running_) return true;
    Stop(); // what an error or an end left: the backend and the finished delivery thread
    CaptureDevice d;
    CaptureBackend* b = BackendOf(selected_, &d);
    if (!b) {
        if (error) *error = "no recording device";
        return false;
    }
    onBlock_ = std::move(onBlock);
    onError_ = std::move(onError);
    ring_.Reset();
    lostBytes_ = 0;
    failed_ = false;
    ended_ = false;
    failWhy_ = nullptr;
    windowPeakL_ = windowPeakR_ = 0;
    windowFrames_ = 0;
    staleFrames_ = compressorDelay_;
    tailPending_ = true;
    levelNow_ = levelPrev_ = 0;
    stopDelivery_ = false;
    running_ = true;
    delivery_ = std::thread([this] { DeliveryLoop(); });
    if (!b->Start(this, error)) {
        stopDelivery_ = true;
        delivery_.join();
        running_ = false;
        return false;
    }
    active_ = b;
    return true;
}

void AudioInput::Stop() {
    if (active_) {
        active_->Stop();
        active_ = nullptr;
        // The capture thread has finished: this thread is the ring's producer now.
        PutTail();
    }
    // The backend puts nothing more: whatever the delivery thread finds in
    // the ring after seeing this flag is the rest of the recording.
    stopDelivery_ = true;
    if (delivery_.joinable()) delivery_.join();
    running_ = false;
}

uint32_t AudioInput::Level() const {
    if (!running_.load() || failed_.load()) return LevelFailed;
    const uint32_t a = levelNow_.load(std::memory_order_relaxed), b = levelPrev_.load(std::memory_order_relaxed);
    return std::max(a & 0xFFFF, b & 0xFFFF) | (std::max(a >> 16, b >> 16) << 16);
}

// Capture thread (for the tail, perhaps the thread that stopped the backend):
// compressor, level, ring. Nothing here allocates, locks or logs.
void AudioInput::Put(const int16_t* pcm, int frames) {
    constexpr int Chunk = 1024;
    int16_t buf[Chunk * 2];
    constexpr int WindowFrames = RecRate / 100; // 10 ms
    while (frames > 0) {
        const int got = std::min(frames, Chunk);
        std::memcpy(buf, pcm, static_cast<size_t>(got) * RecFrameBytes);
        compressor_.Process(buf, got);
        pcm += 2 * got;
        frames -= got;
        // What first comes out of the compressor's pre-delay is from before this recording.
        const int stale = std::min(got, staleFrames_);
        staleFrames_ -= stale;
        const int16_t* work = buf + 2 * stale;
        const int n = got - stale;
        if (n == 0) continue;
        for (int i = 0; i < n; ++i) {
            const uint32_t l = static_cast<uint32_t>(std::abs(static_cast<int>(work[2 * i])));
            const uint32_t r = static_cast<uint32_t>(std::abs(static_cast<int>(work[2 * i + 1])));
            windowPeakL_ = std::max(windowPeakL_, l);
            windowPeakR_ = std::max(windowPeakR_, r);
            if (++windowFrames_ == WindowFrames) {
                levelPrev_.store(levelNow_.load(std::memory_order_relaxed), std::memory_order_relaxed);
                levelNow_.store(windowPeakL_ | (windowPeakR_ << 16), std::memory_order_relaxed);
                windowPeakL_ = windowPeakR_ = 0;
                windowFrames_ = 0;
            }
        }
        if (ring_.Write(work, static_cast<size_t>(n) * RecFrameBytes))
            capturedFrames_.fetch_add(static_cast<uint64_t>(n), std::memory_order_relaxed);
        else {
            lostBytes_.fetch_add(static_cast<uint64_t>(n) * RecFrameBytes, std::memory_order_relaxed);
            overruns_.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

// The producer side, once the recording's audio is all put: the last frames
// still held in the compressor's pre-delay, pushed out with silence.
void AudioInput::PutTail() {
    if (!tailPending_.exchange(false)) return;
    static const int16_t silence[2 * 256] = {};
    for (int left = compressorDelay_; left > 0; left -= 256) Put(silence, std::min(left, 256));
}

// Capture thread, like Put.
void AudioInput::Fail(const char* why) {
    if (failed_.load()) return;
    PutTail();
    failWhy_ = why;
    failed_.store(true);
}

void AudioInput::End() {
    PutTail();
    ended_.store(true);
}

// Capture thread. Only the consumer lowers the fill, so the space seen here
// is there for the next Put (read_ may be a little stale: less space shown).
size_t AudioInput::FreeBytes() const { return ring_.Capacity() - ring_.Available(); }

// Full blocks as they fill. When the recording is stopped, has failed or has
// ended, the rest of the ring follows (the last block short), then the error
// or the end is reported and the thread ends.
void AudioInput::DeliveryLoop() {
    std::vector<uint8_t> block(BlockBytes);
    bool overrunReported = false;
    for (;;) {
        // The flags before the ring: what was put before a flag was raised is
        // in the ring by the time the flag is seen.
        const bool stopping = stopDelivery_.load(), failed = failed_.load(), ended = ended_.load();
        if (ring_.Available() >= static_cast<size_t>(BlockBytes)) {
            ring_.Read(block.data(), block.size());
            if (onBlock_ && !onBlock_(block.data(), BlockBytes)) break;
            continue;
        }
        const uint64_t lost = lostBytes_.load();
        if (lost > 0 && !overrunReported) {
            overrunReported = true;
            if (onError_)
                onError_("Audio input overrun: " + std::to_string(lost / RecFrameBytes) +
                         " frames could not be kept (the recording consumer was too slow)");
        }
        if (stopping || failed || ended) {
            const size_t rest = std::min(ring_.Available(), block.size()) / RecFrameBytes * RecFrameBytes;
            if (rest > 0) {
                ring_.Read(block.data(), rest);
                if (onBlock_ && !onBlock_(block.data(), static_cast<int>(rest))) break;
            }
            if (failed) {
                if (onError_) onError_(std::string("Audio input stopped: ") + (failWhy_ ? failWhy_ : "device lost"));
            } else if (ended) {
                if (onEnd_) onEnd_();
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running_ = false;
}

} // namespace mirel::audio
