// TF_FrDisp: what every recorder channel has in common, and what the windows
// use: the channel's model state (buttons, tags, texts, tab image), the logic
// of its start and stop buttons, its plan (a TPlanCursor) turned into starts,
// stops and file switches, its error display through the engine's reporter,
// and the now-playing title it keeps. The work behind a start and a stop is
// the kind's own: TRecordChannel (FrRecord.h) records into files (channels
// 1, 2), TNetChannel (FrNet.h) sends to a stream server (channel 3).
//
// Threads: everything runs on the engine's (main) thread, except doEncode
// (delivery thread) and, on the network channel, StreamStatus /
// OnReadyToUpdateTitle (the stream sender's thread), which only post
// requests or touch atomics. ShowErrorMessage, ShowAndAddError,
// MyErrorStartClick, MyErrorStopClick and StreamTitle may be called from any
// thread.
#pragma once

#include "engine/PlanCursor.h"
#include "engine/Segment.h"
#include "engine/StreamSender.h"
#include "settings/DateTime.h"
#include "settings/InstallPaths.h"
#include "titles/TagFile.h"

#include <QEvent>
#include <QObject>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirel {
struct tOption;
}

namespace mirel::rec {

class TRecEngine;

// A request posted to a channel's controller: the work runs on the main
// thread after the current handler has returned.
class FrameRequest : public QEvent {
public:
    static const QEvent::Type Kind;
    FrameRequest(int x, std::string text = {}, bool logged = false)
        : QEvent(Kind), X(x), Text(std::move(text)), Logged(logged) {}
    int X;
    std::string Text;
    bool Logged;
};

// Request codes.
enum : int {
    RqShowError = -1977,
    RqMessageBox = -1972,
    RqHideError = -1971,
    RqShowErrorLine = -1970,
    RqStop = -1968,
    RqStartNet = -1946,
    RqStart = -1943,
    RqStreamLost = -1920,
    RqStreamConnected = -1919,
};

class TF_FrDisp : public QObject {
public:
    TF_FrDisp(TRecEngine& engine, int index);
    ~TF_FrDisp() override;

    // Main thread.
    void Initialize(int Index);
    void Finalize();
    void DisplayOptions();
    void FrameDblClick(); // the language texts (called without sender)
    // manual: a request of the operator (refusals and failures in boxes).
    virtual void SB_StartClick();
    void SB_StopClick(bool manual = true);
    void SB_EventsClick() {}
    void doExecuteEvent(TDateTime CurDT);
    void doExecuteCurEvent(int EvInx, bool IncrementIt);
    void StartChannel();
    // A new file for a recording channel, the running one keeping on until the
    // new one is open (plan, title, split at a song's end). rowInx < 0: the
    // channel's default format. False on the network channel.
    virtual bool SwitchFile(int /*rowInx*/, bool /*manual*/) { return false; }
    void ShowErrorMessage(const std::string& Err, bool logged = false); // any thread
    void ShowAndAddError(const std::string& Err);                       // any thread
    void MyErrorStartClick();                                           // any thread: posts -1943
    void MyErrorStopClick();                                            // any thread: posts -1968
    // The stream's listener count into L_ListenerCt (network channel).
    virtual void RefreshListenerCount();
    std::string DiagnosticsText() const; // L_ListenerCtDblClick

    // Passes a title to the stream (formats that carry titles); returns 0.
    virtual int SendIdTagInfo(const std::string& Title);
    // The tag file's title for the channel's tag kind (main thread).
    std::string GetCurrentTitle(const std::string& FN);
    // The shown title the stream gets, again after a reconnect (any thread).
    std::string StreamTitle() const;
    void SetStreamTitle(const std::string& title); // main thread

    // Delivery thread: one block for this channel. blockStart: the audio
    // position (frames) of the block's first frame.
    virtual void doEncode(const uint8_t* Buffer, int Length, uint64_t blockStart) = 0;

