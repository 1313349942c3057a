// The stream into a local file: the encoded stream as it is, or a transport
// stream. With the hourly split (the "publish" flag) each file's name carries
// its start time and a new file begins on the hour; the sender restarts the
// encoder between them, so each file is complete on its own. A file is never
// emptied: a taken name moves on.
//
// Threads: the sender thread only; CurrentName from any thread.
#pragma once

#include "recorder/streaming/TsSink.h"

#include <memory>
#include <mutex>
#include <string>

namespace mirel {

class TwaEncode;
namespace rec {
class EngineClock;
}

class FileSink {
public:
    struct Settings {
        bool Ts = false;                         // a transport stream (else the encoded stream)
        std::string Path;                        // as typed
        bool Hourly = false;                     // hourly files, the name stamped with the start
        TsSettings Stream;                       // the transport stream's
        const rec::EngineClock* Clock = nullptr; // nullptr: the system clock
    };
    FileSink(Settings s, StreamLogFn log);
    ~FileSink() { CloseFile(); }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Ends the transport stream (its last packets into the file) and closes the file.
    void Finish();
    // Creates the file (the first of the hour when hourly): false, logged, when
    // it cannot be made.
    bool Create();
    // For a transport stream: a fresh stream into the file just created.
    void StartStream();
    bool IsOpen() const { return fd_ >= 0; }
    void CloseFile();
    // A title for the transport stream's EIT.
    void UpdateTitle(const std::string& titleU8, int durationMs) {
        if (ts_) ts_->UpdateTitle(titleU8, durationMs);
    }
    // The encoded data. Notices the turn of the hour (SplitDue).
    void Write(const uint8_t* data, int size);

    // The hourly split: due once the encode call that noticed it is over.
    bool SplitDue() const { return splitDue_; }
    // The split's steps, in order: the encoder's last frames into the old
    // file (RestartEncoder), CloseFile, then the next hour's file (Next,
    // then StartStream).
    void BeginSplit();
    int RestartEncoder(TwaEncode& wae);
    void EndSplit() { splitting_ = false; }
    bool Next();
    // At the close: the encoder's last frames and its header (the sender
    // thread drained its buffers first).
    void CloseEncoder(TwaEncode& wae);

    std::string CurrentName() const;

private:
    std::string HourStamp(int* minute) const;
    bool CreateFile(const std::string& name, bool stampName);

    Settings s_;
    StreamLogFn log_;
    std::string part1_, part2_, part3_; // the hourly name: before the stamp, the stamp, the extension
    int fd_ = -1;
    std::string name_;
    mutable std::mutex nameLock_;
    int lastMinute_ = 0;
    bool splitDue_ = false, splitting_ = false, writeFailed_ = false;
    std::unique_ptr<tMpegTransportStream> ts_;
};

} // namespace mirel
