// The length of a recording's decoded audio, as the player and the save job
// measure it (FFmpeg through the audio layer). Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace mirel::player {

// Milliseconds of audio in the file; -1 when it cannot be opened or decoded.
int64_t RecordingLengthMs(const std::string& path);

} // namespace mirel::player