    // Main thread, called by the engine's ticks: write and send failures said.
    virtual void PollWriteState() = 0;
    // Main thread, every tick: the running file deleted, or its folder gone
    // and back again, goes on in a new file (the folder is never made anew);
    // a file the full disk cut short goes on in a new one once there is room.
    virtual void CheckRecordingPlace() {}
    // Main thread: the next event from now (start-up, clock jumps).
    void ResetPlanPosition(TDateTime CurDT);
    // The current recording segment (main thread's view), or nullptr.
    virtual RecordingSegment* CurrentSegment() const { return nullptr; }
    // Main thread, when no delivery thread runs: applies queued hand-overs.
    virtual void ApplyPendingHandOvers() {}
    // Delivery thread -> main: segments no longer written, for closing.
    virtual bool TakeRetired(RecordingSegment*& /*seg*/) { return false; }
    // Main thread: forget a segment the closer has finished.
    virtual void SegmentClosed(RecordingSegment* /*seg*/, int /*result*/) {}
    virtual size_t OpenSegments() const { return 0; }

    // Fields (main thread unless said).
    int x = 0;
    int LastDeletedDate = 0;
    std::string OutputFN;
    int glbBitrate = 0;
    std::atomic<int> StreamEncoderFailedCt{0}; // delivery thread
    std::string MsgToShow;
    IStreamSender* hStreamEncoder = nullptr;
    std::atomic<bool> StreamEncoderConnected{false};
    TDateTime StartDT = 0;
    bool ListenerCtEnabled = true;
    int IdTag_PassCt = 0;
    std::atomic<uint32_t> doEncode_PassCt{0}, Encoded_PassCt{0}; // delivery thread
    std::string LastTitle = "(Unknown)";
    titles::TTagFileReader IdTag; // IdTag_Buf and the file's stamp at the last read
    uint64_t StartNewFileEndTC = 0;
    const std::string* pCurrentTitle = nullptr;
    // The plan position.
    TPlanCursor Plan;
    // The cleanup's daily guard, shared with its threads.
    std::shared_ptr<std::atomic<double>> LastDeleteDT = std::make_shared<std::atomic<double>>(0.0);

    // Model state the window draws.
    bool SB_Start_Enabled = true, SB_Stop_Enabled = false;
    int SB_Start_Tag = -1;
    int L_OutProp_Tag = -1;
    std::string L_OutProp, L_Path, GB1_Caption, L_StartDT, L_Duration, L_ListenerCt = "...";
    std::string L_File_Url;
    bool L_ListenerCt_Visible = false;
    int TabImage = 0;
    std::string LastErrText; // P_LastErr's caption and hint

    // The engine's settings of this channel (main thread).
    const tOption& Opt() const;
    // The encoders the engine has (main thread).
    const PluginSet& Plugins() const;
    virtual bool IsRecording() const { return false; }

protected:
    bool event(QEvent* e) override;
    // A request of this kind's own (main thread).
    virtual void OnRequest(int /*X*/) {}
    void Post(int X, std::string text = {}, bool logged = false);
    void Changed();
    void ShowFormatRow(int row);
    void ResetToIdle();
    // The start refused when the row's encoder plug-in is missing (a box for
    // the operator, else the error line and the log).
    void RefuseMissingEncoder(bool manual);

    // What the kind does at each step (main thread).
    virtual void InitializeKind() = 0;                          // Initialize, after the common part
    virtual void FinalizeKind() = 0;                            // Finalize, after the closing flag
    virtual void ShowPlace(const std::string& name) = 0;        // DisplayOptions: L_Path, GB1_Caption
    virtual bool StopRefused(bool /*manual*/) { return false; } // before a stop
    virtual void StopWork() = 0;                                // the stop's work, the buttons already reset
    // A start while the channel works: true when it has been handled.
    virtual bool StartWhileRunning(int /*row*/, bool /*manual*/) { return false; }
    virtual void StartWork(int row, bool manual) = 0; // encoder found, start button off
    virtual void TickWork() {}                        // each plan tick, before the due events

    TRecEngine& engine_;

private:
    void FrameMouseUp(int X, const std::string& text, bool logged);
    void RefindEvent(TDateTime CurDT, const char* why);

    mutable std::mutex titleLock_;
    std::string streamTitle_; // guarded by titleLock_
};

} // namespace mirel::rec
