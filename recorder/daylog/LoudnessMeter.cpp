// The loudness worker (see LoudnessMeter.h).
#include "daylog/LoudnessMeter.h"

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

namespace mirel::rec {

namespace {

constexpr int StepFrames = LoudnessMeter::Rate / 10; // 100 ms: the gating blocks' hop
constexpr double Day = 86400.0;

struct State {
    ebur128_state* st = nullptr;
    explicit State(int mode) : st(ebur128_init(2, LoudnessMeter::Rate, mode)) {}
    ~State() {
        if (st) ebur128_destroy(&st);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
};

double Energy(double lufs) {
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}

double DbTp(double linear) {
    return linear > 0 ? 20.0 * std::log10(linear) : -HUGE_VAL;
}

double MaxTruePeak(ebur128_state* st, bool prev) {
    double best = 0;
    for (unsigned c = 0; c < 2; ++c) {
        double v = 0;
        if ((prev ? ebur128_prev_true_peak(st, c, &v) : ebur128_true_peak(st, c, &v)) == EBUR128_SUCCESS)
            best = std::max(best, v);
    }
    return best;
}

} // namespace

struct LoudnessMeter::Worker {
    State Minute{EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_TRUE_PEAK};
    int16_t Step[StepFrames * 2] = {};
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

    struct File {
        std::unique_ptr<State> S; // integrated loudness only
        std::string Name;
        uint64_t Frames = 0;
        double Peak = 0; // the true peak (linear) of the 100 ms steps measured while it is open
    };
    std::map<int, File> Files;
    std::set<int> Recording;     // the channels with a file open during the minute: its line goes to them
    std::vector<Marker> Pending; // sorted by frame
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
        if (!w.Minute.st) return; // libebur128 could not start: no minute figures
        ebur128_add_frames_short(w.Minute.st, w.Step, StepFrames);
        ++w.Steps;
        const TDateTime t = timeOf(w.Pos);
        if (w.InMinute && t >= w.MinuteEnd - 1e-9) writeMinute();
        if (!w.InMinute) {
            w.InMinute = true;
            w.M = MinuteLoudness{};
            w.M.Start = t;
            w.MinuteEnd = (std::floor(t * 1440.0 + 1e-7) + 1.0) / 1440.0;
            w.ShortEnergy = 0;
            w.ShortCount = 0;
        }
        w.M.Seconds += 0.1;
        double m = -HUGE_VAL, s = -HUGE_VAL;
        ebur128_loudness_momentary(w.Minute.st, &m);
        ebur128_loudness_shortterm(w.Minute.st, &s);
        if (!(m >= SilenceLufs)) w.M.SilentSeconds += 0.1;
        if (w.Steps >= 4) {
            // A whole 400 ms block: the same blocks libebur128 gates.
            w.M.MomentaryMax = std::max(w.M.MomentaryMax, m);
            if (m >= SilenceLufs) {
                auto& b = w.M.Blocks[LoudnessBin(m)];
                ++b.first;
                b.second += Energy(m);
            }
        }
        if (w.Steps >= 30 && std::isfinite(s)) {
            w.M.ShortTermMax = std::max(w.M.ShortTermMax, s);
            w.ShortEnergy += Energy(s);
            ++w.ShortCount;
            if (s >= SilenceLufs) ++w.M.ShortTerm[LoudnessBin(s)];
        }
        // One true-peak measurement (4x oversampling, the costly part) serves
        // the minute and the files open during the step.
        const double stepPeak = MaxTruePeak(w.Minute.st, true);
        w.M.TruePeakMax = std::max(w.M.TruePeakMax, DbTp(stepPeak));
        for (auto& [ch, file] : w.Files)
            file.Peak = std::max(file.Peak, stepPeak);
    };
    auto applyMarker = [&](const Marker& mk) {
        if (mk.Start) {
            Worker::File f;
            f.S = std::make_unique<State>(EBUR128_MODE_I);
            f.Name = mk.Name;
            w.Files[mk.Channel] = std::move(f);
            w.Recording.insert(mk.Channel);
            return;
        }
        std::optional<double> lufs, tp;
        auto it = w.Files.find(mk.Channel);
        if (it != w.Files.end() && it->second.Name == mk.Name && it->second.S->st) {
            double g = -HUGE_VAL;
            if (ebur128_loudness_global(it->second.S->st, &g) == EBUR128_SUCCESS && std::isfinite(g))
                lufs = g;
            if (it->second.Frames > 0 && it->second.Peak > 0) {
                const double p = DbTp(it->second.Peak);
                if (std::isfinite(p)) tp = p;
            }
        }
        if (it != w.Files.end() && it->second.Name == mk.Name) w.Files.erase(it);
        writer_.Append(mk.Channel, mk.EndTime, FileEndLine(mk.EndTime, mk.Name, mk.Samples, lufs, tp));
    };
    auto measure = [&](const int16_t* p, size_t n) {
        for (auto& [ch, f] : w.Files) {
            if (f.S->st) ebur128_add_frames_short(f.S->st, p, n);
            f.Frames += n;
        }
        while (n > 0) {
            const size_t k = std::min<size_t>(n, static_cast<size_t>(StepFrames - w.StepFill));
            std::memcpy(w.Step + w.StepFill * 2, p, k * 2 * sizeof(int16_t));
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
