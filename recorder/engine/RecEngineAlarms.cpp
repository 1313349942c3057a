// The recorder engine's alarm tick: what the alarm center is shown each
// second (levels, clipping, the input, each channel's writing and free space,
// the network channel, the off-site backlog once a minute). Split from
// RecEngine.cpp, which holds the rest of the engine; main thread only.
#include "engine/RecEngine.h"

#include "alarms/AlarmCenter.h"
#include "engine/FrNet.h"
#include "engine/FrRecord.h"
#include "settings/ArchiveBacklog.h"
#include "settings/TextUtil.h"

#include <cmath>
#include <sys/stat.h>

namespace mirel::rec {

namespace {

double Dbfs(uint32_t level) {
    return level > 0 ? 20.0 * std::log10(static_cast<double>(level) / 32768.0) : -200.0;
}

// The plan says the channel records (or, the network channel, sends) now:
// the event before the next one is a start.
bool PlanWants(const tOption& o, TDateTime now, bool net) {
    if (!o.AutoRecord) return false;
    const int count = o.Events.Count();
    if (count == 0) return net; // a network channel without a plan starts at once
    const int k = FindCurEvent(o.Events, now);
    if (k <= 0) return false;
    return o.Events[k == 1 ? count : k - 1].EvType == 1;
}

} // namespace

std::vector<AlarmEvent> TRecEngine::ActiveAlarms() const {
    return alarms_->Active();
}

void TRecEngine::AlarmTick(TDateTime now) {
    AlarmSnapshot s;
    s.Now = now;
    s.LevelValid = opt_.Fast || !opt_.Input || inputStarted_;
    s.PeakDbL = Dbfs(alarmPeak_ & 0xFFFF);
    s.PeakDbR = Dbfs(alarmPeak_ >> 16);
    alarmPeak_ = 0;
    s.ClippedBlocks = clippedBlocks_.exchange(0, std::memory_order_relaxed);
    s.InputLost = opt_.Input && !inputStarted_ && inputLostReported_;
    s.InputError = lastRetryError_;
    // Free space every 10 s, not every tick.
    s.DiskChecked = lastDiskCheck_ == 0 || (now - lastDiskCheck_) * 86400.0 >= 9.99 || now < lastDiskCheck_;
    FillAlarmChannels(s, now);
    if (s.DiskChecked) lastDiskCheck_ = now;
    FillAlarmArchive(s, now);
    alarms_->Step(s);
}

void TRecEngine::FillAlarmArchive(AlarmSnapshot& s, TDateTime now) {
    s.ArchiveChecked =
        lastArchiveCheck_ == 0 || (now - lastArchiveCheck_) * 86400.0 >= 59.99 || now < lastArchiveCheck_;
    if (!s.ArchiveChecked) return;
    lastArchiveCheck_ = now;
    if (Paths().SettingsDir.empty()) return; // no station folder: nothing is copied off-site
    if (!archiveBacklog_) archiveBacklog_ = std::make_unique<ArchiveBacklog>(Paths().SettingsDir);
    const ArchiveState& a = archiveBacklog_->Update();
    s.ArchiveConfigured = a.Configured;
    s.ArchiveWaiting = a.BacklogFiles;
    s.ArchiveOldestEndUnix = a.OldestEndUnix;
    s.NowUnix = static_cast<int64_t>(ToUnixTime(now));
}

void TRecEngine::FillAlarmChannels(AlarmSnapshot& s, TDateTime now) {
    const double elapsed = lastDiskCheck_ > 0 && now > lastDiskCheck_ ? (now - lastDiskCheck_) * 86400.0 : 0;
    std::array<double, 3> rate{};
    std::array<std::string, 3> fsOf; // the folder's file system (device number), or its path
    for (int n = 1; n <= 2; ++n) {
        const size_t i = static_cast<size_t>(n);
        auto& f = static_cast<TRecordChannel&>(Fr(n));
        const tOption& o = Settings()[n];
        AlarmChannelState& c = s.Channel[i];
        c.Running = f.IsRecording();
        // Sound-sensitive channels stop in silence on purpose: only a stall counts.
        c.Wanted = PlanWants(o, now, false) && (!o.SoundSensitiveRecord || c.Running);
        c.Written = f.BytesWritten();
        const RecordingSegment* seg = f.CurrentSegment();
        if (seg && seg->FailureCount() > seg->RecoveryCount()) {
            c.WriteFailing = true;
            c.WriteError = ErrnoMessage(seg->LastErrno());
        }
        if (!s.DiskChecked) continue;
        c.FreeBytes = f.FolderFreeBytes();
        if (elapsed > 0 && c.Written >= diskWritten_[i])
            rate[i] = static_cast<double>(c.Written - diskWritten_[i]) / elapsed;
        diskWritten_[i] = c.Written;
        const std::string folder = seg ? seg->Folder() : o.Path;
        struct stat st {};
        fsOf[i] = ::stat(folder.c_str(), &st) == 0 ? std::to_string(st.st_dev) : folder;
    }
    if (s.DiskChecked)
        for (size_t i = 1; i <= 2; ++i)
            for (size_t j = 1; j <= 2; ++j)
                if (fsOf[i] == fsOf[j]) s.Channel[i].BytesPerSecond += rate[j];
    const tOption& net = Settings()[3];
    s.Channel[3].Wanted = net.ServerType != 0 && (Fr(3).SB_Stop_Enabled || PlanWants(net, now, true));
    s.Channel[3].Running = Encoding(3);
}

} // namespace mirel::rec
