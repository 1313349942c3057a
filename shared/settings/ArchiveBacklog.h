// The off-site copies' backlog of one station, for the live view, /metrics
// and the recorder's archive-behind alarm: the recordings the recorder has finished (MirelRecFinished.jsonl)
// that the archiver has not yet confirmed (MirelArchive.jsonl), and the
// archiver's failures and latest error from its error log
// (MirelArchiveErr.txt). Each file is read again only when it has changed;
// the finished journal and the error log are read on from where the last
// read ended.
//
// Threads: an ArchiveBacklog belongs to one thread at a time (its owner
// serialises Update calls).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>

namespace mirel {

struct ArchiveState {
    bool Configured = false;   // [ARCHIVE] REMOTE is set, or an archive journal exists
    int64_t BacklogFiles = 0;  // finished recordings still on this machine only
    int64_t BacklogBytes = 0;  // their sizes
    std::string Oldest;        // the oldest waiting recording's start (ISO 8601), empty: none
    int64_t OldestEndUnix = 0; // when that recording ended (Unix seconds), 0: none or not known
    int64_t Failures = 0;      // copies that failed, as the archiver's error log holds them
    std::string LastError;     // the archiver's latest error when it came after its latest success
};

class ArchiveBacklog {
public:
    // settingsDir: the station's settings folder (with or without a final "/").
    explicit ArchiveBacklog(const std::string& settingsDir);
    // The state now; cheap when nothing has changed.
    const ArchiveState& Update();

private:
    // A file's identity and change marks; equal marks: not read again.
    struct Marks {
        uint64_t Dev = 0, Ino = 0, Size = 0;
        int64_t MtimeNs = 0;
        bool Exists = false;
        bool operator==(const Marks&) const = default;
    };
    struct Waiting {
        uint64_t Seq = 0; // the order the recorder finished them in
        std::string Start;
        int64_t EndUnix = 0; // start + length; 0: not known
    };
    static Marks MarksOf(const std::string& path);
    void ReadRemoteSetting();
    void ReadArchived(const Marks& m);
    void ReadFinished(const Marks& m);
    void ReadErrors(const Marks& m);
    void Sum();

    const std::string dir_;
    Marks ini_, archived_, finished_, errors_;
    bool remote_ = false;
    std::unordered_set<std::string> done_;   // files the archive journal confirms
    std::map<std::string, Waiting> waiting_; // finished, not confirmed, still here
    uint64_t finishedOffset_ = 0, errorsOffset_ = 0, seq_ = 0;
    int64_t lastSumNs_ = 0;
    ArchiveState state_;
};

} // namespace mirel
