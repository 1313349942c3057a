// A recording channel: segments opened, handed over, closed; the running
// file's place watched; failed planned starts tried again.
#include "engine/FrRecord.h"

#include <algorithm>

#include "engine/RecEngine.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/Cleanup.h"
#include "settings/FileUtil.h"
#include "settings/TextUtil.h"

#include <cmath>
#include <sys/statvfs.h>

namespace mirel::rec {

namespace {

// Said after a failed planned start, which the next tick tries again.
constexpr const char* RetryNote = ": tried again every second while the period lasts)";
constexpr double OneSecond = 1.0 / 86400.0;
// Free space a file system needs before a recording cut by a full disk goes
// on in a new file (the backlog's size: a new file would not fail at once).
constexpr uint64_t RoomForANewFile = 512 * 1024;

std::string Num(long long v) {
    return std::to_string(v);
}

std::string SoundRefusalText() {
    return GetTextFmt(14088, {GetText(14017)}) + "\r\n" + GetText(14090);
}

} // namespace

void TRecordChannel::InitializeKind() {
    StartCleanup(Opt(), LastDeleteDT, false, engine_.Clock().Now(),
                 ReadArchiveHold(engine_.Paths().SettingsDir));
}

void TRecordChannel::ShowPlace(const std::string& name) {
    L_Path = Opt().Path;
    GB1_Caption = " " + name + " ";
}

// ---------------------------------------------------------------- start, stop

void TRecordChannel::SB_StartClick() {
    if (Opt().SoundSensitiveRecord && SB_Start_Tag == -1) {
        MsgToShow = SoundRefusalText();
        Post(RqMessageBox);
        return;
    }
    StartChannel();
}

bool TRecordChannel::StopRefused(bool manual) {
    if (!Opt().SoundSensitiveRecord || SB_Start_Tag == -1) return false;
    // Stopping a recording the sound started is left to the sound rule; only
    // the operator is told so.
    if (manual) {
        MsgToShow = SoundRefusalText();
        Post(RqMessageBox);
    }
    return true;
}

void TRecordChannel::StopWork() {
    retryStart_ = false;
    if (current_) HandOver(nullptr);
}

bool TRecordChannel::StartWhileRunning(int row, bool manual) {
    if (!current_) return false;
    SwitchFile(row, manual);
    return true;
}

void TRecordChannel::ReportStartFailure(const std::string& message, bool manual) {
    if (engine_.AppClosing()) return;
    if (manual)
        engine_.Reporter().Message(MsgIcon::Question, GetText(18184), message);
    else
        ShowAndAddError(message);
}

std::unique_ptr<RecordingSegment> TRecordChannel::OpenSegment(int row, bool manual, TDateTime minStamp,
                                                              OpenFailure* failure) {
    // The daily one-day cleanup: when a new file opens in the channel's
    // delete hour, at most once a calendar day.
    const TDateTime now = engine_.TickTime();
    const int day = static_cast<int>(std::floor(now));
    if (day != LastDeletedDate && DecodeTime(now).Hour == Opt().DeleteHour) {
        LastDeletedDate = day;
        StartCleanup(Opt(), LastDeleteDT, true, now, ReadArchiveHold(engine_.Paths().SettingsDir));
    }
    SegmentRequest req;
    req.Channel = x;
    req.Folder = Opt().Path.empty() ? std::string() : AddBackslash(Opt().Path);
    req.Prefix = Opt().FNamePrefix;
    req.Stamp = engine_.SplitStamp();
    req.MinStamp = minStamp;
    req.OutPropInx = row;
    const pOutProperty op = OutPropOfInx(row);
    const int fmt = op ? op->encFormat : 0;
    if (engine_.Paths().Plugins.Has(fmt)) req.PluginPath = engine_.Paths().Plugins.PathOf(fmt);
    req.TempDir = engine_.Paths().TempDir;
    req.Log = &engine_.Log();
    req.FinishedJournalDir = engine_.Paths().SettingsDir;
    SegmentError err;
    auto seg = RecordingSegment::Open(req, err);
    if (seg) return seg;
    std::string msg;
    switch (err.What) {
    case SegmentError::NoPlugin:
        msg = GetTextFmt(18191, {GetText(18430)});
        break;
    case SegmentError::NoFile:
        msg = GetTextFmt(18196, {err.File}) + " (" + GetText(18181) + ":" + Num(err.Code) + " " + err.Detail +
              ")";
        break;
    case SegmentError::NoEncoder:
        msg = err.Code == -29 ? "wae.OpenEncoder failed ! " + err.Detail
                              : "wae.OpenEncoder failed ! Err. Code=" + Num(err.Code);
        break;
    case SegmentError::None:
        break;
    }
    if (failure) {
        failure->Text = msg;
        failure->Reason = Num(err.What) + " " + Num(err.Code) + " " + err.Detail;
        return nullptr;
    }
    if (err.What == SegmentError::NoPlugin) {
        RefuseMissingEncoder(manual);
    } else if (err.What != SegmentError::None) {
        ReportStartFailure(msg, manual);
    }
    return nullptr;
}

void TRecordChannel::StartWork(int row, bool manual) {
    // A planned start that fails is tried again at every tick (a folder
    // mounted late, a disk with room again): the period is not lost to one
    // failed open. The sound rule makes its own starts.
    const bool retried = !manual && !Opt().SoundSensitiveRecord;
    OpenFailure failure;
    auto seg = OpenSegment(row, manual, 0, retried ? &failure : nullptr);
    if (!seg) {
        const int tag = SB_Start_Tag;
        ResetToIdle();
        if (retried && !engine_.AppClosing()) {
            ShowAndAddError(failure.Text + " (Ch=" + Num(x) + RetryNote);
            retryStart_ = true;
            retryStartTag_ = tag;
            retryFailure_ = failure.Reason;
        }
        return;
    }
    BeginRecording(std::move(seg));
}

void TRecordChannel::BeginRecording(std::unique_ptr<RecordingSegment> seg) {
    retryStart_ = false;
    retryFailure_.clear();
    SB_Start_Enabled = false;
    HandOver(std::move(seg));
    TabImage = 1;
    SB_Stop_Enabled = true;
    StartDT = engine_.SplitStamp();
    L_StartDT = engine_.SplitStampText();
    engine_.SetEncoding(x, true);
    Changed();
}

void TRecordChannel::RetryStart() {
    if (current_ || engine_.AppClosing() || !Opt().AutoRecord) {
        retryStart_ = false;
        return;
    }
    const int row = retryStartTag_ == 0 ? Opt().OutPropInx : FindOutPropInx(retryStartTag_);
    if (row < 0) {
        retryStart_ = false;
        return;
    }
    OpenFailure failure;
    auto seg = OpenSegment(row, false, 0, &failure);
    if (!seg) {
        if (failure.Reason != retryFailure_) {
            ShowAndAddError(failure.Text + " (Ch=" + Num(x) + RetryNote);
            retryFailure_ = failure.Reason;
        }
        return;
    }
    if (row != L_OutProp_Tag) ShowFormatRow(row);
    const pOutProperty op = OutPropOfInx(row);
    glbBitrate = op ? op->BitRate : 0;
    const std::string name = seg->FileName();
    SB_Start_Tag = retryStartTag_;
    BeginRecording(std::move(seg));
    engine_.Log().Write("Ch=" + Num(x) + ": the planned recording starts after all in " + name);
}

bool TRecordChannel::SwitchFile(int rowInx, bool manual) {
    if (!current_) return false;
    const int row = rowInx < 0 ? Opt().OutPropInx : rowInx;
    auto seg = OpenSegment(row, manual);
    if (!seg) return false; // the running file keeps recording
    if (row != L_OutProp_Tag) ShowFormatRow(row);
    const pOutProperty op = OutPropOfInx(row);
    glbBitrate = op ? op->BitRate : 0;
    HandOver(std::move(seg));
    StartDT = engine_.SplitStamp();
    L_StartDT = engine_.SplitStampText();
    L_Duration = "00:00:00";
    Changed();
    return true;
}

// ------------------------------------------------------------ segment chain

void TRecordChannel::HandOver(std::unique_ptr<RecordingSegment> next) {
    RecordingSegment* raw = next.get();
    // The day log: the running file ends and the next begins where the
    // hand-over lands in the audio (a position the delivery has passed
    // already lands where it stands).
    const uint64_t at = engine_.SplitPosition();
    const uint64_t lands = std::max(at, engine_.DeliveredFrames());
    if (current_)
        engine_.Days().OnFileEnd(x, engine_.SplitStamp(), current_->FileName(), lands - dayLogStart_);
    if (raw) {
        const pOutProperty op = OutPropOfInx(raw->OutPropInx());
        engine_.Days().OnFileStart(x, engine_.SplitStamp(), raw->FileName(), op ? op->Id : 0, lands);
        dayLogStart_ = lands;
    }
    if (next) {
        writeReports_.push_back({raw, 0, 0});
        owned_.push_back(std::move(next));
        ++filesBegun_;
    }
    current_ = raw;
    OutputFN = raw ? raw->FileName() : std::string();
    const HandOverCmd cmd{raw, at};
    if (!handOvers_.Push(cmd)) {
        // Only possible when the input has stalled for a long time; the
        // delivery thread then does not run and the queue can be applied here.
        if (engine_.DeliveryIdle()) {
            ApplyPendingHandOvers();
            handOvers_.Push(cmd);
        } else {
            engine_.Log().Write("Ch=" + Num(x) + ": too many file switches waiting for the audio input");
        }
    }
    if (engine_.DeliveryIdle() && engine_.Options().Input) ApplyPendingHandOvers();
}

void TRecordChannel::ApplyPendingHandOvers() {
    HandOverCmd c;
    while (handOvers_.Pop(c)) {
        if (deliveryCur_) retired_.Push(deliveryCur_);
        deliveryCur_ = c.Next;
    }
}

void TRecordChannel::doEncode(const uint8_t* Buffer, int Length, uint64_t blockStart) {
    doEncode_PassCt.fetch_add(1, std::memory_order_relaxed);
    const uint64_t frames = static_cast<uint64_t>(Length) / 4;
    uint64_t off = 0;
    while (const HandOverCmd* c = handOvers_.Front()) {
        const uint64_t cut = c->Pos <= blockStart ? 0 : c->Pos - blockStart;
        if (cut >= frames) break; // due in a later block
        if (deliveryCur_ && cut > off)
            deliveryCur_->Encode(Buffer + off * 4, static_cast<int>((cut - off) * 4));
        if (cut > off) off = cut;
        if (deliveryCur_) retired_.Push(deliveryCur_);
        deliveryCur_ = c->Next;
        handOvers_.PopFront();
    }
    if (deliveryCur_ && off < frames)
        deliveryCur_->Encode(Buffer + off * 4, static_cast<int>((frames - off) * 4));
}

void TRecordChannel::PollWriteState() {
    for (WriteReport& w : writeReports_) {
        RecordingSegment* s = w.Seg;
        const uint32_t f = s->FailureCount(), rc = s->RecoveryCount();
        if (f > 0 && w.Failures == 0) {
            ShowAndAddError("Ch=" + Num(x) + ": cannot write the recording " + s->FileName() + " (" +
                            ErrnoMessage(s->LastErrno()) + "); the channel keeps trying");
        }
        if (rc > 0 && w.Recoveries == 0) {
            engine_.Log().Write("Ch=" + Num(x) + ": writing the recording " + s->FileName() +
                                " works again; " + Num(static_cast<long long>(s->LostBytes())) +
                                " bytes of it could not be written");
        }
        w.Failures = f;
        w.Recoveries = rc;
    }
}

void TRecordChannel::CheckRecordingPlace() {
    RecordingSegment* s = current_;
    if (!s || engine_.AppClosing()) return;
    const RecordingSegment::Place place = s->FolderPlace();
    if (place == RecordingSegment::Place::Missing) {
        // Removed on purpose, perhaps: not made again behind the user's back.
        // The running recording goes on where it is (a deleted file takes
        // the audio until the folder is back).
        if (!folderGoneSaid_) {
            ShowAndAddError("Ch=" + Num(x) + ": the recording folder " + s->Folder() + " is gone; " +
                            s->FileName() +
                            " goes on until the folder is there again, then a new file starts in it");
            folderGoneSaid_ = true;
        }
        return;
    }
    const bool deleted = s->FileDeleted();
    if (s->Dropped() && !deleted && place == RecordingSegment::Place::Same) {
        // The disk took no more: the file ends at its last whole frame. The
        // next one starts when the folder's file system has room again, named
        // with the time it really starts at.
        if (!droppedSaid_) {
            ShowAndAddError(
                "Ch=" + Num(x) + ": the disk takes no more of the recording " + s->FileName() +
                "; it ends at its last whole frame, and a new file starts when there is room again");
            droppedSaid_ = true;
        }
        struct statvfs fs {};
        if (::statvfs(s->Folder().c_str(), &fs) != 0 ||
            static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize) < RoomForANewFile)
            return;
        if (GoOnInNewFile("no new file after a full disk could be made", "the disk takes bytes again"))
            droppedSaid_ = false;
        return;
    }
    if (!deleted && place == RecordingSegment::Place::Same) {
        folderGoneSaid_ = false;
        placeFailure_.clear();
        return;
    }
    // The file was deleted, or the folder is back (made anew): a new file
    // takes over at the next sample. Its name is at least a second later, so
    // the old file's name is never used twice while it is being closed.
    const std::string why = place == RecordingSegment::Place::Replaced
                                ? "the recording folder " + s->Folder() + " is there again"
                                : "the recording " + s->FileName() + " was deleted";
    if (GoOnInNewFile(why + "; no new file could be made", why)) folderGoneSaid_ = false;
}

