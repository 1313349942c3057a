// The recorder engine: the three channel controllers, the 1-second and
// 50 ms ticks (the plan, the sound-sensitive rule, the start-up pass), the
// audio input that feeds all channels, and the closer thread that finishes
// recording files. It links QtCore only; the window is a view over it and
// headless runs use it alone.
//
// Threads: everything runs on the thread that created the engine (the main
// thread), except RecordProc / OnBlock, which the input's delivery thread
// calls. In fast mode the delivery thread stops at every 50 ms of audio and
// waits for the main thread to run that tick.
#pragma once

#include "alarms/AlarmEvent.h"
#include "daylog/DayLog.h"
#include "engine/EngineClock.h"
#include "engine/FrDisp.h"
#include "engine/Reporter.h"
#include "engine/StreamSender.h"
#include "settings/ArchiveBacklog.h"
#include "settings/ErrorLog.h"
#include "settings/InstallPaths.h"
#include "settings/RecSettings.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel::audio {
class AudioInput;
}

namespace mirel::rec {

class TTitleWatch;
class AlarmCenter;
struct AlarmSnapshot;

constexpr int SilenceLevel = 4096;
constexpr int FastTick2Frames = 2205;  // 50 ms of audio
constexpr int FastTick1Frames = 44100; // one second

struct EngineOptions {
    EngineClock* Clock = nullptr;       // required
    EngineReporter* Reporter = nullptr; // required
    ErrorLog* Log = nullptr;            // required, owned by the caller; stamped with the engine's time
    RecSettings Settings;               // the settings the engine runs on (ApplySettings replaces them)
    InstallPaths Paths;                 // the plug-ins, the temporary folder, the program's folder
    audio::AudioInput* Input = nullptr; // none: the caller feeds RecordProc itself
    bool Fast = false;                  // ticks follow the audio position (Clock must be an AudioClock)
    bool Timers = true;                 // run the ticks on QTimers (false: the caller calls them)
    StreamSenderFactory SenderFactory;  // channel 3; none: the channel reports it cannot send
    // Without an input: the capture position a split lands on (the caller's
    // own count of frames captured, which may run ahead of what RecordProc
    // has been given). None: the frames given to RecordProc so far.
    std::function<uint64_t()> CapturedFrames;
    // Called on the main thread when a play-once input has ended and every
    // recording is closed (the program then exits).
    std::function<void()> OnInputEnded;
    // Called on the main thread whenever the engine's time moves on (each
    // 1-second tick, each channel's start): for windows that show it.
    std::function<void(TDateTime)> OnTime;
    // Called on the main thread with each alarm raised or cleared (after the
    // journal and the log have it). Must not block: a notifier queues.
    std::vector<std::function<void(const AlarmEvent&)>> AlarmSinks;
};

class TRecEngine : public QObject {
public:
    explicit TRecEngine(EngineOptions opt);
    ~TRecEngine() override;

    // Initialises the channels (settings must have been read), starts the
    // input and the ticks. False when the input could not be started (the
    // engine runs anyway and retries).
    bool Start();
    // Stops the ticks, drains the input into the running recordings, closes
    // every recording with its codec tail and finalises the channels.
    void Shutdown();

    // The ticks (main thread).
    void Timer1Timer();
    void Timer2Timer();

    // Delivery thread: one block of 16-bit stereo PCM for every channel, in
    // the order 2, 1, 3.
    void RecordProc(const uint8_t* buffer, int length);

    // Main thread: stops the input (what it holds still reaches the channels),
    // runs change (another device or line), starts the input again. False
    // when it could not start (the tick retries every 10 s).
    bool RestartInput(const std::function<void()>& change);
    // Main thread: the audio position a split asked for now lands on, and the
    // time a file beginning there is named after (the last tick's; the input's
    // first frame's while files are begun there).
    uint64_t SplitPosition() const;
    TDateTime SplitStamp() const;
    std::string SplitStampText() const;
    // Main thread: no delivery thread runs (hand-overs apply at once).
    bool DeliveryIdle() const { return !opt_.Input || !inputStarted_; }
    // Main thread: hands retired segments to the closer, takes its results.
    void CollectSegments();
    // Main thread: waits until every retired segment is closed (tests, exit).
    void WaitForClosedSegments();

