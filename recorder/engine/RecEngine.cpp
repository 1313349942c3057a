#include "engine/RecEngine.h"

#include "alarms/AlarmCenter.h"
#include "audio/AudioInput.h"
#include "engine/FrNet.h"
#include "engine/FrRecord.h"
#include "engine/TitleWatch.h"
#include "language/ML.h"
#include "settings/TextUtil.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace mirel::rec {

namespace {

constexpr double OneSecond = 1.0 / 86400.0;
// The longest the delivery thread waits at the input's first frame for the
// start-up pass (its first tick and a five-second countdown fit; the input's
// ring holds 12 s). Past it the audio goes on and a start begins where it is.
constexpr auto HoldLimit = std::chrono::seconds(9);

std::string FormatClock(TDateTime t) {
    DateParts d;
    TimeParts tm;
    DecodeDateTime(t, d, tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d %02d:%02d:%02d", d.Day, d.Month, d.Year, tm.Hour, tm.Min, tm.Sec);
    return buf;
}

// An elapsed time as a time of day: it starts again at 00:00:00 after 24 hours.
// Blocks of 10 ms: one with a sample at full scale counts as clipped.
constexpr int ClipBlockFrames = 441;

// The higher of two levels, side by side (left low 16 bits, right high).
uint32_t MaxSides(uint32_t a, uint32_t b) {
    return std::max(a & 0xFFFF, b & 0xFFFF) | (std::max(a >> 16, b >> 16) << 16);
}

std::string FormatDuration(TDateTime span) {
    if (span < 0) span = 0;
    const TimeParts tm = DecodeTime(span);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.Hour, tm.Min, tm.Sec);
    return buf;
}

} // namespace

TRecEngine::TRecEngine(EngineOptions opt) : opt_(std::move(opt)) {
    if (!opt_.Clock || !opt_.Reporter || !opt_.Log)
        throw std::invalid_argument("the engine needs a clock, a reporter and a log");
    for (int n = 1; n <= 2; ++n)
        fr_[static_cast<size_t>(n)] = std::make_unique<TRecordChannel>(*this, n);
    fr_[3] = std::make_unique<TNetChannel>(*this, 3);
    timer1_.setTimerType(Qt::PreciseTimer);
    timer2_.setTimerType(Qt::PreciseTimer);
    timer1_.setInterval(1000);
    timer2_.setInterval(50);
    QObject::connect(&timer1_, &QTimer::timeout, this, [this] { Timer1Timer(); });
    QObject::connect(&timer2_, &QTimer::timeout, this, [this] { Timer2Timer(); });
    closer_ = std::thread([this] { CloserLoop(); });
    titles_ = std::make_unique<TTitleWatch>(*this);
    dayLog_ = std::make_unique<DayLog>();
    dayLog_->SetLossless(opt_.Fast || !opt_.Input);
    SetDayLogChannels();
    opt_.AlarmSinks.emplace_back([this](const AlarmEvent& e) { dayLog_->OnAlarm(e); });
    alarms_ = std::make_unique<AlarmCenter>(opt_.Paths.SettingsDir.empty() ? std::string()
                                                                           : AlarmJournalPath(opt_.Paths),
                                            *opt_.Log, opt_.AlarmSinks, opt_.Settings.Alarms);
}

TRecEngine::~TRecEngine() {
    if (started_) Shutdown();
    {
        std::lock_guard<std::mutex> g(closerLock_);
        closerStop_ = true;
    }
    closerWake_.notify_all();
    if (closer_.joinable()) closer_.join();
    // Whatever the closer did not get (never started) closes with the segments.
    for (int n = 1; n <= ChannelCount; ++n) SetCallbackEntry(n, nullptr);
}

bool TRecEngine::Start() {
    started_ = true;
    for (int n = 1; n <= ChannelCount; ++n) Fr(n).Initialize(n);
    Fr(3).pCurrentTitle = &CurrentTitle;
    StartFileChangedNotifications();
    alarms_->Open(Clock().Now());
    dayLog_->Start(delivered_.load(), Clock().Now());
    Timer1FirstPass = true;
    bool ok = true;
    if (opt_.Fast) {
        // The first ticks belong to the audio's first frame.
        FastTick(0, false, 0, 0);
        ok = StartRecording();
    } else {
        ok = StartRecording();
        if (opt_.Timers) {
            timer1_.start();
            timer2_.start();
        }
    }
    return ok;
}

