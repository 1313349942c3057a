#include "audio/FrameScan.h"

#include "encoder/MpegFrame.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace mirel::audio {

int FrameScan::Parse(const uint8_t* h, int* samples) const {
    mpeg::FrameInfo f;
    if (!(kind_ == Adts ? mpeg::ParseAdtsHeader(h, f) : mpeg::ParseMpegHeader(h, f))) return 0;
    if (kind_ == Mpeg && f.sampleRate != rate_) return 0; // a stray sync inside data, not a frame of this file
    *samples = f.samples;
    return f.length;
}

bool FrameScan::FrameBefore(int64_t sample, int64_t* offset, int64_t* samplesBefore) const {
    if (checkpoints_.empty() || sample > samples_) return false;
    auto it = std::upper_bound(checkpoints_.begin(), checkpoints_.end(), sample,
                               [](int64_t s, const std::pair<int64_t, int64_t>& c) { return s < c.second; });
    if (it == checkpoints_.begin()) return false;
    --it;
    *offset = it->first;
    *samplesBefore = it->second;
    return true;
}

int64_t FrameScan::SamplesAt(const std::string& path, int64_t offset) {
    while (offset_ <= offset) {
        const int64_t before = offset_;
        Continue(path, samples_ + 1);
        if (offset_ == before) break;
    }
    for (const auto& c : checkpoints_)
        if (c.first == offset) return c.second;
    return -1;
}

int64_t FrameScan::Continue(const std::string& path, int64_t untilSample) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return samples_;
    if (offset_ < 0) {
        uint8_t id3[10];
        // Until the file holds 10 bytes it cannot be told whether an ID3v2
        // tag comes first (a file that is still being written): nothing yet.
        if (::pread(fd, id3, 10, 0) != 10) {
            ::close(fd);
            return samples_;
        }
        offset_ = 0;
        // An ID3v2 tag in front: skip it.
        if (id3[0] == 'I' && id3[1] == 'D' && id3[2] == '3')
            offset_ = 10 + ((id3[6] & 0x7F) << 21 | (id3[7] & 0x7F) << 14 | (id3[8] & 0x7F) << 7 | (id3[9] & 0x7F));
    }
    // One buffer for the scanner's life (a seek asks for one frame at a time).
    if (buf_.empty()) buf_.resize(BufBytes);
    std::vector<uint8_t>& buf = buf_;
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
            // The first frames each, then every few: where a seek may start.
            if (frames_ < 64 || frames_ % CheckpointEvery == 0)
                checkpoints_.emplace_back(offset_ + static_cast<int64_t>(pos), samples_);
            ++frames_;
            samples_ += s;
            pos += static_cast<size_t>(len);
            progressed = true;
            if (untilSample >= 0 && samples_ >= untilSample) break;
        }
        offset_ += static_cast<int64_t>(pos);
        if (untilSample >= 0 && samples_ >= untilSample) break;
        if (!progressed && pos == 0) break;
        if (static_cast<size_t>(n) < buf.size()) {
            if (pos + 7 > static_cast<size_t>(n) || !progressed) break;
        }
    }
    ::close(fd);
    return samples_;
}

} // namespace mirel::audio
