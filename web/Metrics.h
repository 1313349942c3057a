// GET /metrics: the station's health for Prometheus, in its text exposition
// format 0.0.4. The recorder's live values come from its STATUS reply (asked
// at each scrape), the alarms from the alarm journal in the settings folder,
// so that a stopped recorder still shows mirel_up 0 and its alarms, and the
// off-site copies' backlog from the archive journals beside it.
//
// Threads: every function and method may be called from any thread (the
// server's connection threads); MetricsSource serialises its scrapes.
#pragma once

#include "LiveStatus.h"
#include "alarms/AlarmEvent.h"
#include "settings/ArchiveBacklog.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mirel {
struct InstallPaths;
}

namespace mirel::web {

class WebAuth;

constexpr const char* MetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// [WEB] METRICS_TOKEN of paths' settings file (surrounding blanks dropped);
// empty: no token, only the usual login opens /metrics.
std::string ReadMetricsToken(const InstallPaths& paths);

// The bearer token part of /metrics' login. authorization: the request's
// Authorization header (null: none). None: no bearer token was sent (or no
// token is configured), the usual login decides. Right: the token matches
// (compared in constant time). Wrong: counted as a failed login of address,
// answered 401. Blocked: the address has failed too often, answered 429.
enum class MetricsToken { None, Right, Wrong, Blocked };
MetricsToken CheckMetricsToken(WebAuth& auth, const std::string& address, const std::string& configured,
                               const char* authorization);


// The alarm journal's state, read on from where the last read ended.
struct AlarmTally {
    std::map<std::string, uint64_t> RaisedTotal;               // kind name -> raises
    std::map<std::string, std::pair<std::string, int>> Active; // id -> (kind name, channel)
    std::set<std::pair<std::string, int>> Seen;                // every (kind, channel) ever raised
};

class AlarmJournalReader {
public:
    explicit AlarmJournalReader(std::string path) : path_(std::move(path)) {}
    // Reads what has been appended since the last call; a journal replaced
    // (its old entries pruned) or shortened is read again from its start.
    // A torn last line waits for the next call. Not thread-safe.
    const AlarmTally& Update();

private:
    std::string path_;
    uint64_t dev_ = 0, ino_ = 0, offset_ = 0;
    AlarmTally tally_;
};

// Label values as the format wants them: backslash, double quote and line
// feed escaped.
std::string EscapeLabelValue(const std::string& value);

// The exposition text of one scrape. status: the recorder's STATUS line
// (empty: not running); channels: the served recording channels;
// hoursLeft: per channel, how long its folder's free space lasts at the
// write rate since the last scrape (absent: not known yet, +Inf: not
// written to); archive: the off-site copies (null or not configured: no
// archive metrics).
std::string MetricsText(const std::string& status, const AlarmTally& alarms, const std::vector<int>& channels,
                        const std::map<int, double>& hoursLeft, const ArchiveState* archive = nullptr);

class MetricsSource {
public:
    // journalPath: MirelRecAlarms.jsonl of the station; recorderSocket: the
    // recorder's single-instance socket; channels: those the service shows.
    // The archive journals are read from the alarm journal's folder.
    MetricsSource(const std::string& journalPath, std::string recorderSocket, std::vector<int> channels);
    // One scrape; nowMs: a steady clock in milliseconds (for the write rate).
    std::string Scrape(int64_t nowMs);

private:
    struct Sample {
        int64_t Ms = 0;
        int64_t Bytes = 0;
    };
    std::mutex mutex_;
    AlarmJournalReader journal_;
    ArchiveBacklog archive_;
    const std::string socket_;
    const std::vector<int> channels_;
    std::map<int, Sample> last_; // per channel, the bytes at the previous scrape
    std::map<int, double> rate_; // per channel, bytes per second between the last two scrapes
};

} // namespace mirel::web
