/*
 * Splits a recording's file name into prefix, start stamp and extension, and turns the local
 * wall-clock stamp into calendar values, POSIX seconds and day texts. StampToUnix tries both
 * daylight-saving guesses through TryMktime, so a stamp in the hour repeated at a switch yields
 * two moments and one in the skipped hour falls back to a single standard-time reading.
 */
#include "core/RecordingName.h"

#include <cstdio>

namespace mirel::player {

namespace {

// mktime with a given daylight-saving guess; -1 when it does not give back the same wall clock.
bool TryMktime(const StartStamp& s, int isdst, time_t& out) {
    struct tm t {};
    t.tm_year = s.Year - 1900;
    t.tm_mon = s.Month - 1;
    t.tm_mday = s.Day;
    t.tm_hour = s.Hour;
    t.tm_min = s.Min;
    t.tm_sec = s.Sec;
    t.tm_isdst = isdst;
    const time_t r = mktime(&t);
    if (r == static_cast<time_t>(-1)) return false;
    struct tm back {};
    // mktime normalizes fields read under the wrong isdst guess by shifting the hour; converting
    // back and comparing rejects any guess whose moment does not show the stamp's wall clock.
    localtime_r(&r, &back);
    if (back.tm_year != s.Year - 1900 || back.tm_mon != s.Month - 1 || back.tm_mday != s.Day ||
        back.tm_hour != s.Hour || back.tm_min != s.Min || back.tm_sec != s.Sec)
        return false;
    out = r;
    return true;
}

} // namespace

bool ParseRecordingName(std::string_view name, RecordingName& out) {
    const size_t slash = name.find_last_of('/');
    // Anything up to the last slash is dropped, so a full path is accepted too.
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return false;
    const size_t extLen = name.size() - dot - 1;
    if (extLen < 1 || extLen > 4) return false;
    const std::string_view base = name.substr(0, dot);
    const size_t L = base.size();
    if (L < 15) return false;
    // For "A_20200101_123000.mp3": L = 17, p = 2, the date is at 2..9, the separator at 10 is left
    // unchecked, the time is at 11..16, and the prefix is "A_".
    const size_t p = L - 15; // 0-based index of the year's first digit
    DateParts date;
    TimeParts time;
    if (!ParseCompactDate(base.substr(p, 8), date) || !ParseCompactTime(base.substr(p + 9, 6), time))
        return false;
    StartStamp s;
    s.Year = date.Year;
    s.Month = date.Month;
    s.Day = date.Day;
    s.Hour = time.Hour;
    s.Min = time.Min;
    s.Sec = time.Sec;
    out.Prefix.assign(base.substr(0, p));
    out.Extension.assign(name.substr(dot + 1));
    out.Stamp = s;
    return true;
}

bool ParseStartStamp(std::string_view fileName, StartStamp& out) {
    RecordingName n;
    if (!ParseRecordingName(fileName, n)) return false;
    out = n.Stamp;
    return true;
}

TDateTime StampToDateTime(const StartStamp& s) {
    return EncodeDateTime(s.Year, s.Month, s.Day, s.Hour, s.Min, s.Sec);
}

AbsoluteStart StampToUnix(const StartStamp& s) {
    time_t summer = 0, winter = 0;
    const bool hasSummer = TryMktime(s, 1, summer);
    const bool hasWinter = TryMktime(s, 0, winter);
    AbsoluteStart r;
    // Both guesses hold only in the hour the clocks repeat; the smaller value is the first
    // reading.
    if (hasSummer && hasWinter) {
        r.Early = std::min(summer, winter);
        r.Late = std::max(summer, winter);
    } else if (hasSummer || hasWinter) {
        r.Early = r.Late = hasSummer ? summer : winter;
    } else {
        // A wall-clock time that no clock shows (skipped when the clocks went
        // forward): the moment it would be had the clock not jumped.
        struct tm t {};
        t.tm_year = s.Year - 1900;
        t.tm_mon = s.Month - 1;
        t.tm_mday = s.Day;
        t.tm_hour = s.Hour;
        t.tm_min = s.Min;
        t.tm_sec = s.Sec;
        t.tm_isdst = 0;
        r.Early = r.Late = mktime(&t);
    }
    return r;
}

std::string DayStamp(int year, int month, int day) {
    char buf[16];
    // The modulos keep each field within its width, so the text always fits buf.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", year % 10000, month % 100, day % 100);
    return buf;
}

} // namespace mirel::player
