#include "engine/FrDisp.h"

#include "engine/EngineClock.h"
#include "engine/RecEngine.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/Cleanup.h"
#include "settings/TextUtil.h"
#include "settings/rGlobals.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <sys/statvfs.h>
#include <cstring>
#include <thread>

namespace mirel::rec {

const QEvent::Type FrameRequest::Kind = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {

// Said after a failed planned start, which the next tick tries again.
constexpr const char* RetryNote = ": tried again every second while the period lasts)";
constexpr double OneSecond = 1.0 / 86400.0;
// Free space a file system needs before a recording cut by a full disk goes
// on in a new file (the backlog's size: a new file would not fail at once).
constexpr uint64_t RoomForANewFile = 512 * 1024;
// A private request: the sender is ready for the channel's title.
constexpr int RqSendTitle = -1900;

std::string Num(long long v) { return std::to_string(v); }

std::string SoundRefusalText() {
    return GetTextFmt(14088, {GetText(14017)}) + "\r\n" + GetText(14090);
}

} // namespace

TF_FrDisp::TF_FrDisp(TRecEngine& engine, int index) : engine_(engine) { x = index; }

TF_FrDisp::~TF_FrDisp() {
    liveSender_.store(nullptr);
    if (sender_) sender_->Close();
}

const tOption& TF_FrDisp::Opt() const {
    return engine_.Settings()[x];
}

void TF_FrDisp::Changed() { engine_.Reporter().ChannelChanged(x); }

void TF_FrDisp::Post(int X, std::string text, bool logged) {
    QCoreApplication::postEvent(this, new FrameRequest(X, std::move(text), logged));
}

bool TF_FrDisp::event(QEvent* e) {
    if (e->type() == FrameRequest::Kind) {
        auto* r = static_cast<FrameRequest*>(e);
        FrameMouseUp(r->X, r->Text, r->Logged);
        return true;
    }
    return QObject::event(e);
}

void TF_FrDisp::FrameMouseUp(int X, const std::string& text, bool logged) {
    switch (X) {
    case RqShowError:
        LastErrText = text;
        engine_.Reporter().ErrorLine(x, text, logged);
        break;
    case RqMessageBox: engine_.Reporter().Message(MsgIcon::Warning, GetText(18004), MsgToShow); break;
    case RqHideError: engine_.Reporter().HideErrorLine(); break;
    case RqShowErrorLine: engine_.Reporter().ErrorLine(x, LastErrText, true); break;
    case RqStop: SB_StopClick(false); break;
    case RqStartNet: StartChannel(); break;
    case RqStart: SB_StartClick(); break;
    case RqStreamLost:
        if (TabImage == 1) {
            engine_.SetEncoding(3, false);
            TabImage = 0;
            L_StartDT.clear();
            Changed();
        }
        break;
    case RqStreamConnected:
        if (TabImage == 0 && sender_) {
            engine_.SetEncoding(3, true);
            TabImage = 1;
            StartDT = engine_.TickTime();
            L_StartDT = engine_.ClockText();
            SendIdTagInfo(pCurrentTitle ? *pCurrentTitle : std::string());
            Changed();
        }
        break;
    case RqSendTitle:
        // The shown title (cut before "#@#"), never the raw line.
        if (sender_) {
            const std::string t = StreamTitle();
            sender_->SetTitle(0, t.empty() ? " " : t);
        }
        break;
    default: break;
    }
}

void TF_FrDisp::Initialize(int Index) {
    x = Index;
    hStreamEncoder = nullptr;
    LastTitle = "(Unknown)";
    L_ListenerCt = "...";
    ListenerCtEnabled = true;
    L_ListenerCt_Visible = Opt().ShowListenerCt;
    if (x == 3) {
        engine_.Log().Write("MirelRec v3.97.4 is started!");
        L_File_Url = "URL, Port:";
    }
    StartDT = 0;
    L_StartDT.clear();
    L_Duration.clear();
    engine_.SetCallbackEntry(x, this);
    engine_.SetTickTime(engine_.Clock().Now());
    if (x != 3) StartCleanup(Opt(), LastDeleteDT, false, engine_.Clock().Now());
    DisplayOptions();
    SB_Stop_Enabled = false;
    SB_Start_Tag = -1;
    Changed();
}

void TF_FrDisp::Finalize() {
    engine_.SetAppClosing();
    if (sender_) StopNetStream();
    if (x == 3) engine_.Log().Write("MirelRec is closed!");
    // A recording still running is handed to the closer by the engine's
    // shutdown (stop, then a final flush of every segment).
}

void TF_FrDisp::ShowFormatRow(int row) {
    L_OutProp_Tag = row;
    const pOutProperty p = OutPropOfInx(row);
    L_OutProp = p ? FormatText(*p) : std::string();
}

void TF_FrDisp::DisplayOptions() {
    const tOption& o = Opt();
    if (SB_Start_Enabled) ShowFormatRow(o.OutPropInx);
    const std::string name = o.Caption.empty() ? GetText(14020 + x) : o.Caption;
    if (x != 3) {
        L_Path = o.Path;
        GB1_Caption = " " + name + " ";
    } else {
        L_Path = o.Caption;
        if (!o.MountPoint.empty()) {
            std::string a = o.Caption;
            while (!a.empty() && (a.back() == '/' || a.back() == '\\')) a.pop_back();
            L_Path = a + "/" + o.MountPoint;
        }
        GB1_Caption = " " + name + " (" + o.StationName + ") ";
        L_ListenerCt_Visible = o.ShowListenerCt;
    }
    Changed();
}

void TF_FrDisp::FrameDblClick() {
    if (L_OutProp_Tag >= 0) ShowFormatRow(L_OutProp_Tag);
    DisplayOptions();
}

// ---------------------------------------------------------------- start, stop

void TF_FrDisp::SB_StartClick() {
    if (x == 3) {
        if (!Opt().AutoRecord) {
            MsgToShow = GetTextFmt(14086, {GetText(14016)});
            Post(RqMessageBox);
            return;
        }
        // The start runs after this handler has returned; connecting happens
        // in the sender's own thread, so the main thread never waits for it.
        Post(RqStartNet);
        return;
    }
    if (Opt().SoundSensitiveRecord && SB_Start_Tag == -1) {
        MsgToShow = SoundRefusalText();
        Post(RqMessageBox);
        return;
    }
    StartChannel();
}

void TF_FrDisp::SB_StopClick(bool manual) {
    if (x != 3 && Opt().SoundSensitiveRecord && SB_Start_Tag != -1) {
        // Stopping a recording the sound started is left to the sound rule;
        // only the operator is told so.
        if (manual) {
            MsgToShow = SoundRefusalText();
            Post(RqMessageBox);
        }
        return;
    }
    retryStart_ = false;
    SB_Stop_Enabled = false;
    engine_.SetEncoding(x, false);
    L_ListenerCt = "...";
    SB_Start_Tag = -1;
    TabImage = 0;
    StartDT = 0;
    if (L_OutProp_Tag != Opt().OutPropInx) ShowFormatRow(Opt().OutPropInx);
    L_StartDT.clear();
    L_Duration.clear();
    StartNewFileEndTC = 0;
    if (x == 3) StopNetStream();
    else if (current_) HandOver(nullptr);
    SB_Start_Enabled = true;
    Changed();
}

void TF_FrDisp::ResetToIdle() {
    engine_.SetEncoding(x, false);
    SB_Stop_Enabled = false;
    SB_Start_Enabled = true;
    SB_Start_Tag = -1;
    TabImage = 0;
    StartDT = 0;
    L_StartDT.clear();
    L_Duration.clear();
    if (L_OutProp_Tag != Opt().OutPropInx) ShowFormatRow(Opt().OutPropInx);
    Changed();
}

void TF_FrDisp::ReportStartFailure(const std::string& message, bool manual) {
    if (engine_.AppClosing()) return;
    if (manual) engine_.Reporter().Message(MsgIcon::Question, GetText(18184), message);
    else ShowAndAddError(message);
}

std::unique_ptr<RecordingSegment> TF_FrDisp::OpenSegment(int row, bool manual, TDateTime minStamp,
                                                          OpenFailure* failure) {
    // The daily one-day cleanup: when a new file opens in the channel's
    // delete hour, at most once a calendar day.
    const TDateTime now = engine_.TickTime();
    const int day = static_cast<int>(std::floor(now));
    if (day != LastDeletedDate && DecodeTime(now).Hour == Opt().DeleteHour) {
        LastDeletedDate = day;
        StartCleanup(Opt(), LastDeleteDT, true, now);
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
    SegmentError err;
    auto seg = RecordingSegment::Open(req, err);
    if (seg) return seg;
    std::string msg;
    switch (err.What) {
    case SegmentError::NoPlugin: msg = GetTextFmt(18191, {GetText(18430)}); break;
    case SegmentError::NoFile:
        msg = GetTextFmt(18196, {err.File}) + " (" + GetText(18181) + ":" + Num(err.Code) + " " + err.Detail + ")";
        break;
    case SegmentError::NoEncoder:
        msg = err.Code == -29 ? "wae.OpenEncoder failed ! " + err.Detail
                              : "wae.OpenEncoder failed ! Err. Code=" + Num(err.Code);
        break;
    case SegmentError::None: break;
    }
    if (failure) {
        failure->Text = msg;
        failure->Reason = Num(err.What) + " " + Num(err.Code) + " " + err.Detail;
        return nullptr;
    }
    if (err.What == SegmentError::NoPlugin) {
        if (manual) {
            MsgToShow = msg;
            Post(RqMessageBox);
        } else if (!engine_.AppClosing()) {
            ShowAndAddError(msg);
        }
    } else if (err.What != SegmentError::None) {
        ReportStartFailure(msg, manual);
    }
    return nullptr;
}

void TF_FrDisp::StartChannel() {
    const bool manual = SB_Start_Tag == -1;
    const int row = (manual || SB_Start_Tag == 0) ? Opt().OutPropInx : FindOutPropInx(SB_Start_Tag);
    if (x != 3 && current_) {
        // Never a second file over a running one: a start while recording is
        // a switch to a new file.
        SwitchFile(row, manual);
        return;
    }
    if (row != L_OutProp_Tag) ShowFormatRow(row);
    const pOutProperty op = OutPropOfInx(row);
    const int encFmt = op ? op->encFormat : 0;
    glbBitrate = op ? op->BitRate : 0;
    if (!op || encFmt < 1 || encFmt > PluginSlots || !engine_.Paths().Plugins.Has(encFmt)) {
        const std::string msg = GetTextFmt(18191, {GetText(18430)});
        if (manual) {
            MsgToShow = msg;
            Post(RqMessageBox);
        } else if (!engine_.AppClosing()) {
            ShowAndAddError(msg);
        }
        Changed();
        return;
    }
    SB_Start_Enabled = false;
    if (x == 3) {
        StartNetStream();
        IdTag_PassCt = 29;
        if (sender_) hOutFile = -1968;
        Changed();
        return;
    }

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

void TF_FrDisp::BeginRecording(std::unique_ptr<RecordingSegment> seg) {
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

void TF_FrDisp::RetryStart() {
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

bool TF_FrDisp::SwitchFile(int rowInx, bool manual) {
    if (x == 3 || !current_) return false;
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

void TF_FrDisp::HandOver(std::unique_ptr<RecordingSegment> next) {
    RecordingSegment* raw = next.get();
    if (next) {
        writeReports_.push_back({raw, 0, 0});
        owned_.push_back(std::move(next));
    }
    current_ = raw;
    wae = raw ? raw->Host() : nullptr;
    OutputFN = raw ? raw->FileName() : std::string();
    hOutFile = raw ? raw->Fd() : 0;
    const HandOverCmd cmd{raw, engine_.SplitPosition()};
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

void TF_FrDisp::ApplyPendingHandOvers() {
    HandOverCmd c;
    while (handOvers_.Pop(c)) {
        if (deliveryCur_) retired_.Push(deliveryCur_);
        deliveryCur_ = c.Next;
    }
}

void TF_FrDisp::doEncode(const uint8_t* Buffer, int Length, uint64_t blockStart) {
    doEncode_PassCt.fetch_add(1, std::memory_order_relaxed);
    if (x == 3) {
        inPut_.store(true);
        if (IStreamSender* s = liveSender_.load()) {
            int counter = 0;
            const int r = s->Put(Buffer, Length, &counter);
            Encoded_PassCt.fetch_add(static_cast<uint32_t>(counter), std::memory_order_relaxed);
            if (r == 0) StreamEncoderFailedCt.store(0);
            else if (StreamEncoderFailedCt.fetch_add(1) == 0) sendFailure_.store(r == 0 ? -1 : r);
        }
        inPut_.store(false);
        return;
    }
    const uint64_t frames = static_cast<uint64_t>(Length) / 4;
    uint64_t off = 0;
    while (const HandOverCmd* c = handOvers_.Front()) {
        const uint64_t cut = c->Pos <= blockStart ? 0 : c->Pos - blockStart;
        if (cut >= frames) break; // due in a later block
        if (deliveryCur_ && cut > off) deliveryCur_->Encode(Buffer + off * 4, static_cast<int>((cut - off) * 4));
        if (cut > off) off = cut;
        if (deliveryCur_) retired_.Push(deliveryCur_);
        deliveryCur_ = c->Next;
        handOvers_.PopFront();
    }
    if (deliveryCur_ && off < frames) deliveryCur_->Encode(Buffer + off * 4, static_cast<int>((frames - off) * 4));
}

void TF_FrDisp::PollWriteState() {
    const int r = sendFailure_.exchange(0);
    if (r != 0) engine_.Log().Write("StreamEncoder_SendData failed! (Err:" + Num(r) + ")");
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

void TF_FrDisp::CheckRecordingPlace() {
    RecordingSegment* s = current_;
    if (x == 3 || !s || engine_.AppClosing()) return;
    const RecordingSegment::Place place = s->FolderPlace();
    if (place == RecordingSegment::Place::Missing) {
        // Removed on purpose, perhaps: not made again behind the user's back.
        // The running recording goes on where it is (a deleted file takes
        // the audio until the folder is back).
        if (!folderGoneSaid_) {
            ShowAndAddError("Ch=" + Num(x) + ": the recording folder " + s->Folder() + " is gone; " + s->FileName() +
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
            ShowAndAddError("Ch=" + Num(x) + ": the disk takes no more of the recording " + s->FileName() +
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
bool TF_FrDisp::GoOnInNewFile(const std::string& failedText, const std::string& resumedText) {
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

void TF_FrDisp::SegmentClosed(RecordingSegment* seg, int result) {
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
            owned_.erase(owned_.begin() + static_cast<long>(i));
            break;
        }
}

// ---------------------------------------------------------------- the plan

TDateTime TF_FrDisp::EventMoment(int e, TDateTime CurDT) const {
    const tEventRow& r = Opt().Events[e];
    const TDateTime p = CurDT - 10 * OneSecond;
    if (DayOfWeek(p) == r.DOW) return DateOf(p) + r.EvTime;
    if (DayOfWeek(CurDT) == r.DOW) return DateOf(CurDT) + r.EvTime;
    return 0;
}

// The first moment of row e at or after from (today or tomorrow), else 0.
TDateTime TF_FrDisp::NextMomentAfter(int e, TDateTime from) const {
    const tEventRow& r = Opt().Events[e];
    for (int d = 0; d <= 1; ++d) {
        const TDateTime day = DateOf(from) + d;
        if (DayOfWeek(day) == r.DOW && MsOf(day + r.EvTime) >= MsOf(from)) return day + r.EvTime;
    }
    return 0;
}

void TF_FrDisp::RefindEvent(TDateTime CurDT, const char* why) {
    const tOption& o = Opt();
    CurEventInx = FindCurEvent(o.Events, CurDT);
    lastExecInx_ = 0;
    lastExecT_ = 0;
    // When every event of the week lies before now (the plan's last day, late
    // in it), the next one is the first row, whose moment may be today's and
    // past: it is next week's, not one to run late or to miss again at every
    // tick.
    const int e = CurEventInx;
    if (e >= 1) {
        const TDateTime moment = EventMoment(e, CurDT);
        if (moment != 0 && MsOf(moment) <= MsOf(CurDT)) {
            lastExecInx_ = e;
            lastExecT_ = MsOf(moment);
        }
    }
    if (why)
        engine_.Log().Write("Ch=" + Num(x) + ": " + why + "; the next plan event is row " + Num(CurEventInx));
}

void TF_FrDisp::ResetPlanPosition(TDateTime CurDT) { RefindEvent(CurDT, nullptr); }

void TF_FrDisp::doExecuteEvent(TDateTime CurDT) {
    const tOption& o = Opt();
    if (!o.AutoRecord) return;
    if (x == 3) {
        // Only a SHOUTcast server (its status page) and the WMA coder give a
        // listener count; Icecast gives none, so it is not asked for.
        const pOutProperty cop = OutPropOfInx(L_OutProp_Tag);
        const bool counts = o.ServerType == 1 || (cop && cop->encFormat == efWMA);
        if (IdTag_PassCt % 30 == 0 && ListenerCtEnabled && o.ShowListenerCt && engine_.Encoding(3) && counts)
            RefreshListenerCount();
        // The sender keeps its own retry schedule for a lost server (at once,
        // then every second for 30 s, then less often; a refusal less often
        // still); asking it again here merges into that schedule. The check
        // of a sender that stopped taking audio keeps the 24-tick rhythm.
        if (sender_) {
            const StreamStatusInfo st = sender_->Status();
            if (st.NeedsReconnect) {
                if (reconnectWait_ <= 0 || IdTag_PassCt % 24 == 0) {
                    ConnectStream();
                    reconnectWait_ = 5;
                } else {
                    --reconnectWait_;
                }
            } else if (IdTag_PassCt % 24 == 0 && st.UnsentPeriodMs > 30000) {
                engine_.Log().Write("ReconnectNeededForStreamEncoder is handled (UnSentPeriod: " +
                                    Num(st.UnsentPeriodMs) + "  " + "SrvBusyTC: " + Num(st.SrvBusyTC) + "  " +
                                    "IsClosing: " + (st.Closing ? "1" : "0") + ")");
                SB_StopClick(false);
                // The restart follows a second later, without holding the tick.
                QTimer::singleShot(1000, this, [this] {
                    if (engine_.AppClosing() || !SB_Start_Enabled) return;
                    SB_Start_Tag = 0;
                    SB_StartClick();
                });
            }
        }
        if (++IdTag_PassCt > 9999) IdTag_PassCt = 0;
    }

    if (retryStart_) RetryStart();

    // Every event due in this tick runs, in order; each runs once. Moments
    // are compared in whole milliseconds.
    const int64_t now = MsOf(CurDT), windowStart = now - 10000;
    for (int guard = 0; guard <= MaxEvents; ++guard) {
        const int e = CurEventInx;
        if (e < 1) return;
        const TDateTime moment = EventMoment(e, CurDT);
        if (moment == 0) return;
        const int64_t t = MsOf(moment);
        if (t < lastExecT_ || (t == lastExecT_ && e <= lastExecInx_)) return; // done: next week's
        if (t <= windowStart) {
            RefindEvent(CurDT, "a plan event was missed (the tick came too late)");
            return;
        }
        if (t > now) return;
        lastExecInx_ = e;
        lastExecT_ = t;
        const tEventRow& r = o.Events[e];
        if (r.EvType == 0 && x != 3 && current_) {
            // A stop followed within a second by a start (a period ending at
            // 23:59:59 and the next one at 00:00:00): one switch, no gap.
            const int n = o.Events[e + 1].DOW == EventEndDOW ? 1 : e + 1;
            if (n != e && o.Events[n].EvType == 1) {
                const TDateTime tn = NextMomentAfter(n, moment);
                if (tn != 0 && MsOf(tn) - t <= 1000) {
                    CurEventInx = n;
                    continue;
                }
            }
        }
        doExecuteCurEvent(e, true);
    }
}

void TF_FrDisp::doExecuteCurEvent(int EvInx, bool IncrementIt) {
    const tOption& o = Opt();
    engine_.SetPlanExecEnabled(false);
    const tEventRow r = o.Events[EvInx];
    if (r.EvType == 0) {
        SB_StopClick(false);
    } else if (r.EvType == 1) {
        if (x != 3 && current_) {
            // Stop and start in one: the new file takes over at this moment.
            SB_Start_Tag = r.OutPropId;
            const int row = r.OutPropId == 0 ? o.OutPropInx : FindOutPropInx(r.OutPropId);
            if (row < 0) {
                if (!engine_.AppClosing()) ShowAndAddError(GetTextFmt(18191, {GetText(18430)}));
            } else {
                SwitchFile(row, false);
            }
        } else {
            SB_StopClick(false);
            SB_Start_Tag = r.OutPropId;
            SB_StartClick();
        }
    }
    if ((r.EvType == 0 || r.EvType == 1) && IncrementIt)
        CurEventInx = o.Events[CurEventInx + 1].DOW == EventEndDOW ? 1 : CurEventInx + 1;
    engine_.SetPlanExecEnabled(true);
}

// ------------------------------------------------------------ error display

void TF_FrDisp::ShowErrorMessage(const std::string& Err, bool logged) { Post(RqShowError, Err, logged); }

void TF_FrDisp::ShowAndAddError(const std::string& Err) {
    engine_.Log().Write(Err);
    ShowErrorMessage(Err, true);
}

void TF_FrDisp::MyErrorStartClick() { Post(RqStart); }
void TF_FrDisp::MyErrorStopClick() { Post(RqStop); }

std::string TF_FrDisp::DiagnosticsText() const {
    return "IdTag_PassCt=" + Num(IdTag_PassCt) + "\r\n" + "doEncode_PassCt=" + Num(doEncode_PassCt.load()) +
           "\r\n" + "Encoded_PassCt=" + Num(Encoded_PassCt.load()) + "\r\n" + "------\r\n" +
           "ListenerCtEnabled=" + (ListenerCtEnabled ? "1" : "0") + "\r\n" +
           "SP_Options[x].AutoRecord=" + (Opt().AutoRecord ? "1" : "0") + "\r\n" +
           "SP_Encoding[x]=" + (engine_.Encoding(x) ? "1" : "0") + "\r\n" +
           "hStreamEncoder=" + Num(static_cast<long long>(reinterpret_cast<intptr_t>(hStreamEncoder))) +
           "\r\n";
}

// ---------------------------------------------------------- network channel

void TF_FrDisp::RefreshListenerCount() {
    // Routine: the count's label shows the result; no line in the window or
    // the journal for the asking (the answer comes in the background).
    const int n = sender_ ? sender_->ListenerCount() : -1;
    L_ListenerCt = n >= 0 ? Num(n) : std::string();
    Changed();
}

void TF_FrDisp::StartNetStream() {
    if (sender_) StopNetStream();
    StreamEncoderFailedCt = 0;
    const tOption& o = Opt();
    const pOutProperty op = OutPropOfInx(L_OutProp_Tag);
    TStreamEncoderParams p;
    p.StreamType = o.ServerType;
    p.Channel = x;
    p.StreamNo = 1;
    if (op) {
        p.EncFmt = op->encFormat;
        p.Bitrate = op->BitRate;
        p.OutSampleRate = op->SampleRate;
        p.OutChannels = op->Channels;
    }
    p.TempDir = engine_.Paths().TempDir;
    p.PluginPath = engine_.Paths().Plugins.PathOf(p.EncFmt);
    {
        ErrorLog* log = &engine_.Log();
        p.Log = [log](const std::string& line) { log->Write(line); };
    }
    p.SrvAddress = o.Caption;
    while (!p.SrvAddress.empty() && (p.SrvAddress.back() == '/' || p.SrvAddress.back() == '\\'))
        p.SrvAddress.pop_back();
    p.MountPoint = o.MountPoint;
    p.Password = UnscramblePassword(o.FNamePrefix);
    p.StationName = o.StationName;
    p.WebAddress = o.WebAddress;
    p.Genre = o.Genre;
    p.HostAppName = "MirelRec 3.97.4";
    p.Pub = o.SoundSensitiveRecord;
    p.TsTitles = o.TagFileType != 0;
    p.Utf8 = o.UTF8Tags;
    p.Clock = &engine_.Clock();
    const auto& factory = engine_.Options().SenderFactory;
    if (factory) sender_ = factory(p, [this](int id, int no) { StreamStatus(id, no); });
    if (!sender_) {
        ShowAndAddError("Ch=3: the network channel cannot send (no stream sender could be opened)");
        ResetToIdle();
        return;
    }
    hStreamEncoder = sender_.get();
    liveSender_.store(sender_.get());
    if (p.EncFmt == efWMA) sender_->SetNetworkTitle(o.StationName);
    ConnectStream();
    SB_Start_Enabled = false;
    SB_Stop_Enabled = true;
    Changed();
}

void TF_FrDisp::ConnectStream() {
    if (sender_) sender_->Connect([this] { OnReadyToUpdateTitle(); });
}

void TF_FrDisp::StopNetStream() {
    // No Put may be running when the sender goes.
    liveSender_.store(nullptr);
    while (inPut_.load()) std::this_thread::yield();
    if (sender_) {
        sender_->Close();
        sender_.reset();
    }
    hStreamEncoder = nullptr;
    hOutFile = 0;
    StreamEncoderConnected = false;
    SB_Start_Enabled = true;
    SB_Stop_Enabled = false;
    Changed();
}

void TF_FrDisp::StreamStatus(int MsgId, int StreamNo) {
    const std::string suffix = StreamNo > 1 ? " (" + Num(StreamNo) + ")" : std::string();
    int n = 0;
    switch (MsgId) {
    case 0: n = 18530; break;
    case -10: n = 18534; break;
    case -20: n = 18536; break;
    case -30: n = 18538; break;
    case -32: n = 18539; break;
    case -40: n = 18540; break;
    case -50: n = 18532; break;
    case -60: n = 18542; break;
    default: break;
    }
    const std::string text = (n ? GetText(n) : std::string()) + suffix;
    StreamEncoderConnected = MsgId == 0;
    Post(MsgId == 0 ? RqStreamConnected : RqStreamLost);
    ShowErrorMessage(text);
}

void TF_FrDisp::OnReadyToUpdateTitle() { Post(RqSendTitle); }

int TF_FrDisp::SendIdTagInfo(const std::string& Title) {
    SetStreamTitle(Title);
    const pOutProperty op = OutPropOfInx(L_OutProp_Tag);
    const int f = op ? op->encFormat : 0;
    if (sender_ && (f == efOGG || f == efMP2 || f == efMP3 || f == efAACPlus))
        sender_->SetTitle(0, Title.empty() ? " " : Title);
    return 0;
}

std::string TF_FrDisp::GetCurrentTitle(const std::string& FN) {
    return IdTag.GetCurrentTitle(FN, Opt().TagFileType, LastTitle);
}

std::string TF_FrDisp::StreamTitle() const {
    std::lock_guard<std::mutex> g(titleLock_);
    return streamTitle_;
}

void TF_FrDisp::SetStreamTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(titleLock_);
    streamTitle_ = title;
}

} // namespace mirel::rec
