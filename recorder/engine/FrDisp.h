// TF_FrDisp: the controller of one recorder channel (1, 2 record into files,
// 3 sends to a stream server). It holds the channel's state and the logic of
// its start and stop buttons, turns plan events into starts, stops and file
// switches, and shows errors through the engine's reporter. Windows draw
// its model state (buttons, tags, texts, tab image) and call its handlers.
//
// Threads: everything runs on the engine's (main) thread, except doEncode
// (delivery thread) and StreamStatus / OnReadyToUpdateTitle (the stream
// sender's thread), which only post requests or touch atomics.
#pragma once

#include "engine/Segment.h"
#include "engine/SpscQueue.h"
#include "engine/StreamSender.h"
#include "settings/DateTime.h"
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
    void SB_StartClick();
    void SB_StopClick(bool manual = true);
    void SB_EventsClick() {}
    void doExecuteEvent(TDateTime CurDT);
    void doExecuteCurEvent(int EvInx, bool IncrementIt);
    void StartChannel();
    // A new file for a recording channel, the running one keeping on until the
    // new one is open (plan, title, split at a song's end). rowInx < 0: the
    // channel's default format.
    bool SwitchFile(int rowInx, bool manual);
    void ShowErrorMessage(const std::string& Err, bool logged = false); // any thread
    void ShowAndAddError(const std::string& Err);                       // any thread
    void MyErrorStartClick();                                           // any thread: posts -1943
    void MyErrorStopClick();                                            // any thread: posts -1968
    void RefreshListenerCount();
    std::string DiagnosticsText() const; // L_ListenerCtDblClick

    // Network channel.
    void StartNetStream();
    void StopNetStream();
    void ConnectStream();
    void StreamStatus(int MsgId, int StreamNo); // sender's thread
    void OnReadyToUpdateTitle();                // sender's thread
    // Passes a title to the stream (formats that carry titles); returns 0.
    int SendIdTagInfo(const std::string& Title);
    // The tag file's title for the channel's tag kind (main thread).
    std::string GetCurrentTitle(const std::string& FN);
    // The shown title the stream gets, again after a reconnect (any thread).
    std::string StreamTitle() const;
    void SetStreamTitle(const std::string& title); // main thread

    // Delivery thread: one block for this channel. blockStart: the audio
    // position (frames) of the block's first frame.
    void doEncode(const uint8_t* Buffer, int Length, uint64_t blockStart);

    // Main thread, called by the engine's ticks.
    void PollWriteState();
    // Main thread, every tick: the running file deleted, or its folder gone
    // and back again, goes on in a new file (the folder is never made anew);
    // a file the full disk cut short goes on in a new one once there is room.
    void CheckRecordingPlace();
    // Main thread: the next event from now (start-up, clock jumps).
    void ResetPlanPosition(TDateTime CurDT);
    // The current recording segment (main thread's view), or nullptr.
    RecordingSegment* CurrentSegment() const { return current_; }
    // Main thread, when no delivery thread runs: applies queued hand-overs.
    void ApplyPendingHandOvers();
    // Delivery thread -> main: segments no longer written, for closing.
    bool TakeRetired(RecordingSegment*& seg) { return retired_.Pop(seg); }
    // Main thread: forget a segment the closer has finished.
    void SegmentClosed(RecordingSegment* seg, int result);
    size_t OpenSegments() const { return owned_.size(); }

    // Fields (main thread unless said).
    int x = 0;
    int LastDeletedDate = 0;
    int hOutFile = 0; // -1968 while channel 3's sender exists
    TwaEncode* wae = nullptr;
    std::string OutputFN;
    int glbBitrate = 0;
    std::atomic<int> StreamEncoderFailedCt{0}; // delivery thread
    std::string MsgToShow;
    IStreamSender* hStreamEncoder = nullptr;
    std::atomic<bool> StreamEncoderConnected{false};
    TDateTime StartDT = 0;
    bool ListenerCtEnabled = true;
    int IdTag_PassCt = 0;
    int reconnectWait_ = 0; // ticks until a lost server is asked for again (main thread)
    std::atomic<uint32_t> doEncode_PassCt{0}, Encoded_PassCt{0}; // delivery thread
    std::string LastTitle = "(Unknown)";
    titles::TTagFileReader IdTag; // IdTag_Buf and the file's stamp at the last read
    uint64_t StartNewFileEndTC = 0;
    const std::string* pCurrentTitle = nullptr;
    // The plan position: the next event's row, and at start-up the row of a
    // period already running (-1: none).
    int CurEventInx = -1, ContEventInx = -1;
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
    bool IsRecording() const { return current_ != nullptr; }

protected:
    bool event(QEvent* e) override;

private:
    void FrameMouseUp(int X, const std::string& text, bool logged);
    void Post(int X, std::string text = {}, bool logged = false);
    void Changed();
    void ShowFormatRow(int row);
    void ResetToIdle();
    void ReportStartFailure(const std::string& message, bool manual);
    void BeginRecording(std::unique_ptr<RecordingSegment> seg);
    void RetryStart();
    bool GoOnInNewFile(const std::string& failedText, const std::string& resumedText);
    // failure: when given, a failure is put there (its text, and its reason
    // without the file's name) instead of being reported.
    struct OpenFailure {
        std::string Text, Reason;
    };
    std::unique_ptr<RecordingSegment> OpenSegment(int row, bool manual, TDateTime minStamp = 0,
                                                  OpenFailure* failure = nullptr);
    void HandOver(std::unique_ptr<RecordingSegment> next);
    void RefindEvent(TDateTime CurDT, const char* why);
    TDateTime EventMoment(int e, TDateTime CurDT) const;
    TDateTime NextMomentAfter(int e, TDateTime from) const;

    TRecEngine& engine_;

    // Segments: main thread owns them all until the closer has finished.
    struct HandOverCmd {
        RecordingSegment* Next = nullptr;
        uint64_t Pos = 0;
    };
    std::vector<std::unique_ptr<RecordingSegment>> owned_;
    RecordingSegment* current_ = nullptr; // main thread's view
    struct WriteReport {
        RecordingSegment* Seg = nullptr;
        uint32_t Failures = 0, Recoveries = 0;
    };
    std::vector<WriteReport> writeReports_;
    SpscQueue<HandOverCmd, 64> handOvers_;      // main -> delivery
    SpscQueue<RecordingSegment*, 256> retired_; // delivery -> main
    RecordingSegment* deliveryCur_ = nullptr;   // delivery thread's current segment

    // The network channel's sender: the delivery thread puts while inPut_.
    std::unique_ptr<IStreamSender> sender_;
    std::atomic<IStreamSender*> liveSender_{nullptr};
    std::atomic<bool> inPut_{false};
    std::atomic<int> sendFailure_{0}; // delivery -> main: first failed put of a run

    mutable std::mutex titleLock_;
    std::string streamTitle_; // guarded by titleLock_

    // The running file's place (CheckRecordingPlace): what has been said.
    bool folderGoneSaid_ = false;
    bool droppedSaid_ = false;
    std::string placeFailure_; // the reason of the last failed attempt at a new file, said once

    // A planned start whose file could not be made (a missing or full
    // folder, a coder that would not open) is tried again at every tick
    // until it opens or a stop ends the period; main thread only.
    bool retryStart_ = false;
    int retryStartTag_ = 0;    // the event's format Id (0: the channel's own)
    std::string retryFailure_; // the reason of the last failed try, said once

    // Plan: the last executed event (index and moment), so an event never
    // runs twice for the same moment.
    int lastExecInx_ = 0;
    int64_t lastExecT_ = 0; // milliseconds
};

} // namespace mirel::rec
