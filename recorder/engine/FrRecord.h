// TRecordChannel: a recording channel (1, 2). Its recording is a chain of
// segments (one file each): a start opens the first, a plan event, a title or
// a lost file switches to a new one while the running one keeps recording
// until the hand-over's sample, a stop ends the chain. It says write failures
// once, goes on in a new file when its file or folder goes or the disk had no
// room, and tries a failed planned start again at every tick.
//
// Threads: main thread, except doEncode (delivery thread), which applies the
// queued hand-overs and hands retired segments back through lock-free queues.
#pragma once

#include "engine/FrDisp.h"
#include "engine/SpscQueue.h"

namespace mirel::rec {

class TRecordChannel final : public TF_FrDisp {
public:
    using TF_FrDisp::TF_FrDisp;

    void SB_StartClick() override;
    bool SwitchFile(int rowInx, bool manual) override;
    void doEncode(const uint8_t* Buffer, int Length, uint64_t blockStart) override; // delivery thread
    void PollWriteState() override;
    void CheckRecordingPlace() override;
    RecordingSegment* CurrentSegment() const override { return current_; }
    void ApplyPendingHandOvers() override;
    bool TakeRetired(RecordingSegment*& seg) override { return retired_.Pop(seg); }
    void SegmentClosed(RecordingSegment* seg, int result) override;
    size_t OpenSegments() const override { return owned_.size(); }
    bool IsRecording() const override { return current_ != nullptr; }

    // Counters for the status reply (main thread): bytes written into this
    // channel's files and files begun since the engine started.
    uint64_t BytesWritten() const;
    uint64_t FilesBegun() const { return filesBegun_; }
    // Free bytes for an unprivileged writer on the recording folder's file
    // system (the running file's folder, else the channel's), asked at most
    // every 10 s; -1 when it cannot be told.
    int64_t FolderFreeBytes();

protected:
    void InitializeKind() override;
    void FinalizeKind() override {}
    void ShowPlace(const std::string& name) override;
    bool StopRefused(bool manual) override;
    void StopWork() override;
    bool StartWhileRunning(int row, bool manual) override;
    void StartWork(int row, bool manual) override;
    void TickWork() override;

private:
    uint64_t dayLogStart_ = 0; // main thread: where the running file began in the audio (day log)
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

    // The running file's place (CheckRecordingPlace): what has been said.
    bool folderGoneSaid_ = false;
    bool droppedSaid_ = false;
    std::string placeFailure_; // the reason of the last failed attempt at a new file, said once

    // A planned start whose file could not be made (a missing or full
    // folder, a coder that would not open) is tried again at every tick
    // until it opens or a stop ends the period.
    bool retryStart_ = false;
    int retryStartTag_ = 0;    // the event's format Id (0: the channel's own)
    std::string retryFailure_; // the reason of the last failed try, said once

    // The counters (main thread).
    uint64_t closedBytes_ = 0; // of the segments closed already
    uint64_t filesBegun_ = 0;
    int64_t freeBytes_ = -1;
    int64_t freeAskedMs_ = 0;
    bool freeAsked_ = false;
};

} // namespace mirel::rec
