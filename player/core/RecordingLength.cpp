/*
 * Opens the file for decoding and returns its length in ms, -1 on failure.
 */
#include "core/RecordingLength.h"

#include "audio/DecodeStream.h"

namespace mirel::player {

int64_t RecordingLengthMs(const std::string& path) {
    audio::DecodeStream s;
    if (!s.Open(path)) return -1;
    return s.LengthMs();
}

} // namespace mirel::player
