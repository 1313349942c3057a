// The virtual input: a generated programme-like test signal, or an audio
// file played in a loop or once. Both are paced in real time, or unpaced: as
// fast as the ring takes them, waiting for room instead of overrunning. It
// lets the recorder run and record on a machine without any sound device,
// and replay a file through the whole recording path faster than real time.
#include "audio/AudioInput.h"
#include "audio/DecodeStream.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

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
    VirtualCapture(std::string file, VirtualOptions opt) : file_(std::move(file)), opt_(opt) {}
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
    // The capture thread.
    void Run(Sink* sink) {
        int16_t chunk[ChunkFrames * 2];

        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        while (!stop_.load()) {
            int frames = ChunkFrames;
            bool end = false;
            if (useFile_) {
                frames = ReadFile(chunk, &end);
                if (frames < 0) {
                    sink->Fail("the input file cannot be read any more");
                    return;
                }
                const float g = volume_.load();
                if (g != 1.0f) // at full volume the file's samples pass as they are
                    for (int i = 0; i < frames * 2; ++i) chunk[i] = static_cast<int16_t>(chunk[i] * g);
            } else {
                signal_.Fill(chunk, frames, volume_.load());
            }
            if (opt_.unpaced) // back-pressure: wait for room rather than overrun
                while (sink->FreeBytes() < static_cast<size_t>(frames) * RecFrameBytes) {
                    if (stop_.load()) return;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            if (frames > 0) sink->Put(chunk, frames);
            if (end) {
                sink->End();
                return;
            }
            if (opt_.unpaced) continue;
            // Real-time pacing on absolute deadlines: no drift.
            next.tv_nsec += 20000000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_nsec -= 1000000000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        }
    }

    // A chunk of the file: whole at its end too when it loops (from its start
    // again), or once, what is left of it (maybe nothing), with *end set.
    // -1: the file cannot be read, or holds no audio to loop.
    int ReadFile(int16_t* chunk, bool* end) {
        int got = 0;
        bool rewound = false;
        while (got < ChunkFrames) {
            const int n = decoder_.Read(chunk + got * 2, (ChunkFrames - got) * RecFrameBytes);
            if (n > 0) {
                got += n / RecFrameBytes;
                rewound = false;
                continue;
            }
            if (n < 0) return -1;
            if (opt_.once) {
                *end = true;
                break;
            }
            if (rewound || !decoder_.SetPosition(0)) return -1;
            rewound = true;
        }
        return got;
    }

    std::string file_;
    const VirtualOptions opt_;
    bool useFile_ = false;
    std::atomic<float> volume_{1.0f};
    std::atomic<bool> stop_{false};
    std::thread thread_;
    TestSignal signal_;
    DecodeStream decoder_;
};

} // namespace

std::unique_ptr<CaptureBackend> MakeVirtualCapture(const std::string& file, VirtualOptions opt) {
    return std::make_unique<VirtualCapture>(file, opt);
}

} // namespace mirel::audio
