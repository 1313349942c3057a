// Date-time values as the whole system stores them: a double counting days
// since 30 December 1899 in local time, the fraction being the time of day
// (0.5 = 12:00). Days of the week run 1 = Sunday .. 7 = Saturday.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace mirel {

using TDateTime = double;

constexpr double MSecsPerDay = 86400000.0;

struct DateParts {
    int Year = 1899, Month = 12, Day = 30;
};

struct TimeParts {
    int Hour = 0, Min = 0, Sec = 0, MSec = 0;
};

// Days since 1899-12-30 for a proleptic Gregorian date (no range check).
int64_t DaysFromCivil(int year, int month, int day);
DateParts CivilFromDays(int64_t days);

TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec = 0);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int min, int sec, int msec = 0);

// Both decoders round to the nearest millisecond first, so 0.4999999999 of a
// day reads as 12:00:00.000 and never as 11:59:59.999.
void DecodeDateTime(TDateTime dt, DateParts& date, TimeParts& time);
DateParts DecodeDate(TDateTime dt);
TimeParts DecodeTime(TDateTime dt);

// Checks of dates and times read from text (command lines, queries, file
// names, the test clock). A calendar date: year 1..9999, month 1..12, day
// within its month (29 February in leap years only).
bool IsValidDate(int year, int month, int day);
// 00:00:00 .. 23:59:59.
bool IsValidTime(int hour, int min, int sec);
// Exactly "YYYY-MM-DD" (ASCII digits, whatever the locale) naming a calendar
// date of minYear or later. The numbers are stored as soon as the digits
// stand where they must, even when the date is then refused.
bool ParseIsoDate(std::string_view text, int& year, int& month, int& day, int minYear = 1);
// Exactly "yyyymmdd" / "hhmmss" (ASCII digits) naming a calendar date / a time of day.
bool ParseCompactDate(std::string_view text, DateParts& out);
bool ParseCompactTime(std::string_view text, TimeParts& out);

// 1 Sunday .. 7 Saturday.
int DayOfWeek(TDateTime dt);

// Whole days and the time-of-day fraction.
TDateTime DateOf(TDateTime dt);
TDateTime TimeOf(TDateTime dt);

// Local wall-clock time now; daylight-saving changes are taken from the
// system's time zone, so the value is what a wall clock shows.
TDateTime Now();

// Conversions to and from POSIX time through the local time zone.
TDateTime FromUnixTime(time_t t, int msec = 0);
time_t ToUnixTime(TDateTime dt);

// A local time as ISO 8601 with its UTC offset, "2026-12-13T21:54:07+03:00"
// (ASCII digits whatever the locale; the offset is the one the local time
// zone had at that moment). For journals and what goes on the wire.
std::string IsoWithOffset(TDateTime dt);
// The other way: "2026-12-13T10:32:05+03:00" -> POSIX seconds; false when
// it is not written so (or names no valid date and time).
bool IsoToUnix(std::string_view iso, int64_t& out);

// A recording's time stamp in its file name: "YYYYMMDD_HHMMSS".
std::string FileTimeStamp(TDateTime dt);

} // namespace mirel
