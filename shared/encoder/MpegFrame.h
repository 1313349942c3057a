// Frame headers of MPEG audio (MPEG-1, 2 and 2.5, Layers I, II, III) and of
// ADTS AAC: the standard tables and one parser for each, shared by the
// transport-stream packetiser and the frame counter of the decode streams.
#pragma once

#include <cstdint>

namespace mirel::mpeg {

// Bit rates in kbit/s by [version row][layer - 1][index]: row 0 MPEG-1, row 1 MPEG-2 and 2.5.
inline constexpr uint16_t Bitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
// Sampling rates by the header's version bits (0 MPEG-2.5, 1 reserved, 2 MPEG-2, 3 MPEG-1) and index.
inline constexpr uint32_t SampleRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
inline constexpr uint32_t AdtsSampleRates[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                                 16000, 12000, 11025, 8000,  7350,  0,     0,     0};

struct FrameInfo {
    int length = 0; // bytes, header included
    int sampleRate = 0;
    int samples = 0; // per frame
};

// An MPEG audio header (4 bytes). False for anything reserved or free-format.
inline bool ParseMpegHeader(const uint8_t* h, FrameInfo& f) {
    if (h[0] != 0xFF || h[1] < 0xE0) return false;
    const int version = (h[1] >> 3) & 0x03, layerBits = (h[1] >> 1) & 0x03;
    const int br = h[2] >> 4, sr = (h[2] >> 2) & 0x03, pad = (h[2] >> 1) & 0x01;
    if (version == 1 || layerBits == 0 || br == 0 || br == 15 || sr == 3) return false;
    const int layer = 4 - layerBits;
    const int64_t bitrate = Bitrates[version == 3 ? 0 : 1][layer - 1][br] * 1000LL;
    const int64_t rate = SampleRates[version][sr];
    int64_t len;
    if (layer == 1) {
        f.samples = 384;
        len = (12 * bitrate / rate + pad) * 4;
    } else if (layer == 2 || version == 3) {
        f.samples = 1152;
        len = 144 * bitrate / rate + pad;
    } else {
        f.samples = 576;
        len = 72 * bitrate / rate + pad;
    }
    f.length = static_cast<int>(len);
    f.sampleRate = static_cast<int>(rate);
    return len >= 4;
}

// An ADTS header (7 bytes). False when it is not one or its length is impossible.
inline bool ParseAdtsHeader(const uint8_t* h, FrameInfo& f) {
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) return false;
    const uint32_t rate = AdtsSampleRates[(h[2] >> 2) & 0x0F];
    const int len = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
    if (rate == 0 || len < 7) return false;
    f.length = len;
    f.sampleRate = static_cast<int>(rate);
    f.samples = 1024 * ((h[6] & 0x03) + 1);
    return true;
}

} // namespace mirel::mpeg
