// The recorder's live state for the web service: asks the running recorder
// over its single-instance socket ("STATUS") once a second and keeps the
// latest answer, reduced to what the pages show, with the station's recently
// cleared alarms and its off-site copies' backlog from the settings folder.
//
// Start()/Stop() on the owner's thread; Current() and WaitForChange() from
// any thread (the server's connection threads).
#pragma once

#include "AlarmHistory.h"
#include "settings/ArchiveBacklog.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel::web {

// The recorder's socket for a settings folder (as the recorder names it).
std::string RecorderSocketPath(const std::string& settingsDir);

// One STATUS round trip to the recorder's socket (the line without its
// newline); empty when no recorder of this user, in a folder private to this
// user, answers within timeoutMs.
std::string AskRecorderStatus(const std::string& socketPath, int timeoutMs = 2000);

// The pages' view of one STATUS line: only the served channels, file names
// without their folders, the active alarms of the input, the stream and the
// served channels (when the recorder gives them); {"recorder":false} when
// the line is not JSON.
std::string StatusForPages(const std::string& line, const std::vector<int>& channels);
// The same with the station's state from its settings folder beside it:
// "cleared" (newest first: kind, channel, text, raised, cleared) and, when
// archive is set and configured, "archive" (files, bytes, oldest, failures,
// lastError). line may be empty (no recorder answers).
std::string StatusForPages(const std::string& line, const std::vector<int>& channels,
                           const std::vector<ClearedAlarm>& cleared, const ArchiveState* archive);

class LiveStatus {
public:
    LiveStatus(std::string socketPath, std::vector<int> channels, int intervalMs = 1000);
    // settingsDir: the station's settings folder, whose alarm journal and
    // archive journals add the cleared alarms and the backlog to the state.
    LiveStatus(std::string socketPath, std::vector<int> channels, const std::string& settingsDir,
               int intervalMs = 1000);
    ~LiveStatus();
    LiveStatus(const LiveStatus&) = delete;
    LiveStatus& operator=(const LiveStatus&) = delete;

    void Start();
    void Stop();

    // The latest state as JSON; version changes whenever the text does.
    std::string Current(uint64_t* version = nullptr) const;
    // Waits until the version differs from seen, at most timeoutMs. False
    // when stopping.
    bool WaitForChange(uint64_t seen, int timeoutMs) const;

private:
    void Run();
    std::string Ask() const; // one STATUS round trip; empty when no recorder answers

    const std::string path_;
    const std::vector<int> channels_;
    const int intervalMs_;
    // The settings folder's readers (the polling thread's only); null
    // without a settings folder.
    std::unique_ptr<AlarmHistory> history_;
    std::unique_ptr<ArchiveBacklog> backlog_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string json_ = "{\"recorder\":false}";
    uint64_t version_ = 1;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace mirel::web
