// The recent past of the station's alarms for the live view: the last cleared
// alarms of the alarm journal (MirelRecAlarms.jsonl), newest first, each with
// the time it was raised and the time it was cleared. Only the journal's tail
// is read, and only when the file has changed: a journal of many months is
// not parsed every second.
//
// Threads: an AlarmHistory belongs to one thread at a time (its owner
// serialises Update calls).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel::web {

struct ClearedAlarm {
    std::string Kind;    // "silence", ...
    int Channel = 0;     // 0 the input, 1-3 the recording channels
    std::string Text;    // the raise's text (the clear's when the raise is not in the tail read)
    std::string Raised;  // ISO 8601 with offset; empty when the raise lies before the part read
    std::string Cleared; // ISO 8601 with offset
    std::string Id;
};

class AlarmHistory {
public:
    explicit AlarmHistory(std::string journalPath, size_t keep = 50);
    // The last cleared alarms, newest first (at most keep); a torn last line
    // and foreign lines are skipped.
    const std::vector<ClearedAlarm>& Update();

private:
    std::vector<ClearedAlarm> ReadTail(uint64_t size) const;

    const std::string path_;
    const size_t keep_;
    uint64_t dev_ = 0, ino_ = 0, size_ = 0;
    int64_t mtimeNs_ = -1;
    std::vector<ClearedAlarm> cleared_;
};

} // namespace mirel::web
