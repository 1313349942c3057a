// The network channel: the stream sender opened, fed, watched and closed.
#include "engine/FrNet.h"

#include "engine/RecEngine.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/Scramble.h"

#include <QTimer>

#include <thread>

namespace mirel::rec {

namespace {

// A private request: the sender is ready for the channel's title.
constexpr int RqSendTitle = -1900;

std::string Num(long long v) {
    return std::to_string(v);
}

} // namespace

TNetChannel::~TNetChannel() {
    liveSender_.store(nullptr);
    if (sender_) sender_->Close();
}

void TNetChannel::OnRequest(int X) {
    switch (X) {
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
    default:
        break;
    }
}

void TNetChannel::InitializeKind() {
    engine_.Log().Write("MirelRec v3.97.4 is started!");
    L_File_Url = "URL, Port:";
}

void TNetChannel::FinalizeKind() {
    if (sender_) StopNetStream();
    engine_.Log().Write("MirelRec is closed!");
}

void TNetChannel::ShowPlace(const std::string& name) {
    const tOption& o = Opt();
    L_Path = o.Caption;
    if (!o.MountPoint.empty()) {
        std::string a = o.Caption;
        while (!a.empty() && (a.back() == '/' || a.back() == '\\'))
            a.pop_back();
        L_Path = a + "/" + o.MountPoint;
    }
    GB1_Caption = " " + name + " (" + o.StationName + ") ";
    L_ListenerCt_Visible = o.ShowListenerCt;
}

void TNetChannel::SB_StartClick() {
    if (!Opt().AutoRecord) {
        MsgToShow = GetTextFmt(14086, {GetText(14016)});
        Post(RqMessageBox);
        return;
    }
    // The start runs after this handler has returned; connecting happens in
    // the sender's own thread, so the main thread never waits for it.
    Post(RqStartNet);
}

void TNetChannel::StartWork(int, bool) {
    StartNetStream();
    IdTag_PassCt = 29;
    Changed();
}

void TNetChannel::TickWork() {
    const tOption& o = Opt();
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
            engine_.Log().Write(
                "ReconnectNeededForStreamEncoder is handled (UnSentPeriod: " + Num(st.UnsentPeriodMs) + "  " +
                "SrvBusyTC: " + Num(st.SrvBusyTC) + "  " + "IsClosing: " + (st.Closing ? "1" : "0") + ")");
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

void TNetChannel::doEncode(const uint8_t* Buffer, int Length, uint64_t) {
    doEncode_PassCt.fetch_add(1, std::memory_order_relaxed);
    inPut_.store(true);
    if (IStreamSender* s = liveSender_.load()) {
        int counter = 0;
        const int r = s->Put(Buffer, Length, &counter);
        Encoded_PassCt.fetch_add(static_cast<uint32_t>(counter), std::memory_order_relaxed);
        if (r == 0)
            StreamEncoderFailedCt.store(0);
        else if (StreamEncoderFailedCt.fetch_add(1) == 0)
            sendFailure_.store(r == 0 ? -1 : r);
    }
    inPut_.store(false);
}

void TNetChannel::PollWriteState() {
    const int r = sendFailure_.exchange(0);
    if (r != 0) engine_.Log().Write("StreamEncoder_SendData failed! (Err:" + Num(r) + ")");
}

void TNetChannel::RefreshListenerCount() {
    // Routine: the count's label shows the result; no line in the window or
    // the journal for the asking (the answer comes in the background).
    const int n = sender_ ? sender_->ListenerCount() : -1;
    L_ListenerCt = n >= 0 ? Num(n) : std::string();
    Changed();
}

void TNetChannel::StartNetStream() {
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

void TNetChannel::ConnectStream() {
    if (sender_) sender_->Connect([this] { OnReadyToUpdateTitle(); });
}

void TNetChannel::StopNetStream() {
    // No Put may be running when the sender goes.
    liveSender_.store(nullptr);
    while (inPut_.load())
        std::this_thread::yield();
    if (sender_) {
        sender_->Close();
        sender_.reset();
    }
    hStreamEncoder = nullptr;
    StreamEncoderConnected = false;
    SB_Start_Enabled = true;
    SB_Stop_Enabled = false;
    Changed();
}

void TNetChannel::StreamStatus(int MsgId, int StreamNo) {
    const std::string suffix = StreamNo > 1 ? " (" + Num(StreamNo) + ")" : std::string();
    int n = 0;
    switch (MsgId) {
    case 0:
        n = 18530;
        break;
    case -10:
        n = 18534;
        break;
    case -20:
        n = 18536;
        break;
    case -30:
        n = 18538;
        break;
    case -32:
        n = 18539;
        break;
    case -40:
        n = 18540;
        break;
    case -50:
        n = 18532;
        break;
    case -60:
        n = 18542;
        break;
    default:
        break;
    }
    const std::string text = (n ? GetText(n) : std::string()) + suffix;
    StreamEncoderConnected = MsgId == 0;
    Post(MsgId == 0 ? RqStreamConnected : RqStreamLost);
    ShowErrorMessage(text);
}

void TNetChannel::OnReadyToUpdateTitle() {
    Post(RqSendTitle);
}

int TNetChannel::SendIdTagInfo(const std::string& Title) {
    TF_FrDisp::SendIdTagInfo(Title);
    const pOutProperty op = OutPropOfInx(L_OutProp_Tag);
    const int f = op ? op->encFormat : 0;
    if (sender_ && (f == efOGG || f == efMP2 || f == efMP3 || f == efAACPlus))
        sender_->SetTitle(0, Title.empty() ? " " : Title);
    return 0;
}

} // namespace mirel::rec
