// The canonical 44-byte header of a 16-bit PCM WAV file, for the tests that
// write their own recordings. Header only: the few tests that use it include it.
#pragma once

#include <cstdint>
#include <string>

namespace mirel::test {

// v as little-endian bytes onto out.
inline void AppendLe(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A sample as the data chunk holds it.
inline void AppendSample(std::string& out, int16_t s) {
    AppendLe(out, static_cast<uint16_t>(s), 2);
}

// The header of dataBytes of 16-bit PCM at rate with channels channels.
inline std::string WavHeader(uint32_t dataBytes, uint32_t rate = 44100, uint16_t channels = 2) {
    std::string w = "RIFF";
    AppendLe(w, 36 + dataBytes, 4);
    w += "WAVEfmt ";
    AppendLe(w, 16, 4);
    AppendLe(w, 1, 2); // PCM
    AppendLe(w, channels, 2);
    AppendLe(w, rate, 4);
    AppendLe(w, rate * channels * 2, 4);
    AppendLe(w, static_cast<uint32_t>(channels * 2), 2);
    AppendLe(w, 16, 2);
    w += "data";
    AppendLe(w, dataBytes, 4);
    return w;
}

} // namespace mirel::test
