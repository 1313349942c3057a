/*
 * Checks the date and time helpers, which hold a moment as a day count from 1899-12-30 with the
 * time of day as its fraction. The tests go from encoding and decoding fixed days and times,
 * through conversion to and from POSIX seconds in the local zone across daylight-saving changes
 * and the offsets written in ISO stamps, to the parsers that accept or refuse dates, times and
 * stamps read as text. The daylight-saving test changes the process's TZ and restores it at its
 * end, so anything run between those points sees the other zone.
 */
#include "settings/DateTime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <tuple>

using namespace mirel;

TEST(DateTime, EncodesAndDecodesKnownDays) {
    // Weekdays run 1 for Sunday to 7 for Saturday, so 1899-12-30 (serial 0) gives 7. 1900-03-01 is
    // 61: Dec 31 is 1, Jan 31 is 32, Feb 28 is 60, so no Feb 29 1900 is counted.
    struct Case {
        int y, m, d;
        double serial;
        int dow;
    } cases[] = {
        {1899, 12, 30, 0, 7},      {1899, 12, 31, 1, 1},     {1900, 3, 1, 61, 5},
        {2020, 4, 8, 43929, 4},    {2021, 1, 1, 44197, 6},   {2000, 2, 29, 36585, 3},
        {2026, 12, 12, 46368, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.serial);
        // The added 0.75 is 18:00, so the date must come from the whole part, not from rounding
        // the serial.
        const DateParts p = DecodeDate(c.serial + 0.75);
        EXPECT_EQ(p.Year, c.y);
        EXPECT_EQ(p.Month, c.m);
        EXPECT_EQ(p.Day, c.d);
        // 0.999 of a day is 23:58:33.6, still the same weekday.
        EXPECT_EQ(DayOfWeek(c.serial + 0.999), c.dow);
    }
}

TEST(DateTime, TimeOfDayRoundsToTheMillisecond) {
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0), 0.5);
    // 1e-12 of a day is about 86 ns, so rounding to the nearest millisecond gives 12:00:00.000,
    // not 11:59:59.999.
    const TimeParts t = DecodeTime(0.5 - 1e-12);
    EXPECT_EQ(t.Hour, 12);
    EXPECT_EQ(t.Min, 0);
    EXPECT_EQ(t.Sec, 0);
    const TimeParts u = DecodeTime(EncodeTime(23, 59, 59, 910));
    EXPECT_EQ(u.Hour, 23);
    EXPECT_EQ(u.Sec, 59);
    EXPECT_EQ(u.MSec, 910);
    // Just before midnight rounds up into the next day, not to 24:00.
    const DateParts d = DecodeDate(EncodeDate(2020, 4, 8) + 0.99999999999);
    EXPECT_EQ(d.Day, 9);
}

