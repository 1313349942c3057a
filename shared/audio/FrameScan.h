// Counts the samples of an MPEG audio (Layer I/II/III) or ADTS AAC file by
// walking its frame headers, for an exact length where the container has
// none. Resumable, so a growing file is scanned only once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mirel::audio {

class FrameScan {
public:
    enum Kind { Mpeg, Adts };
    FrameScan(Kind kind, int sampleRate) : kind_(kind), rate_(sampleRate) {}
    // Scans from where the last call stopped to the current end of the file,
    // or until untilSample samples are counted. Returns the samples so far.
    int64_t Continue(const std::string& path, int64_t untilSample = -1);
    int64_t Samples() const { return samples_; }
    // The last frame start at or before sample (a checkpoint every few
    // frames): its byte offset and the samples before it. False when the
    // scan has not reached that far.
    bool FrameBefore(int64_t sample, int64_t* offset, int64_t* samplesBefore) const;
    // Samples before the frame that starts at offset (scanned as needed); -1 when no frame starts there.
    int64_t SamplesAt(const std::string& path, int64_t offset);

private:
    // Frame length and samples for the header at p (at least 7 bytes), or 0.
    int Parse(const uint8_t* p, int* samples) const;
    Kind kind_;
    int rate_;
    int64_t offset_ = -1; // next frame header; -1 before the first call
    int64_t samples_ = 0;
    static constexpr int CheckpointEvery = 16; // frames
    std::vector<std::pair<int64_t, int64_t>> checkpoints_; // (offset, samples before)
    int64_t frames_ = 0;
    static constexpr size_t BufBytes = 1 << 20;
    std::vector<uint8_t> buf_; // the read buffer, made at the first scan
};

} // namespace mirel::audio
