#include "audio/AudioInput.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>

namespace mirel::audio {

std::unique_ptr<AudioInput> AudioInput::Open(Choice choice, const std::string& virtualFile) {
    std::vector<std::unique_ptr<CaptureBackend>> list;
    std::string err;
    if (choice == Choice::Auto || choice == Choice::Pulse)
        if (auto p = MakePulseCapture(&err)) list.push_back(std::move(p));
    if ((choice == Choice::Auto && list.empty()) || choice == Choice::Alsa)
        if (auto a = MakeAlsaCapture()) list.push_back(std::move(a));
    // The virtual input is offered always: alone when nothing else exists.
    list.push_back(MakeVirtualCapture(virtualFile));
    return std::make_unique<AudioInput>(std::move(list));
}

AudioInput::AudioInput(std::vector<std::unique_ptr<CaptureBackend>> backends) : backends_(std::move(backends)) {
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
    failWhy_ = nullptr;
    windowPeakL_ = windowPeakR_ = 0;
    windowFrames_ = 0;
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
    }
    stopDelivery_ = true;
    if (delivery_.joinable()) delivery_.join();
    running_ = false;
}

uint32_t AudioInput::Level() const {
    if (!running_.load() || failed_.load()) return LevelFailed;
    const uint32_t a = levelNow_.load(std::memory_order_relaxed), b = levelPrev_.load(std::memory_order_relaxed);
    return std::max(a & 0xFFFF, b & 0xFFFF) | (std::max(a >> 16, b >> 16) << 16);
}

// Capture thread: compressor, level, ring. Nothing here allocates, locks or logs.
void AudioInput::Put(const int16_t* pcm, int frames) {
    constexpr int Chunk = 1024;
    int16_t work[Chunk * 2];
    constexpr int WindowFrames = RecRate / 100; // 10 ms
    while (frames > 0) {
        const int n = std::min(frames, Chunk);
        std::memcpy(work, pcm, static_cast<size_t>(n) * RecFrameBytes);
        compressor_.Process(work, n);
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
        if (!ring_.Write(work, static_cast<size_t>(n) * RecFrameBytes))
            lostBytes_.fetch_add(static_cast<uint64_t>(n) * RecFrameBytes, std::memory_order_relaxed);
        pcm += 2 * n;
        frames -= n;
    }
}

void AudioInput::Fail(const char* why) {
    if (failed_.load()) return;
    failWhy_ = why;
    failed_.store(true);
}

void AudioInput::DeliveryLoop() {
    std::vector<uint8_t> block(BlockBytes);
    bool overrunReported = false, keepGoing = true;
    while (keepGoing && !stopDelivery_.load()) {
        if (ring_.Available() >= static_cast<size_t>(BlockBytes)) {
            ring_.Read(block.data(), block.size());
            if (onBlock_ && !onBlock_(block.data(), BlockBytes)) keepGoing = false;
            continue;
        }
        const uint64_t lost = lostBytes_.load();
        if (lost > 0 && !overrunReported) {
            overrunReported = true;
            if (onError_)
                onError_("Audio input overrun: " + std::to_string(lost / RecFrameBytes) +
                         " frames could not be kept (the recording consumer was too slow)");
        }
        if (failed_.load()) {
            if (onError_) onError_(std::string("Audio input stopped: ") + (failWhy_ ? failWhy_ : "device lost"));
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    running_ = false;
}

} // namespace mirel::audio
