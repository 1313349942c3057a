// The detectors' rules: how long a condition must last before its alarm is
// raised, and what clears it again.
#include "alarms/AlarmDetectors.h"

#include "settings/TextUtil.h"

namespace mirel::rec {

namespace {

constexpr double SecondsPerDay = 86400.0;
// Ticks land on whole seconds, give or take the clock's rounding.
constexpr double Slack = 0.01;

std::string Ch(int ch) {
    return "Ch=" + std::to_string(ch) + ": ";
}

std::string Db(double db) {
    return FormatFixed(db, 1) + " dBFS";
}

} // namespace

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

void AlarmDetectors::Hold(AlarmKind k, int ch, bool bad, bool good, Anchor& lastGood, Anchor& lastBad,
                          int seconds, int clearSeconds, const std::string& raiseText,
                          const std::string& clearText) {
    if (seconds <= 0) {
        Clear(k, ch, clearText + " (the check is switched off)");
        lastGood = lastBad = now_;
        return;
    }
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
    if (s.InputLost && !IsActive(AlarmKind::InputLost, 0))
        Raise(AlarmKind::InputLost, 0,
              "The audio input is lost" + (s.InputError.empty() ? std::string() : " (" + s.InputError + ")") +
                  "; it is tried again every 10 s");
    else if (!s.InputLost)
        Clear(AlarmKind::InputLost, 0, "The audio input is back");
    for (int ch = 1; ch <= 2; ++ch) {
        const AlarmChannelState& c = s.Channel[static_cast<size_t>(ch)];
        const bool failing = c.Running && c.WriteFailing;
        if (failing && !IsActive(AlarmKind::WriteFailed, ch))
            Raise(AlarmKind::WriteFailed, ch,
                  Ch(ch) + "the recording cannot be written" +
                      (c.WriteError.empty() ? std::string() : " (" + c.WriteError + ")"));
        else if (!failing)
            Clear(AlarmKind::WriteFailed, ch, Ch(ch) + "the recording is written again");
    }
}

void AlarmDetectors::Levels(const AlarmSnapshot& s) {
    if (!s.LevelValid) return; // an input that is lost says nothing about the sound
    const bool l = s.PeakDbL >= s_.SilenceDb, r = s.PeakDbR >= s_.SilenceDb;
    const std::string below = "below " + Db(s_.SilenceDb);
    const int secs = s_.SilenceSeconds;
    Hold(AlarmKind::Silence, 0, !l && !r, l || r, silenceGood_, silenceBad_, secs, SoundClearSeconds,
         "Silence: no sound on either side (" + below + ") for " + std::to_string(secs) + " s",
         "Sound again");
    const std::string side = l ? "right" : "left";
    Hold(AlarmKind::OneSideSilent, 0, l != r, l && r, oneSideGood_, oneSideBad_, secs, SoundClearSeconds,
         "The " + side + " side has no sound (" + below + ") for " + std::to_string(secs) +
             " s while the other has",
         "Sound again on both sides");
}

void AlarmDetectors::Clipping(const AlarmSnapshot& s) {
    const int limit = s_.ClipPerMinute;
    if (limit <= 0) {
        clips_.clear();
        Clear(AlarmKind::Clipping, 0, "Clipping: the check is switched off");
        return;
    }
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
                  "Clipping: " + std::to_string(sum) + " blocks at full scale within a minute (more than " +
                      std::to_string(limit) + ")");
    } else if (clipBad_ && (now_ - *clipBad_) * SecondsPerDay + Slack >= ClipWindowSeconds) {
        Clear(AlarmKind::Clipping, 0,
              "Clipping: no more than " + std::to_string(limit) +
                  " blocks a minute at full scale for a minute");
    }
}

void AlarmDetectors::Recordings(const AlarmSnapshot& s) {
    const int secs = s_.RecordingStoppedSeconds;
    for (int ch = 1; ch <= 2; ++ch) {
        const size_t i = static_cast<size_t>(ch);
        const AlarmChannelState& c = s.Channel[i];
        const bool grew = c.Running && c.Written != lastWritten_[i];
        lastWritten_[i] = c.Written;
        const bool good = !c.Wanted || grew;
        const std::string why = c.Running ? "its file has not grown" : "it does not record";
        Hold(AlarmKind::RecordingStopped, ch, !good, good, recGood_[i], recBad_[i], secs, 0,
             Ch(ch) + "the plan says the channel records, but " + why + " for " + std::to_string(secs) + " s",
             Ch(ch) + (c.Wanted ? "the channel records again" : "the plan's recording period has ended"));
    }
}

void AlarmDetectors::Stream(const AlarmSnapshot& s) {
    const AlarmChannelState& c = s.Channel[3];
    const bool good = !c.Wanted || c.Running;
    const int secs = s_.StreamDownSeconds;
    Hold(AlarmKind::StreamDown, 3, !good, good, streamGood_, streamBad_, secs, 0,
         Ch(3) + "the stream is off air for " + std::to_string(secs) + " s",
         Ch(3) + (c.Running ? "the stream is on air again" : "the stream is no longer wanted on air"));
}

void AlarmDetectors::Disk(const AlarmSnapshot& s) {
    for (int ch = 1; ch <= 2; ++ch) {
        if (s_.DiskHours <= 0) {
            Clear(AlarmKind::DiskLow, ch, Ch(ch) + "the free-space check is switched off");
            continue;
        }
        if (!s.DiskChecked) continue;
        const AlarmChannelState& c = s.Channel[static_cast<size_t>(ch)];
        if (!c.Running && !c.Wanted) { // a folder nothing records into
            Clear(AlarmKind::DiskLow, ch, Ch(ch) + "the channel no longer records");
            continue;
        }
        if (c.FreeBytes < 0) continue; // cannot be told: nothing changes
        const double free = static_cast<double>(c.FreeBytes);
        const double hours = c.BytesPerSecond > 0 ? free / c.BytesPerSecond / 3600.0 : -1;
        const bool low = c.FreeBytes < DiskLowBytes || (hours >= 0 && hours < s_.DiskHours);
        const std::string state =
            FormatFixed(free / 1e9, 2) + " GB free" +
            (hours >= 0 ? ", " + FormatFixed(hours, 1) + " hours at the current write rate" : std::string());
        if (low && !IsActive(AlarmKind::DiskLow, ch))
            Raise(AlarmKind::DiskLow, ch, Ch(ch) + "the recording folder fills up: " + state);
        else if (!low)
            Clear(AlarmKind::DiskLow, ch, Ch(ch) + "the recording folder has room again: " + state);
    }
}

} // namespace mirel::rec
