// The alarm detectors: fed once per second with what the engine sees (levels,
// clipped blocks, each channel's state, free space every 10 s), they say
// which alarms are raised and which are cleared. Plain C++, no clock of their
// own: time is the snapshot's, so replays raise at the audio's time.
//
// Threads: one thread (the engine's main thread).
#pragma once

#include "alarms/AlarmEvent.h"
#include "settings/RecSettings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirel::rec {

// Below 1 GB free a recording folder is low whatever the write rate.
constexpr int64_t DiskLowBytes = 1000000000;
// Sound (or both sides) this long clears a silence alarm.
constexpr int SoundClearSeconds = 5;
// Seconds of clipping looked back over, and without too much to clear.
constexpr int ClipWindowSeconds = 60;

struct AlarmChannelState {
    // 1, 2: the plan says the channel records now; 3: the stream should be
    // on air (the plan, or started by the operator).
    bool Wanted = false;
    bool Running = false;      // 1, 2: a recording runs; 3: on air
    uint64_t Written = 0;      // 1, 2: bytes written by the channel so far
    bool WriteFailing = false; // 1, 2: the running file cannot be written now
    std::string WriteError;    // why, for the alarm's text
    // 1, 2 (when DiskChecked, for a channel that records or should): free
    // bytes of its folder (-1 unknown), and the write rate of every channel
    // writing to that file system.
    int64_t FreeBytes = -1;
    double BytesPerSecond = 0;
};

struct AlarmSnapshot {
    TDateTime Now = 0;
    bool LevelValid = true; // false: no input runs, the levels say nothing
    double PeakDbL = -200;  // highest peak of the past second, dBFS
    double PeakDbR = -200;
    uint32_t ClippedBlocks = 0;                 // blocks at full scale since the last tick
    bool InputLost = false;                     // the capture device is gone (retried)
    std::string InputError;                     // why
    bool DiskChecked = false;                   // the free-space fields are fresh (every 10 s)
    // The off-site copies (fresh when ArchiveChecked, once a minute): whether
    // the station copies off-site at all, how many finished recordings wait,
    // and when the oldest of them ended (Unix seconds; 0 none).
    bool ArchiveChecked = false;
    bool ArchiveConfigured = false;
    int64_t ArchiveWaiting = 0;
    int64_t ArchiveOldestEndUnix = 0;
    int64_t NowUnix = 0;
    std::array<AlarmChannelState, 4> Channel{}; // [1..3]
};

class AlarmDetectors {
public:
    explicit AlarmDetectors(AlarmSettings s = {}) : s_(s) {}
    // New thresholds; a detector switched off clears its alarms at the next step.
    void SetSettings(const AlarmSettings& s) { s_ = s; }
    const AlarmSettings& Settings() const { return s_; }

    // One tick: the raises and clears it brings, in order.
    std::vector<AlarmEvent> Step(const AlarmSnapshot& snap);
    // The alarms raised and not cleared (their raise events).
    std::vector<AlarmEvent> Active() const;
    // Clears every raised alarm at now (the engine stops): the clears, each
    // with why in front of its raise's text.
    std::vector<AlarmEvent> ClearAll(TDateTime now, const std::string& why);

private:
    using Anchor = std::optional<TDateTime>;
    bool IsActive(AlarmKind k, int ch) const { return active_[Slot(k, ch)].has_value(); }
    static size_t Slot(AlarmKind k, int ch) { return static_cast<size_t>(k) * 4 + static_cast<size_t>(ch); }
    void Raise(AlarmKind k, int ch, std::string text);
    void Clear(AlarmKind k, int ch, std::string text);
    // Raised after `seconds` of bad (since the last good), cleared after
    // `clearSeconds` of good (since the last bad); seconds 0: off.
    void Hold(AlarmKind k, int ch, bool bad, bool good, Anchor& lastGood, Anchor& lastBad, int seconds,
              int clearSeconds, const std::string& raiseText, const std::string& clearText);

    void Levels(const AlarmSnapshot& s);
    void Clipping(const AlarmSnapshot& s);
    void Recordings(const AlarmSnapshot& s);
    void Stream(const AlarmSnapshot& s);
    void Disk(const AlarmSnapshot& s);
    void Errors(const AlarmSnapshot& s);
    void Archive(const AlarmSnapshot& s);

    AlarmSettings s_;
    TDateTime now_ = 0;
    std::vector<AlarmEvent>* out_ = nullptr;
    std::array<std::optional<AlarmEvent>, 9 * 4> active_{};

    Anchor silenceGood_, silenceBad_, oneSideGood_, oneSideBad_;
    std::vector<std::pair<TDateTime, uint32_t>> clips_; // the last minute's ticks with clipped blocks
    Anchor clipBad_;                                    // the last tick over the limit
    std::array<Anchor, 4> recGood_{}, recBad_{};
    std::array<uint64_t, 4> lastWritten_{};
    Anchor streamGood_, streamBad_;
};

} // namespace mirel::rec
