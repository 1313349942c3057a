// One recording file of a channel: its own encoder host and coder, its file
// descriptor and its name. A channel's recording is a chain of segments; a
// split hands the next segment to the delivery thread while the current one
// keeps recording, so no sample is lost or written twice.
//
// Threads: Open on the main thread; Encode on the delivery thread while the
// segment is current; Close on the closer thread once the delivery thread
// has let go of it. The write-state getters may be called from any thread.
#pragma once

#include "encoder/waEncode.h"
#include "engine/FrameCursor.h"
#include "settings/DateTime.h"
#include "settings/ErrorLog.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirel::rec {

struct SegmentRequest {
    int Channel = 1;
    std::string Folder;  // ends with "/"
    std::string Prefix;
    TDateTime Stamp = 0; // the name's time; moved on by a second while the name is taken
    TDateTime MinStamp = 0; // when set: the name's time is at least this (a name just let go stays unused)
    int OutPropInx = -1; // catalogue row
    std::string PluginPath;        // the row's encoder plug-in; empty: none installed (NoPlugin)
    std::string TempDir;           // the encoder host's temporary folder
    const ErrorLog* Log = nullptr; // the encoder host's error lines (none: dropped)
    // The settings folder whose MirelRecFinished.jsonl lists the recording
    // once it is closed with audio in it (empty: not listed).
    std::string FinishedJournalDir;
};

// Why an open failed, and the report the channel makes of it.
struct SegmentError {
    enum Kind { None, NoPlugin, NoFile, NoEncoder } What = None;
    int Code = 0;       // errno for NoFile, the host's code for NoEncoder
    std::string File;   // the name that could not be created
    std::string Detail; // the system's or the encoder's reason
};

class RecordingSegment {
public:
    static std::unique_ptr<RecordingSegment> Open(const SegmentRequest& req, SegmentError& err);
    ~RecordingSegment();
    RecordingSegment(const RecordingSegment&) = delete;
    RecordingSegment& operator=(const RecordingSegment&) = delete;

    // Delivery thread. Encodes 16-bit stereo 44.1 kHz PCM and writes the output.
    void Encode(const uint8_t* pcm, int bytes);
    // Closer thread (or the main thread when nothing else runs): flushes the
    // coder's tail, closes the file and lets the plug-in finish its header.
    // Returns the host's code (0 when all went well).
    int Close();

    const std::string& FileName() const { return fileName_; }
    TDateTime Stamp() const { return stamp_; }
    int Fd() const { return fd_; }
    int OutPropInx() const { return outPropInx_; }
    int EncFmt() const { return encFmt_; }
    TwaEncode* Host() const { return host_.get(); }
    bool Closed() const { return closed_.load(); }

    // Main thread, while the segment is current: is the file still linked
    // (deleted files keep their descriptor, so nothing fails), and is the
    // folder the file was made in still there under its name?
    enum class Place { Same, Missing, Replaced };
    bool FileDeleted() const;
    Place FolderPlace() const;
    const std::string& Folder() const { return folder_; }

    // Write state, polled by the main thread: a failure begins (with the
    // system's error number) and may end again; bytes that could not be
    // written are counted.
    uint32_t FailureCount() const { return failures_.load(); }
    uint32_t RecoveryCount() const { return recoveries_.load(); }
    int LastErrno() const { return lastErrno_.load(); }
    uint64_t LostBytes() const { return lostBytes_.load(); }
    uint64_t WrittenBytes() const { return written_.load(); }
    uint64_t EncodedFrames() const { return frames_.load(); }
    // The disk refused more than the backlog holds: the file has been cut at
    // the end of its last whole frame and takes nothing more (the channel
    // starts a new file when the disk takes bytes again).
    bool Dropped() const { return dropped_.load(); }

private:
    RecordingSegment() = default;
    void WriteToOutFile(const uint8_t* encBuf, int encLen);
    // Writes as much of p as the file takes; returns the bytes written, and
    // sets *err to the system's error when it stopped short.
    size_t WriteSome(const uint8_t* p, size_t n, int* err);
    bool FlushBacklog();
    void Failed(int err);
    // Audio is lost: what the file and the backlog hold ends at the last whole
    // frame that fits (tail: the refused rest of the piece being written).
    void CutAtFrameEnd(const uint8_t* tail, size_t rest);
    // The name still leads to this segment's file (not deleted, not replaced).
    bool NameIsOurs() const;
    // Closer thread: the closed recording into the finished-recordings journal.
    void ListFinished() const;

    std::unique_ptr<TwaEncode> host_;
    int channel_ = 1;
    std::string journalDir_;
    const ErrorLog* log_ = nullptr;
    std::string fileName_;
    std::string folder_;
    uint64_t folderDev_ = 0, folderIno_ = 0; // the folder's identity at the open
    TDateTime stamp_ = 0;
    int fd_ = 0;
    int outPropInx_ = -1;
    int encFmt_ = 0;
    bool failing_ = false; // delivery thread only
    // The encoder's output that could not be written yet (a full disk), kept
    // in whole pieces in front of what follows so that the file's headers and
    // the order of its bytes survive; what does not fit is dropped whole.
    // Reserved at open: the writer never allocates. The delivery thread, then
    // the closer thread (handed over with the segment).
    std::vector<uint8_t> backlog_;
    FrameCursor cursor_;        // where the frames of the bytes handed out end
    uint64_t fileEnd_ = 0;      // bytes in the file (the stream's offset where the backlog begins)
    bool closingWrite_ = false; // the closer: nothing may wait any longer
    std::atomic<bool> dropped_{false};
    std::atomic<bool> closed_{false};
    std::atomic<uint32_t> failures_{0}, recoveries_{0};
    std::atomic<int> lastErrno_{0};
    std::atomic<uint64_t> lostBytes_{0}, written_{0}, frames_{0};
};

// The FLAC quality from the catalogue's bit-rate field: 700 -> 100, 800 -> 50,
// 900 -> 0, anything else 50; other formats 0.
int QualityOf(int encFmt, int bitRateField);

} // namespace mirel::rec
