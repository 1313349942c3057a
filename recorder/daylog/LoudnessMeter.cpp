// The loudness worker (see LoudnessMeter.h).
#include "daylog/LoudnessMeter.h"

#include "daylog/Bs1770.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace mirel::rec {

namespace {

constexpr int StepFrames = LoudnessMeter::Rate / 10; // 100 ms: the gating blocks' hop
constexpr int MomentarySteps = 4;                    // 400 ms
constexpr int ShortTermSteps = 30;                   // 3 s
constexpr double Day = 86400.0;

double Energy(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

double DbTp(double linear) {
    return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

} // namespace

struct LoudnessMeter::Worker {
    // One K-weighting and one true-peak interpolator measure the input; the
    // minute and every open recording take their figures from their output.
    KWeighting Weighting{static_cast<double>(Rate)};
    TruePeak4x Peak;
    std::array<double, StepFrames> Power{}; // the weighted power of each frame of a piece
    double StepPower = 0;                   // summed over the step so far
    float StepPeak = 0;
    float MinutePeak = 0;                         // the minute's true peak so far (linear)
    std::array<double, ShortTermSteps> History{}; // the last steps' summed powers
    int StepFill = 0;
    uint64_t Steps = 0;
    bool Positioned = false;
    uint64_t Pos = 0; // the next frame to measure
    uint64_t AnchorFrame = 0;
    TDateTime AnchorTime = 0;

    bool InMinute = false;
    MinuteLoudness M;
    TDateTime MinuteEnd = 0;
    double ShortEnergy = 0;
    uint32_t ShortCount = 0;

    // A recording's own 100 ms steps count from its first frame, so its
    // blocks are the ones a meter run over the file alone would gate.
    struct File {
        std::string Name;
        uint64_t Frames = 0;
        float Peak = 0; // the true peak (linear) of its frames
        double SubPower = 0;
        int SubFill = 0;
        std::array<double, MomentarySteps> Subs{};
        uint64_t SubCount = 0;
        Bs1770Gate Gate;

        void Add(const double* power, size_t n) {
            while (n > 0) {
                const size_t k = std::min<size_t>(n, static_cast<size_t>(StepFrames - SubFill));
                for (size_t i = 0; i < k; ++i)
                    SubPower += power[i];
                SubFill += static_cast<int>(k);
                power += k;
                n -= k;
                if (SubFill < StepFrames) break;
                Subs[SubCount++ % MomentarySteps] = SubPower;
                SubPower = 0;
                SubFill = 0;
                if (SubCount >= MomentarySteps) {
                    double sum = 0;
                    for (double v : Subs)
                        sum += v;
                    Gate.AddBlock(sum / (MomentarySteps * StepFrames));
                }
            }
        }
    };
    std::map<int, File> Files;
    std::set<int> Recording;     // the channels with a file open during the minute: its line goes to them
    std::vector<Marker> Pending; // sorted by frame

    // Mean power of the last steps (fewer at the start count as silence).
    double MeanOfLast(int steps) const {
        double sum = 0;
        const uint64_t have = std::min<uint64_t>(Steps, static_cast<uint64_t>(steps));
        for (uint64_t i = 1; i <= have; ++i)
            sum += History[(Steps - i) % ShortTermSteps];
        return sum / (static_cast<double>(steps) * StepFrames);
    }
};

LoudnessMeter::LoudnessMeter(DayLogWriter& writer)
    : writer_(writer), ring_(std::make_unique<SpscQueue<Chunk, 512>>()), w_(std::make_unique<Worker>()) {}

LoudnessMeter::~LoudnessMeter() {
    Stop();
}

void LoudnessMeter::Start(uint64_t firstFrame, TDateTime t) {
    if (thread_.joinable()) return;
    Anchor(firstFrame, t);
    stop_.store(false);
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
}

void LoudnessMeter::Stop() {
    if (!thread_.joinable()) {
        // Never started: file ends still pending are written (without figures).
        {
            std::lock_guard lock(mu_);
            if (markers_.empty()) return;
        }
        stop_.store(true);
        thread_ = std::thread([this] { Run(); });
    }
    stop_.store(true);
    thread_.join();
    running_.store(false);
}

void LoudnessMeter::Anchor(uint64_t frame, TDateTime t) {
    std::lock_guard lock(mu_);
    anchorFrame_ = frame;
    anchorTime_ = t;
}

void LoudnessMeter::MarkFileStart(int channel, uint64_t startFrame, const std::string& name) {
    startFrames_[channel] = startFrame;
    std::lock_guard lock(mu_);
    markers_.push_back(Marker{true, channel, startFrame, name, 0, 0});
}

void LoudnessMeter::MarkFileEnd(int channel, TDateTime t, const std::string& name, uint64_t samples) {
    auto it = startFrames_.find(channel);
    const uint64_t end = it != startFrames_.end() ? it->second + samples : 0;
    if (it != startFrames_.end()) startFrames_.erase(it);
    std::lock_guard lock(mu_);
    markers_.push_back(Marker{false, channel, end, name, t, samples});
}

void LoudnessMeter::Feed(const int16_t* pcm, size_t frames, uint64_t frameIndex) {
    while (frames > 0) {
        const size_t n = std::min<size_t>(frames, ChunkFrames);
        Chunk& c = feedChunk_;
        c.Frame = frameIndex;
        c.Frames = static_cast<uint32_t>(n);
        std::memcpy(c.Pcm, pcm, n * 2 * sizeof(int16_t));
        bool pushed = ring_->Push(c);
        while (!pushed && lossless_.load(std::memory_order_relaxed) &&
               running_.load(std::memory_order_relaxed) && !stop_.load(std::memory_order_relaxed)) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            pushed = ring_->Push(c);
        }
        if (!pushed) dropped_.fetch_add(n, std::memory_order_relaxed); // frames lost
        pcm += n * 2;
        frames -= n;
        frameIndex += n;
    }
}

void LoudnessMeter::Run() {
    Worker& w = *w_;
    auto timeOf = [&](uint64_t frame) {
        return w.AnchorTime + (static_cast<double>(frame) - static_cast<double>(w.AnchorFrame)) / Rate / Day;
    };
    auto writeMinute = [&] {
        if (!w.InMinute || w.M.Seconds <= 0) return;
        if (w.ShortCount > 0) w.M.ShortTermMean = -0.691 + 10.0 * std::log10(w.ShortEnergy / w.ShortCount);
        const std::string line = LoudnessLine(w.M);
        for (int ch : w.Recording)
            writer_.Append(ch, w.M.Start, line);
        w.Recording.clear();
        for (const auto& [ch, file] : w.Files)
            w.Recording.insert(ch); // still open in the next minute
        w.InMinute = false;
    };
    auto stepDone = [&] {
        w.StepFill = 0;
        w.History[w.Steps % ShortTermSteps] = w.StepPower;
        w.StepPower = 0;
        ++w.Steps;
        const float stepPeak = w.StepPeak;
        w.StepPeak = 0;
        const TDateTime t = timeOf(w.Pos);
        if (w.InMinute && t >= w.MinuteEnd - 1e-9) writeMinute();
        if (!w.InMinute) {
            w.InMinute = true;
            w.M = MinuteLoudness{};
            w.MinutePeak = 0;
            w.M.Start = t;
            w.MinuteEnd = (std::floor(t * 1440.0 + 1e-7) + 1.0) / 1440.0;
            w.ShortEnergy = 0;
            w.ShortCount = 0;
        }
        w.M.Seconds += 0.1;
        const double m = LoudnessOf(w.MeanOfLast(MomentarySteps));
        const double s = LoudnessOf(w.MeanOfLast(ShortTermSteps));
        if (!(m >= SilenceLufs)) w.M.SilentSeconds += 0.1;
        if (w.Steps >= MomentarySteps) {
            // A whole 400 ms block: the blocks the gating counts.
            w.M.MomentaryMax = std::max(w.M.MomentaryMax, m);
            if (m >= SilenceLufs) {
                auto& b = w.M.Blocks[LoudnessBin(m)];
                ++b.first;
                b.second += Energy(m);
            }
        }
        if (w.Steps >= ShortTermSteps && std::isfinite(s)) {
            w.M.ShortTermMax = std::max(w.M.ShortTermMax, s);
            w.ShortEnergy += Energy(s);
            ++w.ShortCount;
            if (s >= SilenceLufs) ++w.M.ShortTerm[LoudnessBin(s)];
        }
        w.MinutePeak = std::max(w.MinutePeak, stepPeak);
        w.M.TruePeakMax = DbTp(w.MinutePeak);
    };
    auto applyMarker = [&](const Marker& mk) {
        if (mk.Start) {
            Worker::File& f = w.Files[mk.Channel];
            f = Worker::File{};
            f.Name = mk.Name;
            w.Recording.insert(mk.Channel);
            return;
        }
        std::optional<double> lufs, tp;
        auto it = w.Files.find(mk.Channel);
        if (it != w.Files.end() && it->second.Name == mk.Name) {
            lufs = it->second.Gate.Integrated();
            if (it->second.Frames > 0 && it->second.Peak > 0) {
                const double p = DbTp(it->second.Peak);
                if (std::isfinite(p)) tp = p;
            }
        }
        if (it != w.Files.end() && it->second.Name == mk.Name) w.Files.erase(it);
        writer_.Append(mk.Channel, mk.EndTime, FileEndLine(mk.EndTime, mk.Name, mk.Samples, lufs, tp));
    };
    auto measure = [&](const int16_t* p, size_t n) {
        while (n > 0) {
            const size_t k = std::min<size_t>(n, static_cast<size_t>(StepFrames - w.StepFill));
            w.Weighting.Process(p, k, w.Power.data());
            // The true peak need only be worked out where it can raise the
            // lowest maximum kept: the minute's (none when this step may
            // begin the next minute) and each open recording's.
            const TDateTime stepEnd = timeOf(w.Pos + static_cast<uint64_t>(StepFrames - w.StepFill));
            const bool sameMinute = w.InMinute && stepEnd < w.MinuteEnd - 1.0 / Day;
            float floor = sameMinute ? w.MinutePeak : 0.0f;
            for (const auto& [ch, f] : w.Files)
                floor = std::min(floor, f.Peak);
            const float peak = w.Peak.Process(p, k, floor);
            double sum = 0;
            for (size_t i = 0; i < k; ++i)
                sum += w.Power[i];
            w.StepPower += sum;
            w.StepPeak = std::max(w.StepPeak, peak);
            for (auto& [ch, f] : w.Files) {
                f.Add(w.Power.data(), k);
                f.Frames += k;
                f.Peak = std::max(f.Peak, peak);
            }
            w.StepFill += static_cast<int>(k);
            w.Pos += k;
            p += k * 2;
            n -= k;
            if (w.StepFill == StepFrames) stepDone();
        }
    };
    auto takeMarkers = [&] {
        std::lock_guard lock(mu_);
        w.AnchorFrame = anchorFrame_;
        w.AnchorTime = anchorTime_;
        for (Marker& m : markers_)
            w.Pending.push_back(std::move(m));
        markers_.clear();
        std::stable_sort(w.Pending.begin(), w.Pending.end(),
                         [](const Marker& a, const Marker& b) { return a.Frame < b.Frame; });
    };
    // Markers due at or before the frame about to be measured.
    auto applyDue = [&](uint64_t upTo) {
        size_t i = 0;
        while (i < w.Pending.size() && w.Pending[i].Frame <= upTo)
            applyMarker(w.Pending[i++]);
        w.Pending.erase(w.Pending.begin(), w.Pending.begin() + static_cast<std::ptrdiff_t>(i));
    };
    auto process = [&](const Chunk& c) {
        uint64_t f = c.Frame;
        const int16_t* p = c.Pcm;
        size_t n = c.Frames;
        if (!w.Positioned) {
            w.Positioned = true;
            w.Pos = f;
        }
        if (f < w.Pos) { // already measured
            const uint64_t skip = std::min<uint64_t>(w.Pos - f, n);
            p += skip * 2;
            n -= skip;
            f += skip;
        }
        if (f > w.Pos) w.Pos = f; // a gap (dropped chunks): measured on from here
        while (n > 0) {
            applyDue(w.Pos);
            size_t k = n;
            if (!w.Pending.empty() && w.Pending.front().Frame < w.Pos + n)
                k = w.Pending.front().Frame - w.Pos;
            measure(p, k);
            p += k * 2;
            n -= k;
        }
        measured_.store(w.Pos);
    };
    for (;;) {
        const bool stopping = stop_.load();
        takeMarkers();
        bool any = false;
        while (const Chunk* c = ring_->Front()) {
            // Markers are taken before every chunk: one pushed before its
            // frame was fed is then always in place when that frame comes.
            takeMarkers();
            process(*c);
            ring_->PopFront();
            any = true;
        }
        if (w.Positioned) applyDue(w.Pos);
        if (stopping) {
            takeMarkers();
            applyDue(UINT64_MAX);
            writeMinute();
            return;
        }
        if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace mirel::rec