void TRecEngine::Shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    timer1_.stop();
    timer2_.stop();
    titles_->Stop(); // no new files from titles while closing
    {
        std::lock_guard<std::mutex> g(fastLock_);
        fastAbort_ = true;
    }
    fastWake_.notify_all();
    // The input first: what it holds still goes into the running recordings.
    StopRecording();
    for (int n = 1; n <= ChannelCount; ++n) {
        TF_FrDisp& f = Fr(n);
        f.SB_Start_Tag = -1;
        f.SB_StopClick(false);
        f.Finalize();
    }
    for (int n = 1; n <= ChannelCount; ++n) Fr(n).ApplyPendingHandOvers();
    WaitForClosedSegments();
    alarms_->Close(Clock().Now());
    dayLog_->Stop(); // the files' end lines and the last minute's loudness
}

void TRecEngine::SetDayLogChannels() {
    for (int n = 1; n <= 2; ++n) {
        const tOption& o = Settings()[n];
        if (o.Path.empty())
            dayLog_->ClearChannel(n); // no folder: the channel records nothing
        else
            dayLog_->SetChannel(n, AddBackslash(o.Path), o.FNamePrefix);
    }
}

void TRecEngine::SetTickTime(TDateTime now) {
    tickTime_ = now;
    Log().SetTime(now);
    if (opt_.OnTime) opt_.OnTime(now);
}

void TRecEngine::ApplySettings(const RecSettings& s, const std::array<bool, ChannelCount + 1>& changed) {
    opt_.Settings = s;
    alarms_->SetSettings(s.Alarms);
    SetDayLogChannels();
    const TDateTime now = Clock().Now();
    for (int n = 1; n <= ChannelCount; ++n)
        if (changed[static_cast<size_t>(n)]) Fr(n).ResetPlanPosition(now);
    for (int n = 1; n <= ChannelCount; ++n)
        Fr(n).DisplayOptions();
}

void TRecEngine::StartFileChangedNotifications() { titles_->StartFileChangedNotifications(); }

// ------------------------------------------------------------------ input

bool TRecEngine::StartRecording() {
    if (!opt_.Input || inputStarted_ || shutDown_) return inputStarted_;
    lastInputTryMs_ = Clock().TickMs();
    audio::AudioInput& in = *opt_.Input;
    std::string err;
    if (inputLostReported_) {
        // A retry: the server or device may have come back under a new
        // number; the same device is looked up again by its own name.
        const int sel = in.SelectedDevice();
        const std::string id = sel >= 0 && sel < static_cast<int>(in.Devices().size())
                                   ? in.Devices()[static_cast<size_t>(sel)].id
                                   : std::string();
        in.RefreshDevices();
        for (size_t i = 0; i < in.Devices().size(); ++i)
            if (in.Devices()[i].id == id) {
                if (!in.SelectDevice(static_cast<int>(i), &err)) lastRetryError_ = err;
                break;
            }
    }
    opt_.Input->SetEndCallback([this] { QMetaObject::invokeMethod(this, [this] { OnInputEnd(); }); });
    // The input's first frame. Every frame before it has been delivered (a
    // stopped input has drained). The delivery thread waits there while the
    // recordings that begin with it are still to be handed over: the files
    // after a lost input came back (below), and at start-up those of periods
    // already running (the first tick's pass, after its countdown). Runs
    // without timers tick on their own and are not held.
    const bool back = inputLostReported_;
    const bool startUp = Timer1FirstPass && opt_.Timers && !opt_.Fast;
    originFrame_ = in.CapturedFrames();
    originDT_ = Clock().Now();
    holdDelivery_.store(back || startUp, std::memory_order_release);
    const bool ok = opt_.Input->Start([this](const uint8_t* pcm, int bytes) { return OnBlock(pcm, bytes); },
                                      [this](const std::string& msg) {
                                          QMetaObject::invokeMethod(this, [this, msg] { OnInputError(msg); });
                                      },
                                      &err);
    if (!ok) {
        holdDelivery_.store(false, std::memory_order_release);
        // Reported once per reason, not at every retry.
        if (!inputLostReported_ || err != lastRetryError_) {
            const std::string msg = "RecordStart failed! (" + err + ")";
            Log().Write(msg);
            Reporter().ErrorLine(0, msg, true);
            inputLostReported_ = true;
            lastRetryError_ = err;
        }
        return false;
    }
    lastRetryError_.clear();
    inputStarted_ = true;
    if (back) {
        inputLostReported_ = false;
        Log().Write("The audio input records again");
        // Recordings cut by the loss go on in new files, from the first frame
        // the input has captured again (both channels at the same frame).
        fromOrigin_ = true;
        for (int n = 1; n <= 2; ++n)
            if (Fr(n).IsRecording()) Fr(n).SwitchFile(Fr(n).L_OutProp_Tag, false);
        fromOrigin_ = false;
        holdDelivery_.store(false, std::memory_order_release);
    } else if (startUp) {
        startUpHeld_ = true;
    }
    return true;
}

