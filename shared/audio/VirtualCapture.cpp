// The virtual input: a generated programme-like test signal, or an audio
// file played in a loop, both paced in real time. It lets the recorder run
// and record on a machine without any sound device.
#include "audio/AudioInput.h"
#include "audio/DecodeStream.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace mirel::audio {

namespace {

constexpr int ChunkFrames = RecRate / 50; // 20 ms

// Programme-like: a melody and bass with slow level changes for 22 s, then
// 6 s of silence (so a sound-sensitive channel can be seen stopping), again.
class TestSignal {
public:
    void Fill(int16_t* pcm, int frames, float gain) {
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < frames; ++i, ++n_) {
            const double t = double(n_) / RecRate;
            const double cycle = std::fmod(t, 28.0);
            double v = 0;
            if (cycle < 22.0) {
                const double env = 0.5 + 0.45 * std::sin(2 * pi * t / 5.0);
                const double note = 220.0 * std::pow(2.0, double(static_cast<int>(t * 3) % 8) / 12.0);
                phase1_ += 2 * pi * note / RecRate;
                phase2_ += 2 * pi * 110.0 / RecRate;
                noise_ = noise_ * 1664525u + 1013904223u;
                const double hiss = (double(noise_ >> 8) / double(1u << 24) - 0.5) * 0.02;
                v = env * (0.4 * std::sin(phase1_) + 0.2 * std::sin(phase2_)) + hiss;
                // fade the programme in and out around the pause
                if (cycle < 0.05) v *= cycle / 0.05;
                if (cycle > 21.95) v *= (22.0 - cycle) / 0.05;
            }
            const auto s = static_cast<int16_t>(std::lround(std::clamp(v * gain, -1.0, 1.0) * 32000));
            pcm[2 * i] = s;
            pcm[2 * i + 1] = static_cast<int16_t>(s * 0.8);
        }
    }

private:
    uint64_t n_ = 0;
    double phase1_ = 0, phase2_ = 0;
    uint32_t noise_ = 12345;
};

class VirtualCapture : public CaptureBackend {
public:
    explicit VirtualCapture(std::string file) : file_(std::move(file)) {}
    ~VirtualCapture() override { Stop(); }
    std::string Name() const override { return "virtual"; }

    std::vector<CaptureDevice> Devices() override {
        std::vector<CaptureDevice> d{{"Mirel test signal", false, "signal"}};
        if (!file_.empty()) d.push_back({"Mirel file: " + file_.substr(file_.find_last_of('/') + 1), false, "file"});
        return d;
    }
    bool SelectDevice(const CaptureDevice& d, std::string*) override {
        useFile_ = d.id == "file";
        return true;
    }
    std::vector<InputLine> Lines() override {
        return {{useFile_ ? "File" : "Test signal", false, true, volume_.load()}};
    }
    bool SetLine(int index, bool, float volume, int* errorCode) override {
        if (index != 0) {
            if (errorCode) *errorCode = 37;
            return false;
        }
        if (volume >= 0) volume_ = std::min(volume, 1.0f);
        return true;
    }
    bool Start(Sink* sink, std::string* error) override {
        Stop();
        if (useFile_ && !decoder_.Open(file_, RecRate, RecChannels)) {
            if (error) *error = "cannot play the input file " + file_ + " (error " + std::to_string(decoder_.LastError()) + ")";
            return false;
        }
        stop_ = false;
        thread_ = std::thread([this, sink] { Run(sink); });
        return true;
    }
    void Stop() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Run(Sink* sink) {
        int16_t chunk[ChunkFrames * 2];

        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_.load()) {
            if (useFile_) {
                int got = 0;
                while (got < ChunkFrames) {
                    const int n = decoder_.Read(chunk + got * 2, (ChunkFrames - got) * RecFrameBytes);
                    if (n > 0) {
                        got += n / RecFrameBytes;
                        continue;
                    }
                    if (n < 0 || !decoder_.SetPosition(0)) { // the end: from the start again
                        sink->Fail("the input file cannot be read any more");
                        return;
                    }
                }
                const float g = volume_.load();
                for (int i = 0; i < ChunkFrames * 2; ++i) chunk[i] = static_cast<int16_t>(chunk[i] * g);
            } else {
                signal_.Fill(chunk, ChunkFrames, volume_.load());
            }
            sink->Put(chunk, ChunkFrames);
            // Real-time pacing on absolute deadlines: no drift.
            next.tv_nsec += 20000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    std::string file_;
    bool useFile_ = false;
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    TestSignal signal_;
    DecodeStream decoder_;
};

} // namespace

std::unique_ptr<CaptureBackend> MakeVirtualCapture(const std::string& file) {
    return std::make_unique<VirtualCapture>(file);
}

} // namespace mirel::audio