TEST(DateTime, FollowsTheWallClockAcrossDaylightSavingChanges) {
    // TZ is saved here and put back at the end. Each setenv is followed by tzset so that mktime
    // and the conversions see the new zone.
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2026-03-29 01:59:59 CET is followed one second later by 03:00:00 CEST.
    struct tm lt {};
    // tm_year counts from 1900 and tm_mon from 0, so this is 2026 March 29. tm_isdst -1 lets
    // mktime decide whether summer time applies.
    lt.tm_year = 126;
    lt.tm_mon = 2;
    lt.tm_mday = 29;
    lt.tm_hour = 1;
    lt.tm_min = 59;
    lt.tm_sec = 59;
    lt.tm_isdst = -1;
    const time_t before = mktime(&lt);
    EXPECT_EQ(FromUnixTime(before), EncodeDateTime(2026, 3, 29, 1, 59, 59));
    // One POSIX second after 01:59:59 reads 03:00:00, because the hour 02:00 to 02:59 does not
    // exist that night.
    EXPECT_EQ(FromUnixTime(before + 1), EncodeDateTime(2026, 3, 29, 3, 0, 0));
    EXPECT_EQ(ToUnixTime(EncodeDateTime(2026, 3, 29, 3, 0, 0)), before + 1);
    // Autumn: 02:30 happens twice; both map back to a 02:30 wall clock.
    EXPECT_EQ(DecodeTime(FromUnixTime(ToUnixTime(EncodeDateTime(2026, 10, 25, 2, 30, 0)))).Hour, 2);
    // The journals' stamps carry the offset the zone had at that moment.
    EXPECT_EQ(IsoWithOffset(EncodeDateTime(2026, 1, 15, 9, 5, 7)), "2026-01-15T09:05:07+01:00");
    EXPECT_EQ(IsoWithOffset(EncodeDateTime(2026, 7, 15, 23, 59, 59)), "2026-07-15T23:59:59+02:00");
    setenv("TZ", "America/St_Johns", 1); // a half-hour zone west of UTC
    tzset();
    // In December St. John's keeps standard time, three and a half hours behind UTC.
    EXPECT_EQ(IsoWithOffset(EncodeDateTime(2026, 12, 13, 21, 54, 7)), "2026-12-13T21:54:07-03:30");
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// The checks of dates and times read from text: each accepted line gives the
// numbers back, each refused one names why.
TEST(DateTime, ValidatesDatesAndTimesReadFromText) {
    struct IsoCase {
        const char* text;
        int minYear;
        bool ok;
        int y, m, d;
    } iso[] = {
        {"2024-02-29", 1, true, 2024, 2, 29},
        {"2000-02-29", 1, true, 2000, 2, 29},
        {"0001-01-01", 1, true, 1, 1, 1},
        {"9999-12-31", 1, true, 9999, 12, 31},
        {"1900-01-01", 1900, true, 1900, 1, 1},
        {"1899-12-31", 1900, false, 0, 0, 0}, // before the caller's first year
        {"0000-01-01", 1, false, 0, 0, 0},    // no year 0
        {"2023-02-29", 1, false, 0, 0, 0},    // not a leap year
        {"1900-02-29", 1, false, 0, 0, 0},    // nor is 1900
        {"2024-04-31", 1, false, 0, 0, 0},
        {"2024-13-01", 1, false, 0, 0, 0},
        {"2024-00-10", 1, false, 0, 0, 0},
        {"2024-01-00", 1, false, 0, 0, 0},
        {"2024-1-05", 1, false, 0, 0, 0},
        {"2024-01-5 ", 1, false, 0, 0, 0},
        {"2024/01/05", 1, false, 0, 0, 0},
        {"+024-01-05", 1, false, 0, 0, 0},
        {"2024-01-05x", 1, false, 0, 0, 0},
        {"", 1, false, 0, 0, 0},
        {"2024-\xd9\xa1-05", 1, false, 0, 0, 0}, // a digit of another script
    };
    for (const auto& c : iso) {
        SCOPED_TRACE(c.text);
        int y = 0, m = 0, d = 0;
        // minYear is the lowest year the caller allows, so 1899-12-31 is refused against 1900.
        EXPECT_EQ(ParseIsoDate(c.text, y, m, d, c.minYear), c.ok);
        if (c.ok) {
            EXPECT_EQ(std::make_tuple(y, m, d), std::make_tuple(c.y, c.m, c.d));
        }
    }

    struct CompactCase {
        const char* date;
        const char* time;
        bool dateOk, timeOk;
    } compact[] = {
        {"20240229", "000000", true, true},   {"20230229", "235959", false, true},
        {"99991231", "240000", true, false},  {"00010101", "126000", true, false},
        {"00000101", "120060", false, false}, {"2024011", "12000", false, false},
        {"2024-1-1", "12:0:0", false, false}, {"202401011", "1200000", false, false},
    };
    for (const auto& c : compact) {
        SCOPED_TRACE(std::string(c.date) + " " + c.time);
        DateParts dp;
        TimeParts tp;
        EXPECT_EQ(ParseCompactDate(c.date, dp), c.dateOk);
        EXPECT_EQ(ParseCompactTime(c.time, tp), c.timeOk);
    }
    DateParts dp;
    TimeParts tp;
    ASSERT_TRUE(ParseCompactDate("19991107", dp));
    ASSERT_TRUE(ParseCompactTime("081502", tp));
    EXPECT_EQ(std::make_tuple(dp.Year, dp.Month, dp.Day, tp.Hour, tp.Min, tp.Sec),
              std::make_tuple(1999, 11, 7, 8, 15, 2));

    struct NumberCase {
        int a, b, c;
        bool date, time;
    } numbers[] = {
        {0, 0, 0, false, true},    {23, 59, 59, false, true},  {-1, 1, 1, false, false},
        {24, 1, 1, true, false},   {2024, 2, 29, true, false}, {10000, 1, 1, false, false},
        {12, 60, 0, false, false}, {12, 0, -1, false, false},
    };
    for (const auto& c : numbers) {
        SCOPED_TRACE(std::to_string(c.a) + "/" + std::to_string(c.b) + "/" + std::to_string(c.c));
        EXPECT_EQ(IsValidDate(c.a, c.b, c.c), c.date);
        EXPECT_EQ(IsValidTime(c.a, c.b, c.c), c.time);
    }
}

// ISO 8601 stamps with their offset, as the journals write them, read back
// as POSIX seconds whatever the local zone; anything else is refused.
TEST(DateTime, ReadsIsoStampsWithTheirOffset) {
    struct Case {
        const char* Text;
        bool Ok;
        int64_t Unix;
    };
    for (const Case& c :
         {Case{"1970-01-01T00:00:00+00:00", true, 0}, Case{"2026-12-13T10:32:05+03:00", true, 1797147125},
          Case{"2026-12-13T02:02:05-05:30", true, 1797147125},
          Case{"2024-02-29T23:59:59+00:00", true, 1709251199}, Case{"2025-02-29T10:00:00+00:00", false, 0},
          Case{"2026-12-13T24:00:00+00:00", false, 0}, Case{"2026-12-13 10:32:05+03:00", false, 0},
          Case{"2026-12-13T10:32:05Z", false, 0}, Case{"2026-12-13T10:32:05+0300", false, 0},
          Case{"", false, 0}}) {
        // got starts at -1, so a success that never wrote it would not match any expected value.
        int64_t got = -1;
        EXPECT_EQ(IsoToUnix(c.Text, got), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(got, c.Unix) << c.Text;
        }
    }
}
