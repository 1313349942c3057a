// The chunks of a RIFF/WAVE file: where the PCM starts and what it is.
// Files from other tools carry chunks before the data (LIST, fact, bext, ...),
// so the data is found by walking the chunks, never at a fixed offset.
// Plain C++ (part of mirel_core): tests, benchmarks and tools share it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mirel {

struct WavLayout {
    int FormatTag = 0; // 1 PCM, 3 float, 0xFFFE extensible
    int Channels = 0;
    int SampleRate = 0;
    int BitsPerSample = 0;
    uint64_t DataOffset = 0; // byte offset of the first sample
    uint64_t DataSize = 0;   // bytes of sample data actually present
};

// Walks the chunks of `size` bytes read by `read(offset, buffer, n)` (which
// returns the bytes it could read). Nothing when there is no RIFF/WAVE header,
// no usable "fmt " chunk before "data", or no "data" chunk. A data chunk whose
// size runs past the end (a file still being written, or a size of 0 or
// 0xFFFFFFFF from a pipe) counts up to the end of the file.
template <class ReadAt> std::optional<WavLayout> WalkWavChunks(uint64_t size, ReadAt read);

// The layout of a WAV file on disk, or nothing (and *error says why).
std::optional<WavLayout> ReadWavLayout(const std::string& path, std::string* error = nullptr);
// The layout of a WAV file held in memory.
std::optional<WavLayout> ParseWavLayout(const std::string& bytes);
// The sample data of a WAV file held in memory ("" when it is not one).
std::string WavSampleData(const std::string& bytes);

// --- implementation of the template ---
template <class ReadAt> std::optional<WavLayout> WalkWavChunks(uint64_t size, ReadAt read) {
    auto le16 = [](const unsigned char* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); };
    auto le32 = [](const unsigned char* p) {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
    };
    unsigned char h[12];
    if (size < 12 || read(0, h, 12) != 12) return std::nullopt;
    if (std::string(reinterpret_cast<char*>(h), 4) != "RIFF" || std::string(reinterpret_cast<char*>(h + 8), 4) != "WAVE")
        return std::nullopt;
    WavLayout w;
    bool haveFormat = false;
    for (uint64_t at = 12; at + 8 <= size;) {
        unsigned char c[8];
        if (read(at, c, 8) != 8) return std::nullopt;
        const std::string id(reinterpret_cast<char*>(c), 4);
        const uint64_t n = le32(c + 4);
        if (id == "fmt ") {
            unsigned char f[16];
            if (n < 16 || at + 8 + 16 > size || read(at + 8, f, 16) != 16) return std::nullopt;
            w.FormatTag = static_cast<int>(le16(f));
            w.Channels = static_cast<int>(le16(f + 2));
            w.SampleRate = static_cast<int>(le32(f + 4));
            w.BitsPerSample = static_cast<int>(le16(f + 14));
            haveFormat = w.Channels > 0 && w.SampleRate > 0 && w.BitsPerSample > 0;
        } else if (id == "data") {
            if (!haveFormat) return std::nullopt;
            w.DataOffset = at + 8;
            const uint64_t present = size - w.DataOffset;
            w.DataSize = (n == 0 || n == 0xFFFFFFFFu || n > present) ? present : n;
            return w;
        }
        at += 8 + n + (n & 1);
    }
    return std::nullopt;
}

} // namespace mirel
