// FLAC through libFLAC: lossless, at the input's rate and channel count.
// STREAMINFO (length, frame sizes, MD5) is written into the finished file.
#pragma once

#include "plugins/common/PluginBase.h"

#include <FLAC/stream_encoder.h>
#include <array>

namespace mirel::plug {

// "[audio_flac] compression=0..8"; nullopt when missing or out of range.
std::optional<int> ParseFlacConfig(const IniFile& ini);

class FlacCoder : public BufferedCoder {
public:
    static FlacCoder* Create(int inChannels, int inRate, int compression);
    ~FlacCoder() override;
    void Finish(const char* filename) override;

protected:
    bool EncodePcm(const int16_t* pcm, int frames) override;
    bool Flush() override;

private:
    FlacCoder(int inChannels, int inRate) : BufferedCoder(inChannels, inRate) {}
    static FLAC__StreamEncoderWriteStatus OnWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                  uint32_t, uint32_t, void* self);
    static void OnMetadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* metadata, void* self);

    FLAC__StreamEncoder* enc_ = nullptr;
    std::vector<FLAC__int32> samples_;
    std::array<uint8_t, 34> streamInfo_{};
    bool haveStreamInfo_ = false;
};

} // namespace mirel::plug
