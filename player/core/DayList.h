// The recordings of one calendar day in a folder, and the rule that says
// which recording continues another.
//
// Plain C++ (POSIX directory reading); any thread, no shared state.
#pragma once

#include "core/RecordingName.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirel::player {

// One recording found in a folder.
struct Recording {
    std::string Name;      // file name, no folder
    std::string Path;      // folder (with its trailing "/") + Name
    std::string Prefix;    // the name before its stamp ("A_")
    std::string Extension; // as written, without the dot
    StartStamp Stamp;      // start, local wall clock, from the name
    AbsoluteStart Start;   // the same start as absolute time (two readings in a repeated hour)
    TDateTime StartDT() const { return StampToDateTime(Stamp); }
};

// The recordings of one day in folder: every regular file (or link to one)
// whose name parses as a recording's (ParseRecordingName) and whose stamp's
// date is that day. Sorted by start time; equal starts by name, so each keeps
// its own entry. Prefixes are not filtered: a folder shared by several
// channels lists all of them. A missing or unreadable folder gives an empty
// list (error, when given, receives errno; 0 on success).
std::vector<Recording> ListDay(const std::string& folder, int year, int month, int day, int* error = nullptr);
// The same for a date-time value (its date part).
std::vector<Recording> ListDay(const std::string& folder, TDateTime day, int* error = nullptr);

// Builds the Recording for one path; nullopt when its name is not a recording's.
std::optional<Recording> RecordingFromPath(const std::string& path);

// The start of the next recording must lie less than this from the end of
// the one before for the two to count as one continuous recording (a gap of
// exactly 3 s is a break, for playing on as for saving).
constexpr int64_t ContinuationToleranceMs = 3000;

// A recording that continues another, and the absolute moment it starts.
struct Continuation {
    Recording Next;
    int64_t StartUnixMs = 0; // the reading of its stamp that fits (matters in a repeated hour)
};

// Which entry of candidates continues current, which started at startUnixMs
// (absolute, ms) and is lengthMs long: one with the same prefix (compared
// exactly), another file name, a start later than current's and strictly
// between end - 3 s and end + 3 s (end = startUnixMs + lengthMs; either reading of
// its stamp counts). Several fit: the one nearest to the end, then the first
// in the list. -1 when none. startOut receives the fitting reading, in ms.
int FindContinuation(const std::vector<Recording>& candidates, const Recording& current, int64_t startUnixMs,
                     int64_t lengthMs, int64_t* startOut = nullptr);

// The recording in folder that continues current, which started at
// startUnixMs and is lengthMs long: looks at the day lists of every local date
// that end - 3 s .. end + 3 s touches, so play runs on across midnight.
std::optional<Continuation> NextRecording(const std::string& folder, const Recording& current, int64_t startUnixMs,
                                          int64_t lengthMs);

} // namespace mirel::player
