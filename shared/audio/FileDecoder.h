// Decodes an audio file with FFmpeg into interleaved 16-bit PCM at a chosen
// rate and channel count.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirel::audio {

class FileDecoder {
public:
    FileDecoder();
    ~FileDecoder();
    FileDecoder(const FileDecoder&) = delete;
    FileDecoder& operator=(const FileDecoder&) = delete;

    bool Open(const std::string& path, int outRate, int outChannels, std::string* error);
    void Close();
    // Appends up to maxFrames decoded frames to out; returns frames added,
    // 0 at the end of the file, -1 on a decoding error.
    int Read(std::vector<int16_t>& out, int maxFrames);
    // Back to the start (for looping); false when the file cannot seek.
    bool Rewind();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace mirel::audio