void TRecEngine::StopRecording() {
    if (!opt_.Input || !inputStarted_) return;
    // Fast mode: the delivery thread may be waiting for a tick of this
    // thread, which is about to wait for it. While the input drains, the
    // delivery thread goes on without the ticks (the drained audio gets none).
    if (opt_.Fast) {
        {
            std::lock_guard<std::mutex> g(fastLock_);
            fastAbort_ = true;
        }
        fastWake_.notify_all();
    }
    // A delivery thread waiting at the first frame must go on to drain.
    startUpHeld_ = false;
    holdDelivery_.store(false, std::memory_order_release);
    opt_.Input->Stop(); // drains: every captured frame reaches the channels
    inputStarted_ = false;
    // The delivery thread has ended; a restarted input has its ticks again.
    if (opt_.Fast && !shutDown_) fastAbort_ = false;
    for (int n = 1; n <= ChannelCount; ++n) Fr(n).ApplyPendingHandOvers();
}

bool TRecEngine::RestartInput(const std::function<void()>& change) {
    StopRecording();
    if (change) change();
    // A choice of the operator, not a retry of the device that was lost.
    inputLostReported_ = false;
    lastRetryError_.clear();
    return StartRecording();
}

void TRecEngine::OnInputError(const std::string& message) {
    Log().Write(message);
    Reporter().ErrorLine(0, message, true);
    if (opt_.Input && inputStarted_ && !opt_.Input->Running()) {
        // The device or sound server is gone: retried every 10 s by the tick.
        StopRecording();
        inputLostReported_ = true;
        lastInputTryMs_ = Clock().TickMs();
    }
}

void TRecEngine::OnInputEnd() {
    if (shutDown_) return;
    Shutdown();
    if (opt_.OnInputEnded) opt_.OnInputEnded();
}

uint64_t TRecEngine::SplitPosition() const {
    if (fromOrigin_) return originFrame_;
    if (opt_.Fast) return static_cast<const AudioClock&>(*opt_.Clock).Frames();
    if (opt_.Input) return opt_.Input->CapturedFrames();
    if (opt_.CapturedFrames) return opt_.CapturedFrames();
    return delivered_.load();
}

TDateTime TRecEngine::SplitStamp() const {
    return fromOrigin_ ? originDT_ : tickTime_;
}

std::string TRecEngine::SplitStampText() const {
    return fromOrigin_ ? FormatClock(originDT_) : clockText_;
}

void TRecEngine::EndStartUpHold() {
    if (!startUpHeld_) return;
    startUpHeld_ = false;
    holdDelivery_.store(false, std::memory_order_release);
}

uint32_t TRecEngine::CurrentLevel() const {
    if (opt_.Input && !opt_.Fast) return opt_.Input->Level();
    return fedLevel_.load();
}

// --------------------------------------------------------- delivery thread

