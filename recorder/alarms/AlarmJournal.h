// The alarm journal: MirelRecAlarms.jsonl in the settings folder, one alarm
// event (AlarmEvent's JSON form) per line. Lines are appended with one write
// each and never rewritten; only when the journal is opened are entries older
// than 400 days (and a torn last line) dropped, through a new file renamed
// over the old one. ReadAlarmJournal is what the web service and the metrics
// read it with.
//
// Threads: an AlarmJournal belongs to the thread that made it (the engine's
// main thread). ReadAlarmJournal may be called from any thread or process.
#pragma once

#include "alarms/AlarmEvent.h"

#include <string>
#include <vector>

namespace mirel {
struct InstallPaths;
}

namespace mirel::rec {

constexpr int AlarmJournalKeepDays = 400;
constexpr const char* AlarmJournalName = "MirelRecAlarms.jsonl";

// The journal's path in paths' settings folder.
std::string AlarmJournalPath(const InstallPaths& paths);

class AlarmJournal {
public:
    explicit AlarmJournal(std::string path) : path_(std::move(path)) {}

    // Drops the entries older than AlarmJournalKeepDays before now and a torn
    // last line (the file is replaced atomically, and only when something is
    // dropped). False, with why, when the journal cannot be read or replaced;
    // appending may still work.
    bool Open(TDateTime now, std::string* why = nullptr);
    // Appends e as one line with a single write (O_APPEND). False, with why,
    // when it could not be written whole.
    bool Append(const AlarmEvent& e, std::string* why = nullptr);

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

struct AlarmJournalContents {
    std::vector<AlarmEvent> Events; // every readable entry, in the journal's order
    std::vector<AlarmEvent> Active; // raised and not cleared (by id), in the order raised
    size_t Skipped = 0;             // torn or foreign lines
    std::string Problem;            // empty, or why the journal could not be read (missing: empty)
};

// Reads the journal at path: torn and foreign lines are skipped and counted.
// A missing journal reads as empty.
AlarmJournalContents ReadAlarmJournal(const std::string& path);

} // namespace mirel::rec
