// The titles that aired during one recording, with their offsets in it: the
// title lines of the day logs beside the recording whose moment that
// recording holds (the same rule as --find: the latest recording of the
// channel begun at or before the title that had not ended by then). The
// player's window lists them beside the recordings and seeks to them.
//
// Plain C++; any thread, no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel::player {

struct RecordingTitle {
    std::string Date, Time; // local, as logged: "2026-12-13", "10:32:05"
    std::string Text;
    int64_t OffsetMs = 0; // into the recording
};

// The titles of the recording at path, in the order they aired. The day logs
// read are those of the recording's prefix from its start day to the day its
// end falls on (lengthMs; unknown, -1: the start day and the day after, so a
// recording across midnight is covered). A missing or unreadable log, or a
// path that is no recording's name, gives no titles.
std::vector<RecordingTitle> RecordingTitles(const std::string& path, int64_t lengthMs = -1);

} // namespace mirel::player
