/*
 * Converts between the day-count date-time doubles and calendar fields, POSIX seconds and fixed
 * text layouts. Calendar arithmetic runs on integer day numbers through DaysFromCivil and
 * CivilFromDays. DecodeDateTime, DayOfWeek and DateOf all round a value to whole milliseconds and
 * split it with floor division, so they agree on which day a value near midnight falls on.
 * Conversions to and from local time go through localtime_r and mktime, so the system time zone
 * decides on offsets and daylight saving. The parsers first check fixed positions and ASCII
 * digits, then the calendar.
 */
#include "settings/DateTime.h"

#include <cstdio>

#include <charconv>
#include <chrono>
#include <cmath>

namespace mirel {

namespace {
constexpr int64_t UnixEpochDays = 25569; // 1970-01-01 as a day number
constexpr int64_t MsPerDay = 86400000;

// C++ division truncates toward zero; this rounds toward negative infinity instead. FloorDiv(-1,
// 86400000) is -1, so a moment just before the epoch falls on day -1 with a remainder of 86399999
// ms.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}
} // namespace

// Howard Hinnant's days-from-civil, shifted to the 1899-12-30 epoch.
int64_t DaysFromCivil(int y, int m, int d) {
    // The year is counted from March so that the leap day ends it; January and February belong to
    // the year before, e.g. 2020-02-29 is worked as a day of year 2019.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: March (m=3) gives a month term of 0; January (m=1) gives (153*10+2)/5 =
    // 306, so 1 January is day 306.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The last two terms move the count to the 1899-12-30 epoch, so DaysFromCivil(1970, 1, 1)
    // returns 25569.
    return era * 146097 + static_cast<int64_t>(doe) - 719468 + UnixEpochDays;
}

DateParts CivilFromDays(int64_t days) {
    // The inverse of DaysFromCivil: the day number is shifted back to the March-based count before
    // it is split.
    int64_t z = days - UnixEpochDays + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    // Months 11 and 12 of the March-based year are January and February, so the year is raised by
    // one for them.
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return DateParts{static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

TDateTime EncodeDate(int year, int month, int day) {
    return static_cast<double>(DaysFromCivil(year, month, day));
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    // Summed in 64 bits; fields are not range-checked, so EncodeTime(12, 0, 0) is 0.5 and a 25th
    // hour yields a value above 1.
    const int64_t ms = ((static_cast<int64_t>(hour) * 60 + min) * 60 + sec) * 1000 + msec;
    return static_cast<double>(ms) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec) {
    return EncodeDate(year, month, day) + EncodeTime(hour, min, sec, msec);
}

void DecodeDateTime(TDateTime dt, DateParts& date, TimeParts& time) {
    const int64_t total = std::llround(dt * MSecsPerDay);
    // Floor division keeps the time of day positive before the epoch: -0.25 gives -21600000 ms,
    // day -1 and 64800000 ms, i.e. 18:00 on 1899-12-29.
    const int64_t days = FloorDiv(total, MsPerDay);
    int64_t ms = total - days * MsPerDay;
    date = CivilFromDays(days);
    time.Hour = static_cast<int>(ms / 3600000);
    ms %= 3600000;
    time.Min = static_cast<int>(ms / 60000);
    ms %= 60000;
    time.Sec = static_cast<int>(ms / 1000);
    time.MSec = static_cast<int>(ms % 1000);
}

DateParts DecodeDate(TDateTime dt) {
    DateParts d;
    TimeParts t;
    DecodeDateTime(dt, d, t);
    return d;
}

TimeParts DecodeTime(TDateTime dt) {
    DateParts d;
    TimeParts t;
    DecodeDateTime(dt, d, t);
    return t;
}

int DayOfWeek(TDateTime dt) {
    const int64_t days = FloorDiv(std::llround(dt * MSecsPerDay), MsPerDay);
    // Day 0 (1899-12-30) was a Saturday.
    int64_t r = (days + 6) % 7;
    // C++ % keeps the sign of a negative day: day -7 gives -1, raised to 6, returning 7
    // (Saturday).
    if (r < 0) r += 7;
    return static_cast<int>(r) + 1;
}

TDateTime DateOf(TDateTime dt) {
    // Unlike TimeOf's plain floor, this rounds first, so a value within half a millisecond before
    // midnight yields the next day.
    return static_cast<double>(FloorDiv(std::llround(dt * MSecsPerDay), MsPerDay));
}

TDateTime TimeOf(TDateTime dt) { return dt - std::floor(dt); }

TDateTime FromUnixTime(time_t t, int msec) {
    struct tm lt {};
    // Fills lt from the system time zone without a shared static buffer.
    localtime_r(&t, &lt);
    return EncodeDateTime(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, msec);
}

namespace {
// dt's fields for mktime (the time zone decides on daylight saving).
struct tm LocalFields(TDateTime dt) {
    DateParts d;
    TimeParts t;
    DecodeDateTime(dt, d, t);
    struct tm lt {};
    lt.tm_year = d.Year - 1900;
    lt.tm_mon = d.Month - 1;
    lt.tm_mday = d.Day;
    lt.tm_hour = t.Hour;
    lt.tm_min = t.Min;
    // Milliseconds are dropped, so ToUnixTime yields whole seconds.
    lt.tm_sec = t.Sec;
    lt.tm_isdst = -1;
    return lt;
}
} // namespace

time_t ToUnixTime(TDateTime dt) {
    struct tm lt = LocalFields(dt);
    return mktime(&lt);
}

std::string IsoWithOffset(TDateTime dt) {
    DateParts d;
    TimeParts t;
    DecodeDateTime(dt, d, t);
    struct tm lt = LocalFields(dt);
    long offset = 0; // seconds east of UTC
    // mktime normalises lt and fills tm_gmtoff; when it fails the offset stays 0 and "+00:00" is
    // written.
    if (mktime(&lt) != static_cast<time_t>(-1)) offset = lt.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // Hours and minutes of the absolute offset: 19800 seconds is written "+05:30".
    const long a = offset < 0 ? -offset : offset;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", d.Year, d.Month, d.Day, t.Hour, t.Min,
                  t.Sec, sign, a / 3600, (a / 60) % 60);
    return buf;
}

TDateTime Now() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // Floor division keeps the millisecond part in 0..999 before 1970 as well.
    const time_t secs = static_cast<time_t>(FloorDiv(ms, 1000));
    return FromUnixTime(secs, static_cast<int>(ms - static_cast<int64_t>(secs) * 1000));
}

namespace {

// n ASCII digits from pos as a number; false when one is not a digit.
bool Digits(std::string_view s, size_t pos, size_t n, int& value) {
    if (pos + n > s.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

bool LeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

} // namespace

bool IsValidDate(int year, int month, int day) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    // A century year is a leap year only when divisible by 400: 1900-02-29 is refused, 2000-02-29
    // accepted.
    return day <= (month == 2 && LeapYear(year) ? 29 : days[month - 1]);
}

bool IsValidTime(int hour, int min, int sec) {
    return hour >= 0 && hour <= 23 && min >= 0 && min <= 59 && sec >= 0 && sec <= 59;
}

bool ParseIsoDate(std::string_view text, int& year, int& month, int& day, int minYear) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    int y = 0, m = 0, d = 0;
    if (!Digits(text, 0, 4, y) || !Digits(text, 5, 2, m) || !Digits(text, 8, 2, d)) return false;
    year = y;
    month = m;
    day = d;
    return year >= minYear && IsValidDate(year, month, day);
}

bool ParseCompactDate(std::string_view text, DateParts& out) {
    DateParts p;
    if (text.size() != 8 || !Digits(text, 0, 4, p.Year) || !Digits(text, 4, 2, p.Month) ||
        !Digits(text, 6, 2, p.Day))
        return false;
    if (!IsValidDate(p.Year, p.Month, p.Day)) return false;
    out = p;
    return true;
}

bool ParseCompactTime(std::string_view text, TimeParts& out) {
    TimeParts p;
    if (text.size() != 6 || !Digits(text, 0, 2, p.Hour) || !Digits(text, 2, 2, p.Min) ||
        !Digits(text, 4, 2, p.Sec))
        return false;
    if (!IsValidTime(p.Hour, p.Min, p.Sec)) return false;
    out = p;
    return true;
}

bool IsoToUnix(std::string_view t, int64_t& out) {
    // Only the 25-character layout with every separator in place is parsed.
    if (t.size() != 25 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' ||
        (t[19] != '+' && t[19] != '-') || t[22] != ':')
        return false;
    auto num = [&](size_t pos, size_t len, int& v) {
        const auto r = std::from_chars(t.data() + pos, t.data() + pos + len, v);
        // The end-pointer check requires the whole field to be a number.
        return r.ec == std::errc() && r.ptr == t.data() + pos + len;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, oh = 0, om = 0;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, s) || !num(20, 2, oh) || !num(23, 2, om) || !IsValidDate(y, mo, d) ||
        !IsValidTime(h, mi, s))
        return false;
    const int64_t days = DaysFromCivil(y, mo, d) - DaysFromCivil(1970, 1, 1);
    // The offset is subtracted: "10:32:05+03:00" gives 07:32:05 UTC.
    const int64_t off = (oh * 3600 + om * 60) * (t[19] == '-' ? -1 : 1);
    out = days * 86400 + h * 3600 + mi * 60 + s - off;
    return true;
}

std::string FileTimeStamp(TDateTime dt) {
    DateParts d;
    TimeParts t;
    DecodeDateTime(dt, d, t);
    char buf[32];
    // Each part is packed as a number and zero-padded: 2020-04-08 9:05:03 gives "20200408_090503".
    std::snprintf(buf, sizeof buf, "%08d_%06d", d.Year * 10000 + d.Month * 100 + d.Day,
                  t.Hour * 10000 + t.Min * 100 + t.Sec);
    return buf;
}

} // namespace mirel
