// Counts the samples of an MPEG audio (Layer I/II/III) or ADTS AAC file by
// walking its frame headers, for an exact length where the container has
// none. Resumable, so a growing file is scanned only once.
#pragma once

#include <cstdint>
#include <string>

namespace mirel::audio {

class FrameScan {
public:
    enum Kind { Mpeg, Adts };
    FrameScan(Kind kind, int sampleRate) : kind_(kind), rate_(sampleRate) {}
    // Scans from where the last call stopped to the current end of the file.
    // Returns the samples counted so far.
    int64_t Continue(const std::string& path);
    int64_t Samples() const { return samples_; }

private:
    // Frame length and samples for the header at p (at least 7 bytes), or 0.
    int Parse(const uint8_t* p, int* samples) const;
    Kind kind_;
    int rate_;
    int64_t offset_ = -1; // next frame header; -1 before the first call
    int64_t samples_ = 0;
};

} // namespace mirel::audio
