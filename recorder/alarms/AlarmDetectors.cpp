// The detectors' rules: how long a condition must last before its alarm is
// raised, and what clears it again.
#include "alarms/AlarmDetectors.h"

#include "alarms/AlarmTexts.h"
#include "settings/TextUtil.h"

namespace mirel::rec {

namespace {

using namespace alarmtext;

// TDateTime differences count days; multiplied by this they count seconds, so 0.000347 days is
// about 30 s.
constexpr double SecondsPerDay = 86400.0;
// Ticks land on whole seconds, give or take the clock's rounding.
constexpr double Slack = 0.01;

// Ch(2) gives "Ch=2: ".
std::string Ch(int ch) {
    return "Ch=" + std::to_string(ch) + ": ";
}

long long Num(uint64_t n) {
    return static_cast<long long>(n);
}

} // namespace

// Appends to the list that Step or ClearAll is filling, so it works only while out_ is set. The
// copy kept in the (kind, channel) slot gives the later clear the same Id, built from the raise
// time, the kind name and the channel.
void AlarmDetectors::Raise(AlarmKind k, int ch, std::string text) {
    AlarmEvent e;
    e.When = now_;
    e.Raised = true;
    e.Kind = k;
    e.Channel = ch;
    e.Text = std::move(text);
    e.Id = IsoWithOffset(now_) + "/" + AlarmKindName(k) + "/" + std::to_string(ch);
    active_[Slot(k, ch)] = e;
    out_->push_back(std::move(e));
}

// Without a stored raise it does nothing, so detectors may call it on every good tick without
// emitting repeated clears. The clear keeps the raise's kind, channel and Id.
void AlarmDetectors::Clear(AlarmKind k, int ch, std::string text) {
    auto& a = active_[Slot(k, ch)];
    if (!a) return;
    AlarmEvent e = *a;
    e.When = now_;
    e.Raised = false;
    e.Text = std::move(text);
    a.reset();
    out_->push_back(std::move(e));
}

// Each tick is bad, good, or neither (both false), and each flag moves only its own anchor. A bad
// tick raises once `seconds` have passed since the last good one; a good tick clears once
// `clearSeconds` have passed since the last bad one. Example: seconds 10, last good tick at 100 s,
// bad from 101 s: the tick at 110 s raises; Slack lets 9.995 s count as 10.
void AlarmDetectors::Hold(AlarmKind k, int ch, bool bad, bool good, Anchor& lastGood, Anchor& lastBad,
                          int seconds, int clearSeconds, const std::string& raiseText,
                          const std::string& clearText) {
    // Both anchors move to now, so after re-enabling the count starts afresh instead of from old
    // anchors.
    if (seconds <= 0) {
        Clear(k, ch, Text(CheckOff, {clearText}));
        lastGood = lastBad = now_;
        return;
    }
    // The first tick seeds the anchors, so nothing is timed from before the detector first ran.
    if (!lastGood) lastGood = now_;
    if (!lastBad) lastBad = now_;
    if (good) lastGood = now_;
    if (bad) lastBad = now_;
    if (!IsActive(k, ch)) {
        if (bad && (now_ - *lastGood) * SecondsPerDay + Slack >= seconds) Raise(k, ch, raiseText);
    } else if (good && (now_ - *lastBad) * SecondsPerDay + Slack >= clearSeconds) {
        Clear(k, ch, clearText);
    }
}

// The detectors run in this order, which is also the order of the returned events.
std::vector<AlarmEvent> AlarmDetectors::Step(const AlarmSnapshot& snap) {
    std::vector<AlarmEvent> out;
    now_ = snap.Now;
    out_ = &out;
    Errors(snap);
    Levels(snap);
    Clipping(snap);
    Recordings(snap);
    Stream(snap);
    Disk(snap);
    Archive(snap);
    out_ = nullptr;
    return out;
}

std::vector<AlarmEvent> AlarmDetectors::Active() const {
    std::vector<AlarmEvent> v;
    for (const auto& a : active_)
        if (a) v.push_back(*a);
    return v;
}

std::vector<AlarmEvent> AlarmDetectors::ClearAll(TDateTime now, const std::string& why) {
    std::vector<AlarmEvent> out;
    now_ = now;
    out_ = &out;
    for (auto& a : active_)
        if (a) Clear(a->Kind, a->Channel, why + a->Text);
    out_ = nullptr;
    return out;
}

void AlarmDetectors::Errors(const AlarmSnapshot& s) {
    // Input loss and write failures are raised on the first tick they are seen, without hold time.
    if (s.InputLost && !IsActive(AlarmKind::InputLost, 0))
        Raise(AlarmKind::InputLost, 0,
              s.InputError.empty() ? Text(InputLost) : Text(InputLostWhy, {s.InputError}));
    else if (!s.InputLost)
        Clear(AlarmKind::InputLost, 0, Text(InputBack));
    for (int ch = 1; ch <= 2; ++ch) {
        const AlarmChannelState& c = s.Channel[static_cast<size_t>(ch)];
        // A channel that is not running counts as not failing, so stopping it clears its write
        // alarm.
        const bool failing = c.Running && c.WriteFailing;
        if (failing && !IsActive(AlarmKind::WriteFailed, ch))
            Raise(AlarmKind::WriteFailed, ch,
                  Ch(ch) + (c.WriteError.empty() ? Text(WriteFailed) : Text(WriteFailedWhy, {c.WriteError})));
        else if (!failing)
            Clear(AlarmKind::WriteFailed, ch, Ch(ch) + Text(WrittenAgain));
    }
}

void AlarmDetectors::Levels(const AlarmSnapshot& s) {
    if (!s.LevelValid) return; // an input that is lost says nothing about the sound
    // A side sounds when its peak reaches SilenceDb. Silence is bad with neither side sounding and
    // good with either; one-side is bad when exactly one sounds and good when both do, so total
    // silence leaves that alarm as it is.
    const bool l = s.PeakDbL >= s_.SilenceDb, r = s.PeakDbR >= s_.SilenceDb;
    const std::string db = FormatFixed(s_.SilenceDb, 1);
    const int secs = s_.SilenceSeconds;
    const std::vector<FmtArg> args{db, static_cast<long long>(secs)};
    Hold(AlarmKind::Silence, 0, !l && !r, l || r, silenceGood_, silenceBad_, secs, SoundClearSeconds,
         Text(Silence, args), Text(SoundAgain));
    // With the left side sounding, the raise text names the right side as silent.
    Hold(AlarmKind::OneSideSilent, 0, l != r, l && r, oneSideGood_, oneSideBad_, secs, SoundClearSeconds,
         Text(l ? RightSilent : LeftSilent, args), Text(SoundBothSides));
}

void AlarmDetectors::Clipping(const AlarmSnapshot& s) {
    const int limit = s_.ClipPerMinute;
    if (limit <= 0) {
        clips_.clear();
        Clear(AlarmKind::Clipping, 0, Text(ClippingOff));
        return;
    }
    // Only ticks with clipped blocks are kept; the loop below compacts out, in order, those older
    // than the window less Slack.
    if (s.ClippedBlocks > 0) clips_.emplace_back(now_, s.ClippedBlocks);
    uint64_t sum = 0;
    size_t keep = 0;
    for (const auto& [t, n] : clips_)
        if ((now_ - t) * SecondsPerDay < ClipWindowSeconds - Slack) {
            clips_[keep++] = {t, n};
            sum += n;
        }
    clips_.resize(keep);
    // Raised at once when over the limit, cleared after a minute without.
    const bool over = sum > static_cast<uint64_t>(limit);
    if (over) {
        clipBad_ = now_;
        if (!IsActive(AlarmKind::Clipping, 0))
            Raise(AlarmKind::Clipping, 0,
                  Text(alarmtext::Clipping, {Num(sum), static_cast<long long>(limit)}));
    } else if (clipBad_ && (now_ - *clipBad_) * SecondsPerDay + Slack >= ClipWindowSeconds) {
        Clear(AlarmKind::Clipping, 0, Text(ClippingOver, {static_cast<long long>(limit)}));
    }
}

// Good when the plan does not want the channel, or it runs and its byte count changed since the
// last tick; clearSeconds 0 clears on the first good tick.
void AlarmDetectors::Recordings(const AlarmSnapshot& s) {
    const int secs = s_.RecordingStoppedSeconds;
    for (int ch = 1; ch <= 2; ++ch) {
        const size_t i = static_cast<size_t>(ch);
        const AlarmChannelState& c = s.Channel[i];
        const bool grew = c.Running && c.Written != lastWritten_[i];
        // Updated on every tick; it starts at 0, so a channel already holding bytes counts as
        // grown on its first tick.
        lastWritten_[i] = c.Written;
        const bool good = !c.Wanted || grew;
        Hold(AlarmKind::RecordingStopped, ch, !good, good, recGood_[i], recBad_[i], secs, 0,
             Ch(ch) + Text(c.Running ? FileNotGrowing : NotRecording, {static_cast<long long>(secs)}),
             Ch(ch) + Text(c.Wanted ? RecordsAgain : PeriodEnded));
    }
}

void AlarmDetectors::Stream(const AlarmSnapshot& s) {
    const AlarmChannelState& c = s.Channel[3];
    const bool good = !c.Wanted || c.Running;
    const int secs = s_.StreamDownSeconds;
    Hold(AlarmKind::StreamDown, 3, !good, good, streamGood_, streamBad_, secs, 0,
         Ch(3) + Text(StreamDown, {static_cast<long long>(secs)}),
         Ch(3) + Text(c.Running ? StreamBack : StreamNotWanted));
}

// Raised and cleared without hold time, but only on ticks with fresh free-space figures; between
// them the state stays as it is.
void AlarmDetectors::Disk(const AlarmSnapshot& s) {
    for (int ch = 1; ch <= 2; ++ch) {
        if (s_.DiskHours <= 0) {
            Clear(AlarmKind::DiskLow, ch, Ch(ch) + Text(DiskCheckOff));
            continue;
        }
        if (!s.DiskChecked) continue;
        const AlarmChannelState& c = s.Channel[static_cast<size_t>(ch)];
        if (!c.Running && !c.Wanted) { // a folder nothing records into
            Clear(AlarmKind::DiskLow, ch, Ch(ch) + Text(NoLongerRecords));
            continue;
        }
        if (c.FreeBytes < 0) continue; // cannot be told: nothing changes
        const double free = static_cast<double>(c.FreeBytes);
        // -1 with no write rate, leaving only the 1 GB floor. Example: 50e9 bytes free at 2e6
        // bytes/s is 25000 s, about 6.9 h, which is low when DiskHours is 12.
        const double hours = c.BytesPerSecond > 0 ? free / c.BytesPerSecond / 3600.0 : -1;
        const bool low = c.FreeBytes < DiskLowBytes || (hours >= 0 && hours < s_.DiskHours);
        const std::string gb = FormatFixed(free / 1e9, 2);
        const std::string state =
            hours >= 0 ? Text(GbFreeHours, {gb, FormatFixed(hours, 1)}) : Text(GbFree, {gb});
        if (low && !IsActive(AlarmKind::DiskLow, ch))
            Raise(AlarmKind::DiskLow, ch, Ch(ch) + Text(DiskLow, {state}));
        else if (!low)
            Clear(AlarmKind::DiskLow, ch, Ch(ch) + Text(DiskRoom, {state}));
    }
}

void AlarmDetectors::Archive(const AlarmSnapshot& s) {
    if (!s.ArchiveChecked) return;
    const int hours = s_.ArchiveBehindHours;
    if (hours <= 0 || !s.ArchiveConfigured) {
        Clear(AlarmKind::ArchiveBehind, 0, Text(hours <= 0 ? ArchiveCheckOff : ArchiveNotUsed));
        return;
    }
    // -1 when nothing waits, which never reaches the threshold. Example: 6 hours set and the
    // oldest waiting recording ended 25200 s ago: 7 h, raised with "7.0".
    const int64_t age = s.ArchiveOldestEndUnix > 0 ? s.NowUnix - s.ArchiveOldestEndUnix : -1;
    if (age >= static_cast<int64_t>(hours) * 3600) {
        if (!IsActive(AlarmKind::ArchiveBehind, 0))
            Raise(AlarmKind::ArchiveBehind, 0,
                  Text(ArchiveBehind,
                       {static_cast<long long>(s.ArchiveWaiting), FormatFixed(age / 3600.0, 1)}));
    } else {
        Clear(AlarmKind::ArchiveBehind, 0, Text(ArchiveCaughtUp));
    }
}

} // namespace mirel::rec
