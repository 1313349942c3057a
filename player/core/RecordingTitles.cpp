// The titles of one recording (see RecordingTitles.h), from the day logs as
// --find reads them.
#include "core/RecordingTitles.h"

#include "core/DayList.h"
#include "core/DayLogRead.h"

#include <algorithm>

namespace mirel::player {

namespace {

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int DateNumber(int64_t days) {
    const DateParts p = CivilFromDays(days);
    return p.Year * 10000 + p.Month * 100 + p.Day;
}

} // namespace

std::vector<RecordingTitle> RecordingTitles(const std::string& path, int64_t lengthMs) {
    std::vector<RecordingTitle> out;
    const std::optional<Recording> rec = RecordingFromPath(path);
    if (!rec) return out;
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    const int64_t first = DaysFromCivil(rec->Stamp.Year, rec->Stamp.Month, rec->Stamp.Day);
    int64_t last = first + 1;
    if (lengthMs >= 0) {
        // The local day of the end: the start's wall-clock seconds plus the length.
        const int64_t startOfDaySec = rec->Stamp.Hour * 3600 + rec->Stamp.Min * 60 + rec->Stamp.Sec;
        last = first + (startOfDaySec + lengthMs / 1000) / 86400;
    }
    // Every title of those days ("" matches all); those this recording holds are kept.
    for (FindHit& h : FindTitles(folder, rec->Prefix, DateNumber(first), DateNumber(last), std::string())) {
        if (h.Recording.empty() || h.OffsetSec < 0 || NameOf(h.Recording) != rec->Name) continue;
        out.push_back(
            RecordingTitle{std::move(h.Date), std::move(h.Time), std::move(h.Title), h.OffsetSec * 1000});
    }
    std::stable_sort(out.begin(), out.end(), [](const RecordingTitle& a, const RecordingTitle& b) {
        return a.OffsetMs < b.OffsetMs;
    });
    return out;
}

} // namespace mirel::player
