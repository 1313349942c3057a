// Reading the recorder's day logs (<prefix><yyyymmdd>.jsonl beside the
// recordings): finding titles across days (MirelPla --find, the web search),
// the loudness report of a day (MirelPla --report, the web report) and a day's
// titles and minute loudness (the web day view). Torn or foreign lines are skipped.
//
// Plain C++; any thread, no shared state.
#pragma once

#include "core/DayList.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::player {

// The text as --find compares it: letters lower-cased and stripped of their
// accents (Latin-1 and Latin Extended-A: ç->c, ğ->g, ö->o, ş->s, ü->u, â->a,
// î->i, û->u, é->e, ...; combining marks U+0300..U+036F dropped), and the four
// Turkish i's (I, İ, ı, i) all read as "i", so "istanbul" finds "İSTANBUL",
// "ılık" finds "ILIK" (and "ilik" finds both). Other characters stay as they
// are; invalid UTF-8 bytes are kept.
std::string FoldForSearch(std::string_view text);

// A day log file found in a folder.
struct DayLogFile {
    std::string Path, Prefix;
    int Year = 0, Month = 0, Day = 0;
};
// The day logs in folder (prefix: only those of this prefix, empty: all)
// whose date lies in from..to (yyyymmdd numbers, inclusive). Sorted by date, then prefix.
std::vector<DayLogFile> ListDayLogs(const std::string& folder, const std::string& prefix, int from, int to);

struct FindHit {
    std::string Date, Time; // local, as logged: "2026-12-13", "10:32:05"
    int64_t Unix = 0;       // the same moment, POSIX seconds
    std::string Prefix, Title;
    std::string Recording;  // path of the recording holding that moment; empty: none
    int64_t OffsetSec = -1; // into it
};
// Titles containing query (FoldForSearch on both sides) in the day logs of
// folder; recordings are looked up in folder by their names (DayList).
std::vector<FindHit> FindTitles(const std::string& folder, const std::string& prefix, int from, int to,
                                const std::string& query);
// The same over the given logs of folder (ListDayLogs' order). At most limit
// hits, the earliest. Once limit hits are found the later logs are not read:
// *truncated (when given) then says that the search stopped there (hits
// beyond the limit dropped, or logs left unread that may hold more).
std::vector<FindHit> FindTitlesIn(const std::string& folder, const std::vector<DayLogFile>& logs,
                                  const std::string& query, size_t limit, bool* truncated = nullptr);

// What a day view shows of one day log: the titles and the minutes' loudness.
struct DayTitle {
    int64_t Unix = 0;
    std::string Time; // "10:32:05", local as logged
    std::string Text;
};
struct DayMinute {
    int64_t Unix = 0;                                                // the minute's start as logged
    double Seconds = 0;                                              // audio it covers
    std::optional<double> ShortTermMean, ShortTermMax, MomentaryMax; // LUFS
    std::optional<double> TruePeakMax;                               // dBTP
    double SilentSeconds = 0;
};
// An alarm of the day: its raise and clear paired by id. From 0: raised
// before the day began; To 0: not cleared within the day.
struct DayAlarm {
    int64_t From = 0, To = 0; // POSIX seconds
    std::string Kind, Text;   // the raise's text (the clear's when the raise is not in the log)
};
struct DayLogContent {
    bool Read = false;              // false: the log is missing or unreadable
    std::vector<DayTitle> Titles;   // in the log's order
    std::vector<DayMinute> Minutes; // in the log's order
    std::vector<DayAlarm> Alarms;   // in the order they were raised
};
DayLogContent ReadDayLog(const std::string& path);

// The loudness figures of a stretch (an hour, a day).
struct ReportRow {
    std::string Label; // "10:00" or "day"
    std::optional<double> Integrated, Range, TruePeak;
    double SilentSeconds = 0;
    int Titles = 0;
};
struct DayReport {
    std::string Prefix;
    std::vector<ReportRow> Hours; // the hours that have any minute or title
    ReportRow Total;
};
// The report of one day log (empty Prefix when it cannot be read).
DayReport ReportDay(const DayLogFile& log);
std::string ReportText(const std::vector<DayReport>& reports);
std::string ReportCsv(const std::vector<DayReport>& reports);

// Gating from the binned blocks of the minute lines (bin -> count, energy;
// short-term bin -> count); nullopt when nothing is above the gates.
std::optional<double> IntegratedFromBins(const std::map<int, std::pair<double, double>>& blocks);
std::optional<double> RangeFromBins(const std::map<int, double>& shortTerm);

} // namespace mirel::player
