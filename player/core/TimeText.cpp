/*
 * Turns absolute POSIX milliseconds into local date, time and stamp texts through localtime_r, and
 * lengths into hour-minute-second texts; PositionDisplay combines both for a position in a
 * recording.
 */
#include "core/TimeText.h"

#include <cstdio>
#include <ctime>

namespace mirel::player {

namespace {

struct tm LocalParts(int64_t unixMs) {
    // Rounds toward minus infinity: -1 ms gives (-1 - 999) / 1000 = -1, the second before the
    // epoch, where plain division would give 0.
    const int64_t secs = unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000;
    const time_t t = static_cast<time_t>(secs);
    struct tm lt {};
    localtime_r(&t, &lt);
    return lt;
}

} // namespace

std::string LocalDateText(int64_t unixMs) {
    const struct tm lt = LocalParts(unixMs);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", lt.tm_mday, lt.tm_mon + 1, lt.tm_year + 1900);
    return buf;
}

std::string LocalTimeText(int64_t unixMs) {
    const struct tm lt = LocalParts(unixMs);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}

std::string LocalStampText(int64_t unixMs) {
    const struct tm lt = LocalParts(unixMs);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                  lt.tm_hour, lt.tm_min, lt.tm_sec);
    return buf;
}

std::string DurationText(int64_t ms) {
    if (ms < 0) ms = 0;
    const int64_t s = ms / 1000;
    char buf[48];
    // Hours are not taken modulo 24: 90061000 ms gives s = 90061, shown as 25:01:01.
    std::snprintf(buf, sizeof buf, "%02lld:%02d:%02d", static_cast<long long>(s / 3600), static_cast<int>(s / 60 % 60),
                  static_cast<int>(s % 60));
    return buf;
}

std::string DurationTextMs(int64_t ms) {
    if (ms < 0) ms = 0;
    char buf[64];
    // The clamp above keeps ms % 1000 non-negative: 1234 ms gives 00:00:01.234.
    std::snprintf(buf, sizeof buf, "%s.%03d", DurationText(ms).c_str(), static_cast<int>(ms % 1000));
    return buf;
}

PositionTexts PositionDisplay(int64_t startUnixMs, int64_t positionMs, int64_t lengthMs) {
    if (positionMs < 0) positionMs = 0;
    const int64_t at = startUnixMs + positionMs;
    // A position past the length makes the remaining time negative, which DurationText shows as
    // 00:00:00.
    return {LocalDateText(at), LocalTimeText(at), DurationText(lengthMs - positionMs)};
}

} // namespace mirel::player