void TRecEngine::RecordProc(const uint8_t* buffer, int length) {
    const uint64_t start = delivered_.load(std::memory_order_relaxed);
    for (int n : {2, 1, 3})
        if (TF_FrDisp* f = callbackTable_[static_cast<size_t>(n)].load(std::memory_order_acquire))
            f->doEncode(buffer, length, start);
    // The level of the last 20 ms fed (for runs without a live input).
    const int frames = length / 4;
    const auto* s = reinterpret_cast<const int16_t*>(buffer);
    uint32_t l = 0, r = 0;
    for (int i = std::max(0, frames - 882); i < frames; ++i) {
        l = std::max<uint32_t>(l, static_cast<uint32_t>(std::abs(static_cast<int>(s[2 * i]))));
        r = std::max<uint32_t>(r, static_cast<uint32_t>(std::abs(static_cast<int>(s[2 * i + 1]))));
    }
    fedLevel_.store(std::min<uint32_t>(l, 32768) | (std::min<uint32_t>(r, 32768) << 16), std::memory_order_relaxed);
    // Blocks with a sample at full scale, for the clipping alarm.
    uint32_t clipped = 0;
    for (int b = 0; b < frames; b += ClipBlockFrames) {
        const int end = std::min(frames, b + ClipBlockFrames) * 2;
        int hit = 0;
        for (int i = b * 2; i < end; ++i)
            hit |= static_cast<int>(s[i] >= 32767) | static_cast<int>(s[i] <= -32767);
        clipped += static_cast<uint32_t>(hit);
    }
    if (clipped != 0) clippedBlocks_.fetch_add(clipped, std::memory_order_relaxed);
    dayLog_->Feed(s, static_cast<size_t>(frames), start);
    delivered_.store(start + static_cast<uint64_t>(frames), std::memory_order_release);
}

