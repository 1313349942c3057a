/*
 * Lists a folder's recordings of one date and finds the recording that continues another. ListDay
 * reads the folder with opendir/readdir, keeps regular files whose names parse as recordings of
 * that date, fills in their absolute starts and sorts them by time of day. FindContinuation picks
 * from a list the candidate whose start lies within the tolerance of a recording's end.
 * NextRecording builds the lists for the one or two local dates around that end and runs
 * FindContinuation on each. RecordingFromPath builds the same record from a single path without
 * looking at the file.
 */
#include "core/DayList.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace mirel::player {

namespace {

// Deleter for unique_ptr, so closedir runs on every return from ListDay.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

// An empty folder means the current one, and the slash lets dir + name form a path.
std::string WithSlash(const std::string& folder) {
    if (folder.empty()) return "./";
    return folder.back() == '/' ? folder : folder + "/";
}

// DT_REG is accepted at once. For links, and for file systems that report DT_UNKNOWN, stat follows
// the link to decide. Every other type is refused.
bool IsRegular(const std::string& dir, const dirent* e) {
    if (e->d_type == DT_REG) return true;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::stat((dir + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

} // namespace

// The name is the part after the last slash. The path is kept exactly as given and the file is not
// checked.
std::optional<Recording> RecordingFromPath(const std::string& path) {
    RecordingName n;
    if (!ParseRecordingName(path, n)) return std::nullopt;
    Recording r;
    const size_t slash = path.find_last_of('/');
    r.Name = slash == std::string::npos ? path : path.substr(slash + 1);
    r.Path = path;
    r.Prefix = std::move(n.Prefix);
    r.Extension = std::move(n.Extension);
    r.Stamp = n.Stamp;
    r.Start = StampToUnix(r.Stamp);
    return r;
}

std::vector<Recording> ListDay(const std::string& folder, int year, int month, int day, int* error) {
    std::vector<Recording> list;
    if (error) *error = 0;
    const std::string dir = WithSlash(folder);
    std::unique_ptr<DIR, DirCloser> d(::opendir(dir.c_str()));
    if (!d) {
        if (error) *error = errno;
        return list;
    }
    const std::string stamp = DayStamp(year, month, day);
    RecordingName n;
    while (const dirent* e = ::readdir(d.get())) {
        const std::string_view name(e->d_name);
        // Cheap test first: the day's eight digits must be in the name at all.
        if (name.size() < 17 || name.find(stamp) == std::string_view::npos) continue;
        if (!ParseRecordingName(name, n)) continue;
        // Having the eight digits somewhere in the name is not enough; the parsed stamp must be
        // that date.
        if (n.Stamp.Year != year || n.Stamp.Month != month || n.Stamp.Day != day) continue;
        if (!IsRegular(dir, e)) continue;
        Recording r;
        r.Name.assign(name);
        r.Path = dir + r.Name;
        r.Prefix = n.Prefix;
        r.Extension = n.Extension;
        r.Stamp = n.Stamp;
        list.push_back(std::move(r));
    }
    // Absolute starts are computed after the scan, only for the kept entries.
    for (Recording& r : list) r.Start = StampToUnix(r.Stamp);
    std::sort(list.begin(), list.end(), [](const Recording& a, const Recording& b) {
        // Sorts by seconds of the day, e.g. 01:02:03 gives 3723. Equal seconds are ordered by name
        // so that the order does not depend on readdir.
        const int ta = a.Stamp.Hour * 3600 + a.Stamp.Min * 60 + a.Stamp.Sec;
        const int tb = b.Stamp.Hour * 3600 + b.Stamp.Min * 60 + b.Stamp.Sec;
        if (ta != tb) return ta < tb;
        return a.Name < b.Name;
    });
    return list;
}

std::vector<Recording> ListDay(const std::string& folder, TDateTime day, int* error) {
    const DateParts p = DecodeDate(day);
    return ListDay(folder, p.Year, p.Month, p.Day, error);
}

int FindContinuation(const std::vector<Recording>& candidates, const Recording& current, int64_t startUnixMs,
                     int64_t lengthMs, int64_t* startOut) {
    // A negative length is clamped to 0, so end is never before start.
    const int64_t endUnixMs = startUnixMs + std::max<int64_t>(lengthMs, 0);
    int best = -1;
    int64_t bestGap = 0, bestStart = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Recording& c = candidates[i];
        if (c.Prefix != current.Prefix || c.Name == current.Name) continue;
        for (const time_t s : {c.Start.Early, c.Start.Late}) {
            const int64_t startMs = static_cast<int64_t>(s) * 1000;
            const int64_t gap = startMs - endUnixMs;
            // Example: a start of 1000000 ms and a length of 60000 give an end of 1060000. A
            // reading at 1061000 has a gap of 1000 and fits. One at 1063000 has a gap of 3000 and
            // is refused, as is any reading not after the start.
            if (startMs <= startUnixMs || gap <= -ContinuationToleranceMs || gap >= ContinuationToleranceMs) continue;
            // The strict < keeps the earlier index when two gaps are equal.
            if (best < 0 || Abs64(gap) < bestGap) {
                best = static_cast<int>(i);
                bestGap = Abs64(gap);
                bestStart = startMs;
            }
        }
    }
    if (best >= 0 && startOut) *startOut = bestStart;
    return best;
}

std::optional<Continuation> NextRecording(const std::string& folder, const Recording& current, int64_t startUnixMs,
                                          int64_t lengthMs) {
    const int64_t endMs = startUnixMs + std::max<int64_t>(lengthMs, 0);
    // The local dates that the window end - 3 s .. end + 3 s touches (one or two).
    std::vector<DateParts> days;
    for (const int64_t edge : {endMs - ContinuationToleranceMs, endMs + ContinuationToleranceMs}) {
        // Rounds down for negative ms too, e.g. -1 gives -1 s rather than 0.
        const time_t t = static_cast<time_t>(edge >= 0 ? edge / 1000 : (edge - 999) / 1000);
        struct tm lt {};
        localtime_r(&t, &lt);
        DateParts p{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday};
        // When both edges fall on the same date, it is listed only once.
        if (days.empty() || days.back().Year != p.Year || days.back().Month != p.Month || days.back().Day != p.Day)
            days.push_back(p);
    }
    std::optional<Continuation> found;
    int64_t foundGap = 0;
    for (const DateParts& p : days) {
        // No error is asked for; an unreadable folder just gives an empty list, so that date
        // yields nothing.
        const std::vector<Recording> list = ListDay(folder, p.Year, p.Month, p.Day);
        int64_t start = 0;
        const int i = FindContinuation(list, current, startUnixMs, lengthMs, &start);
        if (i < 0) continue;
        const int64_t gap = Abs64(start - endMs);
        // Across dates the smallest gap wins; on a tie the earlier date in days is kept.
        if (!found || gap < foundGap) {
            found = Continuation{list[static_cast<size_t>(i)], start};
            foundGap = gap;
        }
    }
    return found;
}

} // namespace mirel::player
