/*
 * Carries out a channel's common control on the engine's thread. Other threads and handlers post
 * FrameRequest events; event() hands them to FrameMouseUp once the current handler has returned.
 * Codes not handled there go to the kind's OnRequest. Start and stop set the model fields the
 * window draws, call the kind's hooks (StopRefused, StartWhileRunning, StartWork, StopWork) and
 * end with Changed(), which tells the reporter. Plan ticks run due events through the TPlanCursor
 * as stops, starts and file switches.
 */
#include "engine/FrDisp.h"

#include "engine/RecEngine.h"
#include "language/ML.h"
#include "settings/Catalogue.h"

#include <QCoreApplication>

namespace mirel::rec {

// One event type is registered at static initialization and shared by every FrameRequest, so
// event() can tell them apart from Qt's own events.
const QEvent::Type FrameRequest::Kind = static_cast<QEvent::Type>(QEvent::registerEventType());

namespace {
std::string Num(long long v) {
    return std::to_string(v);
}
} // namespace

TF_FrDisp::TF_FrDisp(TRecEngine& engine, int index) : engine_(engine) {
    x = index;
    // Lines from the tag file reader go to the engine's log.
    IdTag.Log = [this](const std::string& line) { engine_.Log().Write(line); };
}

TF_FrDisp::~TF_FrDisp() = default;

const tOption& TF_FrDisp::Opt() const {
    return engine_.Settings()[x];
}

const PluginSet& TF_FrDisp::Plugins() const {
    return engine_.Paths().Plugins;
}

void TF_FrDisp::Changed() { engine_.Reporter().ChannelChanged(x); }

// The event is queued to this object, so Post may be called from any thread and the request runs
// later in event().
void TF_FrDisp::Post(int X, std::string text, bool logged) {
    QCoreApplication::postEvent(this, new FrameRequest(X, std::move(text), logged));
}

bool TF_FrDisp::event(QEvent* e) {
    if (e->type() == FrameRequest::Kind) {
        auto* r = static_cast<FrameRequest*>(e);
        FrameMouseUp(r->X, r->Text, r->Logged);
        return true;
    }
    // Events that are not FrameRequests keep QObject's handling.
    return QObject::event(e);
}

void TF_FrDisp::FrameMouseUp(int X, const std::string& text, bool logged) {
    switch (X) {
    case RqShowError:
        LastErrText = text;
        engine_.Reporter().ErrorLine(x, text, logged);
        break;
    // The box shows MsgToShow, which the poster sets before posting RqMessageBox.
    case RqMessageBox: engine_.Reporter().Message(MsgIcon::Warning, GetText(18004), MsgToShow); break;
    case RqHideError: engine_.Reporter().HideErrorLine(); break;
    // Shows the last error text again, this time as logged.
    case RqShowErrorLine: engine_.Reporter().ErrorLine(x, LastErrText, true); break;
    case RqStop: SB_StopClick(false); break;
    case RqStartNet: StartChannel(); break;
    case RqStart: SB_StartClick(); break;
    default:
        OnRequest(X);
        break;
    }
}

void TF_FrDisp::Initialize(int Index) {
    x = Index;
    hStreamEncoder = nullptr;
    LastTitle = "(Unknown)";
    L_ListenerCt = "...";
    ListenerCtEnabled = true;
    L_ListenerCt_Visible = Opt().ShowListenerCt;
    StartDT = 0;
    L_StartDT.clear();
    L_Duration.clear();
    // The engine's tick time is set from the clock before the kind's own setup runs.
    engine_.SetCallbackEntry(x, this);
    engine_.SetTickTime(engine_.Clock().Now());
    InitializeKind();
    DisplayOptions();
    SB_Stop_Enabled = false;
    SB_Start_Tag = -1;
    Changed();
}

void TF_FrDisp::Finalize() {
    engine_.SetAppClosing();
    FinalizeKind();
    // A recording still running is handed to the closer by the engine's
    // shutdown (stop, then a final flush of every segment).
}

void TF_FrDisp::ShowFormatRow(int row) {
    L_OutProp_Tag = row;
    const pOutProperty p = OutPropOfInx(row);
    L_OutProp = p ? FormatText(*p, engine_.Paths().Plugins) : std::string();
}

void TF_FrDisp::DisplayOptions() {
    const tOption& o = Opt();
    // While the start button is off (a recording runs), the shown format row stays that of the
    // running file.
    if (SB_Start_Enabled) ShowFormatRow(o.OutPropInx);
    ShowPlace(o.Caption.empty() ? GetText(14020 + x) : o.Caption);
    Changed();
}

void TF_FrDisp::FrameDblClick() {
    if (L_OutProp_Tag >= 0) ShowFormatRow(L_OutProp_Tag);
    DisplayOptions();
}

// ---------------------------------------------------------------- start, stop

void TF_FrDisp::SB_StartClick() {
    StartChannel();
}

void TF_FrDisp::SB_StopClick(bool manual) {
    // A refused stop leaves every field as it was. Otherwise the buttons are reset before
    // StopWork, and the start button is enabled only after it.
    if (StopRefused(manual)) return;
    SB_Stop_Enabled = false;
    engine_.SetEncoding(x, false);
    L_ListenerCt = "...";
    // Resetting the tag makes the next plain start count as manual.
    SB_Start_Tag = -1;
    TabImage = 0;
    StartDT = 0;
    // Restores the default format row when a plan event had shown another one.
    if (L_OutProp_Tag != Opt().OutPropInx) ShowFormatRow(Opt().OutPropInx);
    L_StartDT.clear();
    L_Duration.clear();
    StartNewFileEndTC = 0;
    StopWork();
    SB_Start_Enabled = true;
    Changed();
}

// Returns the model to idle without StopRefused or StopWork, for a start that failed before any
// work ran.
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

void TF_FrDisp::RefuseMissingEncoder(bool manual) {
    const std::string msg = GetTextFmt(18191, {GetText(18430)});
    if (manual) {
        MsgToShow = msg;
        Post(RqMessageBox);
    } else if (!engine_.AppClosing()) {
        ShowAndAddError(msg);
    }
}

void TF_FrDisp::StartChannel() {
    // SB_Start_Tag -1 marks a manual start and 0 the default row. Any other value is an output
    // property id, looked up by FindOutPropInx.
    const bool manual = SB_Start_Tag == -1;
    const int row = (manual || SB_Start_Tag == 0) ? Opt().OutPropInx : FindOutPropInx(SB_Start_Tag);
    // Never a second file over a running one: a start while recording is a
    // switch to a new file.
    if (StartWhileRunning(row, manual)) return;
    if (row != L_OutProp_Tag) ShowFormatRow(row);
    const pOutProperty op = OutPropOfInx(row);
    const int encFmt = op ? op->encFormat : 0;
    glbBitrate = op ? op->BitRate : 0;
    // A missing row or encoder plug-in refuses the start; the start button stays enabled.
    if (!op || !engine_.Paths().Plugins.Has(encFmt)) {
        RefuseMissingEncoder(manual);
        Changed();
        return;
    }
    SB_Start_Enabled = false;
    StartWork(row, manual);
}

// ---------------------------------------------------------------- the plan

void TF_FrDisp::RefindEvent(TDateTime CurDT, const char* why) {
    Plan.Refind(Opt().Events, CurDT);
    if (why)
        engine_.Log().Write("Ch=" + Num(x) + ": " + why + "; the next plan event is row " +
                            Num(Plan.CurEventInx));
}

void TF_FrDisp::ResetPlanPosition(TDateTime CurDT) { RefindEvent(CurDT, nullptr); }

void TF_FrDisp::doExecuteEvent(TDateTime CurDT) {
    // With AutoRecord off, neither TickWork nor any plan event runs.
    if (!Opt().AutoRecord) return;
    TickWork();
    // Every event due in this tick runs, in order; each runs once.
    const bool inTime = Plan.RunDue(
        Opt().Events, CurDT, [this] { return IsRecording(); }, [this](int e) { doExecuteCurEvent(e, true); });
    // RunDue returns false when the tick came too late for an event, and this is only logged.
    if (!inTime)
        engine_.Log().Write(
            "Ch=" + Num(x) +
            ": a plan event was missed (the tick came too late); the next plan event is row " +
            Num(Plan.CurEventInx));
}

void TF_FrDisp::doExecuteCurEvent(int EvInx, bool IncrementIt) {
    const tOption& o = Opt();
    // Plan execution stays off while the event's stop, start or switch runs, and is switched on
    // again at the end.
    engine_.SetPlanExecEnabled(false);
    const tEventRow r = o.Events[EvInx];
    // EvType 0 stops and 1 starts or switches. Other types change nothing, and the plan cursor is
    // not advanced for them.
    if (r.EvType == 0) {
        SB_StopClick(false);
    } else if (r.EvType == 1) {
        if (IsRecording()) {
            // Stop and start in one: the new file takes over at this moment.
            SB_Start_Tag = r.OutPropId;
            const int row = r.OutPropId == 0 ? o.OutPropInx : FindOutPropInx(r.OutPropId);
            // An id without a matching row shows the error and leaves the running file as it is;
            // the plan still advances.
            if (row < 0) {
                if (!engine_.AppClosing()) ShowAndAddError(GetTextFmt(18191, {GetText(18430)}));
            } else {
                SwitchFile(row, false);
            }
        } else {
            SB_StopClick(false);
            // The tag is set after the stop because SB_StopClick resets it to -1, which would turn
            // this start into a manual one.
            SB_Start_Tag = r.OutPropId;
            SB_StartClick();
        }
    }
    if ((r.EvType == 0 || r.EvType == 1) && IncrementIt) Plan.Advance(o.Events);
    engine_.SetPlanExecEnabled(true);
}

// ------------------------------------------------------------ error display

void TF_FrDisp::ShowErrorMessage(const std::string& Err, bool logged) { Post(RqShowError, Err, logged); }

void TF_FrDisp::ShowAndAddError(const std::string& Err) {
    // Logged first, then posted for display with logged set.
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

// ------------------------------------------------------------------ titles

void TF_FrDisp::RefreshListenerCount() {
    // No stream: the label shows no count.
    L_ListenerCt.clear();
    Changed();
}

// The base only stores the title for StreamTitle.
int TF_FrDisp::SendIdTagInfo(const std::string& Title) {
    SetStreamTitle(Title);
    return 0;
}

std::string TF_FrDisp::GetCurrentTitle(const std::string& FN) {
    return IdTag.GetCurrentTitle(FN, Opt().TagFileType, LastTitle);
}

std::string TF_FrDisp::StreamTitle() const {
    // titleLock_ lets StreamTitle be read from any thread while the main thread sets it.
    std::lock_guard<std::mutex> g(titleLock_);
    return streamTitle_;
}

void TF_FrDisp::SetStreamTitle(const std::string& title) {
    std::lock_guard<std::mutex> g(titleLock_);
    streamTitle_ = title;
}

} // namespace mirel::rec