// Waits (no lock, nothing allocated) while the main thread hands over the
// recordings that begin with the input's first frame.
void TRecEngine::WaitWhileHeld() {
    const auto until = std::chrono::steady_clock::now() + HoldLimit;
    while (holdDelivery_.load(std::memory_order_acquire)) {
        if (std::chrono::steady_clock::now() >= until) {
            holdDelivery_.store(false, std::memory_order_release);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool TRecEngine::OnBlock(const uint8_t* pcm, int bytes) {
    if (holdDelivery_.load(std::memory_order_acquire)) WaitWhileHeld();
    if (!opt_.Fast) {
        RecordProc(pcm, bytes);
        return true;
    }
    // Fast mode: the ticks fall on the audio position. The 50 ms windows are
    // summed up here and handed over with each second's tick, which runs
    // before the audio from that second on is delivered (so the end of the
    // input brings no tick of its own).
    const uint64_t frames = static_cast<uint64_t>(bytes) / 4;
    uint64_t off = 0;
    while (off < frames) {
        const uint64_t d = delivered_.load();
        if (d != 0 && d % FastTick2Frames == 0 && d != lastWindowAt_) {
            lastWindowAt_ = d;
            const uint32_t level = fedLevel_.load();
            secondPeak_ = MaxSides(secondPeak_, level);
            if (d % FastTick1Frames == 0) {
                FastSync(d, loudSinceSync_, prevWindowLevel_, secondPeak_);
                loudSinceSync_ = false;
                secondPeak_ = 0;
            } else if ((level & 0xFFFF) > SilenceLevel || (level >> 16) > SilenceLevel) {
                loudSinceSync_ = true;
            }
            prevWindowLevel_ = level;
        }
        const uint64_t next = (d / FastTick2Frames + 1) * FastTick2Frames;
        const uint64_t n = std::min(frames - off, next - d);
        RecordProc(pcm + off * 4, static_cast<int>(n * 4));
        off += n;
    }
    return true;
}

void TRecEngine::FastSync(uint64_t frame, bool loud, uint32_t levelBefore, uint32_t peak) {
    if (fastAbort_.load()) return;
    static_cast<AudioClock&>(*opt_.Clock).SetFrames(frame);
    QMetaObject::invokeMethod(
        this, [this, frame, loud, levelBefore, peak] { FastTick(frame, loud, levelBefore, peak); });
    std::unique_lock<std::mutex> lk(fastLock_);
    fastWake_.wait(lk, [&] { return fastAcked_ >= frame || fastAbort_.load(); });
}

// What the 50 ms ticks of the past second would have done, then the second's
// tick and its own 50 ms tick.
void TRecEngine::FastTick(uint64_t frame, bool loud, uint32_t levelBefore, uint32_t peak) {
    if (!shutDown_) {
        static_cast<AudioClock&>(*opt_.Clock).SetFrames(frame);
        if (frame > 0) {
            alarmPeak_ = MaxSides(alarmPeak_, peak);
            if (loud) SilenceStartDT = tickTime_;
            lvL = static_cast<int>(levelBefore & 0xFFFF);
            lvR = static_cast<int>(levelBefore >> 16);
        }
        Timer1Timer();
        Timer2Timer();
    }
    {
        std::lock_guard<std::mutex> g(fastLock_);
        fastAcked_ = std::max(fastAcked_, frame);
    }
    fastWake_.notify_all();
}

// ------------------------------------------------------------------- ticks

void TRecEngine::Timer1Timer() {
    ++Timer1PassCt;
    const TDateTime now = Clock().Now();
    SetTickTime(now);
    clockText_ = FormatClock(now);

    // A jump of the clock (or the first tick): every channel's next event anew.
    if (std::fabs(now - LastTickDT) > 25 * OneSecond)
        for (int n = 1; n <= ChannelCount; ++n) Fr(n).ResetPlanPosition(now);
    LastTickDT = now;

    // The tag file's watch (started again while none runs) and its stamp check.
    titles_->Timer1Step(Timer1PassCt);

    for (int n = 1; n <= ChannelCount; ++n) {
        TF_FrDisp& f = Fr(n);
        if (!Encoding(n)) continue;
        f.L_Duration = FormatDuration(now - f.StartDT);
        if (f.StartNewFileEndTC != 0 && Clock().TickMs() >= f.StartNewFileEndTC) {
            f.StartNewFileEndTC = 0;
            f.SwitchFile(-1, false); // the announced title has ended: a new file
        }
        Reporter().ChannelChanged(n);
    }

    if (Timer1FirstPass) {
        FirstPass();
    } else {
        if (PlanExecEnabled())
            for (int n = 1; n <= ChannelCount; ++n) Fr(n).doExecuteEvent(now);
        SoundRule();
    }

    for (int n = 1; n <= ChannelCount; ++n) {
        Fr(n).PollWriteState();
        Fr(n).CheckRecordingPlace();
    }
    CollectSegments();
    if (opt_.Input && !inputStarted_ && !shutDown_ && Clock().TickMs() - lastInputTryMs_ >= 10000) StartRecording();
    AlarmTick(now);
    dayLog_->OnTime(SplitPosition(), SplitStamp());
    ReportDayLogFailures();
}

void TRecEngine::ReportDayLogFailures() {
    // Said once per reason (a planted link, a full disk), not once per line.
    const uint64_t failures = dayLog_->Writer().Failures();
    if (failures == dayLogFailures_) return;
    dayLogFailures_ = failures;
    const std::string why = dayLog_->Writer().LastError();
    if (why == dayLogErrorSaid_) return;
    dayLogErrorSaid_ = why;
    Log().Write("The day log cannot be written: " + why);
}

void TRecEngine::FirstPass() {
    Timer1FirstPass = false;
    StartDT = tickTime_;
    int count = 0;
    for (int n = 1; n <= ChannelCount; ++n) {
        const tOption& o = Settings()[n];
        TF_FrDisp& f = Fr(n);
        f.Plan.ContEventInx = -1;
        if (!o.AutoRecord || f.Plan.CurEventInx <= 0) continue;
        if (o.Events[2].DOW == EventEndDOW) f.Plan.ContEventInx = 1;
        const int k = f.Plan.CurEventInx == 1 ? o.Events.Count() : f.Plan.CurEventInx - 1;
        if (k >= 1 && o.Events[k].EvType == 1) f.Plan.ContEventInx = k;
        if (f.Plan.ContEventInx > 0) ++count;
    }
    const tOption& net = Settings()[3];
    const bool netStart = net.AutoRecord && net.Events[1].DOW == EventEndDOW;
    if (netStart) ++count;

    std::string msg;
    if (count > 0) msg = GetTextFmt(14004, {static_cast<long long>(count)}) + "\n";
    if (Settings().HideOnStart) msg += GetText(14006) + "\n";
    if (msg.empty()) {
        EndStartUpHold();
        return;
    }
    msg.pop_back();
    msg += " !";

    auto go = [this, netStart](int result) {
        if (result == 0 || shutDown_) {
            EndStartUpHold();
            return;
        }
        // While the delivery thread still waits at the input's first frame, a
        // period that was already running then is recorded from that frame,
        // every channel from the same one, named with its time; a period that
        // began since (the plan's next event has moved on) from now.
        const bool held = startUpHeld_ && holdDelivery_.load(std::memory_order_acquire);
        for (int n = 1; n <= ChannelCount; ++n) {
            const tOption& o = Settings()[n];
            const int k = Fr(n).Plan.ContEventInx;
            if (k <= 0) continue;
            fromOrigin_ = held && FindCurEvent(o.Events, originDT_) == Fr(n).Plan.CurEventInx;
            Fr(n).doExecuteCurEvent(k, false);
            fromOrigin_ = false;
        }
        EndStartUpHold();
        if (netStart) {
            Fr(3).SB_Start_Tag = 0;
            Fr(3).SB_StartClick();
        }
        if (Settings().HideOnStart) Reporter().HideWindow();
    };
    if (Settings().ShowCounterOnStart)
        Reporter().Countdown(5, msg, go);
    else go(1);
}

void TRecEngine::SoundRule() {
    for (int n = 1; n <= 2; ++n) {
        TF_FrDisp& f = Fr(n);
        if (!Settings()[n].SoundSensitiveRecord) continue;
        if (lvL < SilenceLevel && lvR < SilenceLevel && f.SB_Stop_Enabled &&
            tickTime_ - SilenceStartDT > 5 * OneSecond) {
            f.SB_Start_Tag = -1;
            f.SB_StopClick(false);
        } else if ((lvL > SilenceLevel || lvR > SilenceLevel) && f.SB_Start_Enabled) {
            f.SB_Start_Tag = 0;
            f.SB_StartClick();
        }
    }
}

void TRecEngine::Timer2Timer() {
    const uint32_t level = CurrentLevel();
    if (level == audio::LevelFailed) {
        lvL = lvR = 0;
    } else {
        lvL = static_cast<int>(level & 0xFFFF);
        lvR = static_cast<int>(level >> 16);
        // Fast mode hands each second's highest levels to its tick.
        if (!opt_.Fast) alarmPeak_ = MaxSides(alarmPeak_, level);
    }
    if (lvL > SilenceLevel || lvR > SilenceLevel) SilenceStartDT = tickTime_;
    CollectSegments();
}

// ------------------------------------------------------------------ closer

void TRecEngine::CollectSegments() {
    bool handed = false;
    for (int n = 1; n <= ChannelCount; ++n) {
        RecordingSegment* seg = nullptr;
        while (Fr(n).TakeRetired(seg)) {
            std::lock_guard<std::mutex> g(closerLock_);
            toClose_.emplace_back(n, seg);
            ++closing_;
            handed = true;
        }
    }
    if (handed) closerWake_.notify_all();
    std::vector<std::tuple<int, RecordingSegment*, int>> done;
    {
        std::lock_guard<std::mutex> g(closerLock_);
        done.swap(closed_);
    }
    for (auto& [n, seg, result] : done) {
        --closing_;
        Fr(n).SegmentClosed(seg, result);
    }
}

void TRecEngine::WaitForClosedSegments() {
    CollectSegments();
    while (closing_ > 0) {
        {
            std::unique_lock<std::mutex> lk(closerLock_);
            closerWake_.wait_for(lk, std::chrono::milliseconds(20), [&] { return !closed_.empty(); });
        }
        CollectSegments();
    }
}

void TRecEngine::CloserLoop() {
    std::unique_lock<std::mutex> lk(closerLock_);
    for (;;) {
        closerWake_.wait(lk, [&] { return closerStop_ || !toClose_.empty(); });
        if (toClose_.empty()) {
            if (closerStop_) return;
            continue;
        }
        auto [n, seg] = toClose_.front();
        toClose_.pop_front();
        lk.unlock();
        const int r = seg->Close(); // codec tail, file closed, header finished
        lk.lock();
        closed_.emplace_back(n, seg, r);
        closerWake_.notify_all();
    }
}

} // namespace mirel::rec
