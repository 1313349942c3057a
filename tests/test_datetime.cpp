#include "settings/DateTime.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

using namespace mirel;

TEST(DateTime, EncodesAndDecodesKnownDays) {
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
        const DateParts p = DecodeDate(c.serial + 0.75);
        EXPECT_EQ(p.Year, c.y);
        EXPECT_EQ(p.Month, c.m);
        EXPECT_EQ(p.Day, c.d);
        EXPECT_EQ(DayOfWeek(c.serial + 0.999), c.dow);
    }
}

TEST(DateTime, TimeOfDayRoundsToTheMillisecond) {
    EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0), 0.5);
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
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    // 2026-03-29 01:59:59 CET is followed one second later by 03:00:00 CEST.
    struct tm lt {};
    lt.tm_year = 126;
    lt.tm_mon = 2;
    lt.tm_mday = 29;
    lt.tm_hour = 1;
    lt.tm_min = 59;
    lt.tm_sec = 59;
    lt.tm_isdst = -1;
    const time_t before = mktime(&lt);
    EXPECT_EQ(FromUnixTime(before), EncodeDateTime(2026, 3, 29, 1, 59, 59));
    EXPECT_EQ(FromUnixTime(before + 1), EncodeDateTime(2026, 3, 29, 3, 0, 0));
    EXPECT_EQ(ToUnixTime(EncodeDateTime(2026, 3, 29, 3, 0, 0)), before + 1);
    // Autumn: 02:30 happens twice; both map back to a 02:30 wall clock.
    EXPECT_EQ(DecodeTime(FromUnixTime(ToUnixTime(EncodeDateTime(2026, 10, 25, 2, 30, 0)))).Hour, 2);
    if (old) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}
