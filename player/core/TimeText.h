// Texts of the player's wall-clock display. Times are absolute (POSIX
// milliseconds) and shown in the process's local time, so a position across
// midnight or a daylight-saving switch shows the clock time of that moment.
//
// Plain C++; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace mirel::player {

// "dd.MM.yyyy" and "hh:mm:ss" (24-hour) of an absolute moment, local time.
std::string LocalDateText(int64_t unixMs);
std::string LocalTimeText(int64_t unixMs);

// A length as "hh:mm:ss"; hours are not wrapped at 24 ("25:00:00"),
// negative lengths show as "00:00:00". Milliseconds are dropped.
std::string DurationText(int64_t ms);
// A length as "hh:mm:ss.mmm" (hours not wrapped).
std::string DurationTextMs(int64_t ms);
// "YYYY-MM-DD hh:mm:ss" of an absolute moment, local time.
std::string LocalStampText(int64_t unixMs);

// What the display shows at a position of a recording.
struct PositionTexts {
    std::string Date;      // L_DATE
    std::string Time;      // L_Time
    std::string Remaining; // L_Duration: the time left to the end
};
PositionTexts PositionDisplay(int64_t startUnixMs, int64_t positionMs, int64_t lengthMs);

} // namespace mirel::player