    TF_FrDisp& Fr(int n) { return *fr_[static_cast<size_t>(n)]; }
    // Main thread: (re)starts the watch on the tag file (start-up, after the options).
    void StartFileChangedNotifications();
    TTitleWatch& Titles() { return *titles_; }
    // The recording channels' day logs (titles, files, alarms, loudness).
    // Main thread, except its Feed (the delivery thread, in RecordProc).
    DayLog& Days() { return *dayLog_; }
    // Main thread (channel initialisation): entry n of the callback table.
    void SetCallbackEntry(int n, TF_FrDisp* fr) { callbackTable_[static_cast<size_t>(n)].store(fr); }
    EngineClock& Clock() const { return *opt_.Clock; }
    EngineReporter& Reporter() const { return *opt_.Reporter; }
    const EngineOptions& Options() const { return opt_; }
    // Main thread: the settings the engine runs on, its paths and its log
    // (the log may be written from any thread).
    const RecSettings& Settings() const { return opt_.Settings; }
    const InstallPaths& Paths() const { return opt_.Paths; }
    ErrorLog& Log() const { return *opt_.Log; }
    // Main thread: new settings (the options dialog after a save). Channels
    // marked in changed find their next plan event anew; every channel shows
    // its settings again.
    void ApplySettings(const RecSettings& s, const std::array<bool, ChannelCount + 1>& changed);
    // Main thread: the time of the last tick (0 before the first).
    TDateTime TickTime() const { return tickTime_; }
    // Main thread: the engine's time moves on (log stamps, OnTime).
    void SetTickTime(TDateTime now);
    // Channel n's encoder is open (1, 2) or its stream connected (3). Any thread.
    bool Encoding(int n) const { return encoding_[static_cast<size_t>(n)].load(); }
    void SetEncoding(int n, bool on) { encoding_[static_cast<size_t>(n)].store(on); }
    // False while a plan event runs (the tick runs no other meanwhile).
    bool PlanExecEnabled() const { return planExecEnabled_.load(); }
    void SetPlanExecEnabled(bool on) { planExecEnabled_.store(on); }
    // The channels are being finalised (program exit): no more reports.
    bool AppClosing() const { return appClosing_.load(); }
    void SetAppClosing() { appClosing_.store(true); }
    std::string ClockText() const { return clockText_; }
    uint64_t DeliveredFrames() const { return delivered_.load(); }
    // Main thread: the alarms raised and not cleared (the window, the STATUS reply).
    std::vector<AlarmEvent> ActiveAlarms() const;
    bool InputRunning() const { return inputStarted_; }

    // Main-window fields the ticks use.
    bool Timer1FirstPass = true;
    uint64_t Timer1PassCt = 0;
    int lvL = 0, lvR = 0;
    TDateTime SilenceStartDT = 0;
    TDateTime LastTickDT = 0;
    TDateTime StartDT = 0;
    std::string CurrentTitle;

private:
    void FirstPass();
    void SoundRule();
    uint32_t CurrentLevel() const;
    bool StartRecording();
    void StopRecording();
    void OnInputError(const std::string& message); // main thread
    void OnInputEnd();                             // main thread
    bool OnBlock(const uint8_t* pcm, int bytes);   // delivery thread
    void WaitWhileHeld();                          // delivery thread
    void EndStartUpHold();                         // main thread
    void FastSync(uint64_t frame, bool loud, uint32_t levelBefore, uint32_t peak); // delivery thread
    void FastTick(uint64_t frame, bool loud, uint32_t levelBefore, uint32_t peak); // main thread
    void CloserLoop();
    void AlarmTick(TDateTime now);                           // main thread, each 1-second tick
    void SetDayLogChannels();    // main thread: the channels' folders and prefixes
    void ReportDayLogFailures(); // main thread, each 1-second tick
    void FillAlarmChannels(AlarmSnapshot& s, TDateTime now); // main thread
    void FillAlarmArchive(AlarmSnapshot& s, TDateTime now);  // main thread: the off-site copies once a minute