// A new file takes over from the running one at the next sample, named at
// least a second after it (its name is never used twice while it closes).
// A failure is said once per reason: failedText and the reason; a success
// is logged as resumedText and the new file's name.
bool TRecordChannel::GoOnInNewFile(const std::string& failedText, const std::string& resumedText) {
    OpenFailure failure;
    const int row = L_OutProp_Tag >= 0 ? L_OutProp_Tag : Opt().OutPropInx;
    auto seg = OpenSegment(row, false, current_->Stamp() + OneSecond, &failure);
    if (!seg) {
        if (failure.Reason != placeFailure_) {
            ShowAndAddError("Ch=" + Num(x) + ": " + failedText + ": " + failure.Text);
            placeFailure_ = failure.Reason;
        }
        return false;
    }
    const std::string next = seg->FileName();
    HandOver(std::move(seg));
    StartDT = engine_.TickTime();
    L_StartDT = engine_.ClockText();
    L_Duration = "00:00:00";
    placeFailure_.clear();
    engine_.Log().Write("Ch=" + Num(x) + ": " + resumedText + "; the recording goes on in " + next);
    Changed();
    return true;
}

void TRecordChannel::SegmentClosed(RecordingSegment* seg, int result) {
    PollWriteState();
    if (result != 0)
        engine_.Log().Write("wae.StopEncoder failed for Ch=" + Num(x) + " (Return Code: " + Num(result) +
                            ") !");
    if (seg->FailureCount() > seg->RecoveryCount())
        engine_.Log().Write("Ch=" + Num(x) + ": the recording " + seg->FileName() + " is incomplete: " +
                            Num(static_cast<long long>(seg->LostBytes())) + " bytes could not be written");
    if (seg == current_) current_ = nullptr;
    for (size_t i = 0; i < writeReports_.size(); ++i)
        if (writeReports_[i].Seg == seg) {
            writeReports_.erase(writeReports_.begin() + static_cast<long>(i));
            break;
        }
    for (size_t i = 0; i < owned_.size(); ++i)
        if (owned_[i].get() == seg) {
            closedBytes_ += seg->WrittenBytes();
            owned_.erase(owned_.begin() + static_cast<long>(i));
            break;
        }
}

uint64_t TRecordChannel::BytesWritten() const {
    uint64_t sum = closedBytes_;
    for (const auto& seg : owned_)
        sum += seg->WrittenBytes();
    return sum;
}

int64_t TRecordChannel::FolderFreeBytes() {
    constexpr int64_t AskEveryMs = 10000;
    const int64_t now = static_cast<int64_t>(engine_.Clock().TickMs());
    if (freeAsked_ && now - freeAskedMs_ < AskEveryMs && now >= freeAskedMs_) return freeBytes_;
    freeAsked_ = true;
    freeAskedMs_ = now;
    const std::string folder = current_ ? current_->Folder() : Opt().Path;
    struct statvfs st {};
    if (folder.empty() || ::statvfs(folder.c_str(), &st) != 0)
        freeBytes_ = -1;
    else
        freeBytes_ = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
    return freeBytes_;
}

void TRecordChannel::TickWork() {
    if (retryStart_) RetryStart();
}

} // namespace mirel::rec
