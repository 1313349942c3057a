// One station's archiving: follows its MirelRecFinished.jsonl, copies each
// finished recording in order to the remote (under "<name>.partial", checked,
// then moved to its name), records each success in MirelArchive.jsonl,
// retries failures with a doubling back-off, and deletes remote recordings
// older than REMOTE_DELETE_PERIOD days.
//
// Threads: a station is held by one thread at a time (a worker takes it from
// the Workers scheduler, whose lock orders one holder after the next); every
// method is called by its holder only. So its files have one writer, one
// copy of the station is in flight at a time, and its journal is copied in
// order. The constructor runs on the main thread before the workers start.
#pragma once

#include "ArchiveSettings.h"
#include "Rclone.h"
#include "RcloneDaemon.h"
#include "StopSignal.h"

#include "settings/ErrorLog.h"
#include "settings/FinishedJournal.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <string>

namespace mirel::archive {

using Clock = std::chrono::steady_clock;

class Station {
public:
    Station(ArchiveSettings settings, StopSignal& stop);
    // The rclone daemons the copies go through (before the workers start);
    // without them, or when one cannot run, each step runs rclone itself.
    void UseDaemons(Daemons* daemons) { daemons_ = daemons; }

    // Checks rclone and the remote once; a clear line (stderr and
    // MirelArchiveErr.txt) when either is unusable. The station keeps trying.
    // checks: the runs shared with the other stations.
    void CheckAtStart(RunOnce& checks);
    // Reads new journal lines and does at most one copy or cleanup that is
    // due. True when it did something (the caller loops on without sleeping).
    bool Step(Clock::time_point now);
    // When the next step may have work (a retry's time or the next poll).
    Clock::time_point NextDue() const { return nextTry_; }
    size_t Backlog() const { return queue_.size(); }
    const ErrorLog& Log() const { return *log_; }

private:
    void ReadJournal();
    // Copies, checks, moves and journals rec; false with the reason in why.
    bool Upload(const FinishedRecording& rec, std::string* why);
    // The hash or size check of remote against the local file; checked: how.
    // Copy, check and move by rclone runs of their own, or by calls to a
    // daemon; false with the reason in why.
    bool Transfer(const std::string& file, const std::string& name, int64_t size, std::string* checked,
                  std::string* why);
    bool TransferByDaemon(RcloneDaemon& d, const std::string& file, const std::string& name, int64_t size,
                          std::string* checked, std::string* why);
    // One answer gives the remote copy's size and hashes (item: rclone's
    // JSON of the file); a hash the remote keeps is compared with the
    // file's, computed here.
    bool Verify(const std::string& file, int64_t size, const QJsonObject& item, std::string* checked,
                std::string* why);
    void DeleteOldRemote();

    ArchiveSettings s_;
    StopSignal& stop_;
    std::unique_ptr<ErrorLog> log_;
    Rclone rclone_;
    Daemons* daemons_ = nullptr;
    bool usable_ = true;
    uint64_t offset_ = 0;
    std::deque<FinishedRecording> queue_;
    std::set<std::string> done_; // files archived or queued
    Clock::time_point nextTry_{};
    Clock::time_point nextRetention_{};
    int failures_ = 0;
};

} // namespace mirel::archive
