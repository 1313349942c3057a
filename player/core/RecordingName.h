// Recording file names: prefix + YYYYMMDD + one separator + HHMMSS + "." +
// extension, the start of the recording in local time (A_20200101_123000.mp3).
// The stamp is read from the end of the name backwards, so the prefix is free.
//
// Plain C++; any thread.
#pragma once

#include "settings/DateTime.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace mirel::player {

// The start stamp as written in a recording's name (local wall-clock time).
struct StartStamp {
    int Year = 0, Month = 0, Day = 0;
    int Hour = 0, Min = 0, Sec = 0;
};

// The parts of a recording's file name (no folder in it).
struct RecordingName {
    std::string Prefix;    // everything before the 15 stamp characters (may be empty)
    std::string Extension; // after the last dot, as written (1 to 4 characters)
    StartStamp Stamp;
};

// Reads a recording's file name (no folder). Let L be the length of the name
// without its extension and dot: characters L-14..L-11 are the year,
// L-10..L-9 the month, L-8..L-7 the day, L-6 any separator, L-5..L-4 the hour,
// L-3..L-2 the minute, L-1..L the second (1-based). All twelve must be digits,
// the date a real calendar date and the time a time of day (seconds 0..59).
// The extension must have 1 to 4 characters. False for any other name
// ("notes20200101.txt", "A_20200101_120000.mpeg4", "x.mp3").
bool ParseRecordingName(std::string_view fileName, RecordingName& out);

// Just the stamp (same rule). False when the name is not a recording's.
bool ParseStartStamp(std::string_view fileName, StartStamp& out);

// The stamp as the system's date-time value (local wall clock).
TDateTime StampToDateTime(const StartStamp& s);

// The absolute moments (POSIX seconds) that the local wall-clock stamp can
// stand for in the process's time zone. Normally one (early == late). When
// the clocks go back, the hour after the switch occurs twice: early is the
// first reading (summer time), late the second. A stamp inside the hour that
// the clocks skip does not exist on any clock; it is read as if the clock
// had not been put forward (early == late, the moment after the switch).
struct AbsoluteStart {
    time_t Early = 0;
    time_t Late = 0;
    bool Ambiguous() const { return Early != Late; }
};
AbsoluteStart StampToUnix(const StartStamp& s);

// "YYYYMMDD" of a calendar day, as it appears in the names of that day's recordings.
std::string DayStamp(int year, int month, int day);

} // namespace mirel::player
