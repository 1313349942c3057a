#include "audio/FrameScan.h"

#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace mirel::audio {

namespace {
constexpr uint16_t Bitrates[2][3][16] = {
    {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
     {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
     {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
    {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
     {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}},
};
constexpr int Rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
} // namespace

int FrameScan::Parse(const uint8_t* h, int* samples) const {
    if (h[0] != 0xFF) return 0;
    if (kind_ == Adts) {
        if ((h[1] & 0xF6) != 0xF0) return 0;
        const int len = ((h[3] & 0x03) << 11) | (h[4] << 3) | (h[5] >> 5);
        *samples = 1024 * ((h[6] & 0x03) + 1);
        return len >= 7 ? len : 0;
    }
    if (h[1] < 0xE0) return 0;
    const int version = (h[1] >> 3) & 3, layerBits = (h[1] >> 1) & 3;
    const int br = h[2] >> 4, sr = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (version == 1 || layerBits == 0 || br == 0 || br == 15 || sr == 3) return 0;
    const int layer = 4 - layerBits;
    const int64_t bitrate = Bitrates[version == 3 ? 0 : 1][layer - 1][br] * 1000LL;
    const int64_t rate = Rates[version][sr];
    if (rate != rate_) return 0; // a stray sync inside data, not a frame of this file
    if (layer == 1) {
        *samples = 384;
        return static_cast<int>((12 * bitrate / rate + pad) * 4);
    }
    *samples = (layer == 3 && version != 3) ? 576 : 1152;
    return static_cast<int>((*samples / 8) * bitrate / rate + pad);
}

int64_t FrameScan::Continue(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return samples_;
    std::vector<uint8_t> buf(1 << 20);
    if (offset_ < 0) {
        offset_ = 0;
        uint8_t id3[10];
        // An ID3v2 tag in front: skip it.
        if (::pread(fd, id3, 10, 0) == 10 && id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3')
            offset_ = 10 + ((id3[6] & 0x7F) << 21 | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 | (id3[9] & 0x7F));
    }
    for (;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset_);
        if (n < 7) break;
        size_t pos = 0;
        bool progressed = false;
        while (pos + 7 <= static_cast<size_t>(n)) {
            int s = 0;
            const int len = Parse(buf.data() + pos, &s);
            if (len <= 0) {
                ++pos; // not a header: search on
                continue;
            }
            if (pos + static_cast<size_t>(len) > static_cast<size_t>(n)) break; // frame not all here yet
            samples_ += s;
            pos += static_cast<size_t>(len);
            progressed = true;
        }
        offset_ += static_cast<int64_t>(pos);
        if (!progressed && pos == 0) break;
        if (static_cast<size_t>(n) < buf.size()) {
            if (pos + 7 > static_cast<size_t>(n) || !progressed) break;
        }
    }
    ::close(fd);
    return samples_;
}

} // namespace mirel::audio
