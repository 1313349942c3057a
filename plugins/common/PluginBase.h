// What every encoder plug-in shares: reading its configuration text, the
// output queue that keeps what does not fit the host's buffer, resampling and
// downmixing of the 16-bit input.
#pragma once

#include "encoder/waPlugin.h"
#include "settings/IniFile.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct SwrContext;

namespace mirel::plug {

// The configuration file (UTF-16LE, with or without BOM) as UTF-8 text;
// nullopt when it is missing, unreadable, odd-sized or not text.
std::optional<std::string> ReadConfigFile(const char* path);
// The configuration text as an INI document; nullopt as above.
std::optional<IniFile> ReadConfig(const char* path);
// A profile-function structure dump: pairs of hexadecimal digits, the last
// pair the sum of the others modulo 256. nullopt when malformed or the sum
// does not match (verify false: the last pair is dropped unchecked).
std::optional<std::vector<uint8_t>> ParseHexDump(const std::string& text, bool verify = true);
// An integer key: nullopt when missing or not a whole number.
std::optional<int> IntKey(const IniFile& ini, const char* section, const char* key);

// Converts interleaved 16-bit PCM to the codec's rate, channel count and
// sample format (libswresample); mono output is the average of both sides.
class Resampler {
public:
    // outFormat: an AVSampleFormat value.
    Resampler(int inRate, int inChannels, int outRate, int outChannels, int outFormat);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;
    bool Ok() const { return ctx_ != nullptr; }
    // Converts frames (nullptr/0 drains the filter); returns output frames,
    // -1 on failure. The planes stay valid until the next call.
    int Convert(const int16_t* in, int frames);
    uint8_t* const* Planes() const { return planes_.data(); }
    const uint8_t* Plane(int i) const { return planes_[static_cast<size_t>(i)]; }

private:
    SwrContext* ctx_ = nullptr;
    int inRate_, outRate_, outChannels_, outFormat_;
    std::vector<uint8_t*> planes_;
    std::vector<std::vector<uint8_t>> storage_;
    int capacity_ = 0;
};

// The coder side shared by the plug-ins: takes the host's input in bounded
// chunks (so output never piles up beyond one host buffer), hands out what is
// ready, keeps leftovers for the next call and flushes once on empty input.
class BufferedCoder : public TAudioCoder {
public:
    BufferedCoder(int inChannels, int inRate) : inChannels_(inChannels), inRate_(inRate) {}
    int Encode(int framePos, void* in, int inAvail, int* inUsed, void* out, int outAvail) final;

    // Called after the caller closed the output file: rewrite headers by name.
    virtual void Finish(const char* /*filename*/) {}
    virtual void PrepareFinish() {}
    bool Failed() const { return failed_; }

protected:
    // Encode frames of interleaved 16-bit input; false on a codec failure.
    virtual bool EncodePcm(const int16_t* pcm, int frames) = 0;
    // Empty the codec at the end of the stream.
    virtual bool Flush() = 0;
    void Emit(const void* data, size_t size);

    int inChannels_, inRate_;

private:
    int Drain(uint8_t* out, int outAvail);

    std::vector<uint8_t> pending_;
    size_t pendingPos_ = 0;
    std::vector<uint8_t> partial_; // bytes of an input frame cut by the host's block
    bool flushed_ = false;
    bool failed_ = false;
};

// Most input taken per Encode call: 2048 stereo frames (about 46 ms).
constexpr int MaxChunkBytes = 8192;

} // namespace mirel::plug