    EngineOptions opt_;
    TDateTime tickTime_ = 0;
    std::array<std::atomic<bool>, 4> encoding_{};
    std::atomic<bool> planExecEnabled_{true};
    std::atomic<bool> appClosing_{false};
    std::array<std::unique_ptr<TF_FrDisp>, 4> fr_;
    std::array<std::atomic<TF_FrDisp*>, 4> callbackTable_{};
    std::unique_ptr<TTitleWatch> titles_; // the tag file's titles
    std::atomic<uint64_t> delivered_{0};
    std::string clockText_;
    QTimer timer1_, timer2_;
    bool started_ = false, shutDown_ = false;
    bool inputStarted_ = false;
    uint64_t lastInputTryMs_ = 0;
    bool inputLostReported_ = false;
    std::string lastRetryError_;

    // The input's first frame: where its audio position stood when it was
    // started, and the time then. Files begun by the start-up pass (a period
    // already running) and the files that go on after a lost input came back
    // begin at that frame: until they are handed over, the delivery thread
    // waits there (the input's ring keeps what is captured meanwhile).
    uint64_t originFrame_ = 0;
    TDateTime originDT_ = 0;
    bool fromOrigin_ = false;  // hand-overs now land on the first frame
    bool startUpHeld_ = false; // the start-up pass has not decided yet
    std::atomic<bool> holdDelivery_{false};

    // Fast mode: the delivery thread's hand-shake with the main thread.
    std::mutex fastLock_;
    std::condition_variable fastWake_;
    uint64_t fastAcked_ = 0; // guarded by fastLock_
    std::atomic<bool> fastAbort_{false};
    // The level of the audio fed last (no input, or fast mode).
    std::atomic<uint32_t> fedLevel_{0};
    // Fast mode, delivery thread: the 50 ms windows since the last second.
    uint64_t lastWindowAt_ = 0;
    bool loudSinceSync_ = false;
    uint32_t prevWindowLevel_ = 0;
    uint32_t secondPeak_ = 0; // the highest window levels (left, right) of the second

    // Alarms: the center (main thread), the highest level of each side since
    // the last 1-second tick (main thread), blocks at full scale counted on
    // the delivery thread (relaxed: a count, nothing depends on its order).
    std::unique_ptr<DayLog> dayLog_; // before alarms_: the alarm center's last clears reach it
    uint64_t dayLogFailures_ = 0;    // main thread: the writer's failures seen so far
    std::string dayLogErrorSaid_;    // main thread: the last reason logged
    std::unique_ptr<AlarmCenter> alarms_;
    uint32_t alarmPeak_ = 0;
    std::atomic<uint32_t> clippedBlocks_{0};
    TDateTime lastDiskCheck_ = 0;
    std::array<uint64_t, 3> diskWritten_{}; // channels 1, 2: bytes written at the last check
    std::unique_ptr<ArchiveBacklog> archiveBacklog_; // main thread: the off-site copies, once a minute
    TDateTime lastArchiveCheck_ = 0;

    // The closer: segments finished off the main and delivery threads.
    std::thread closer_;
    std::mutex closerLock_;
    std::condition_variable closerWake_;
    std::deque<std::pair<int, RecordingSegment*>> toClose_;
    std::vector<std::tuple<int, RecordingSegment*, int>> closed_;
    size_t closing_ = 0; // main thread: handed to the closer, result not taken yet
    bool closerStop_ = false;
};

} // namespace mirel::rec
