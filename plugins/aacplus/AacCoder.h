// AAC-LC in ADTS framing through FFmpeg's native "aac" encoder. No free
// HE-AAC encoder is in reach: parametric-stereo and multichannel modes are
// made as plain stereo, and the output rate is chosen from the bit rate.
#pragma once

#include "plugins/common/FfEncoder.h"
#include "plugins/common/PluginBase.h"

namespace mirel::plug {

struct AacSettings {
    int bitrate = 64000; // bit/s
    int channels = 2;
    int sampleRate = 44100; // chosen; never above the input's
};
// "[audio_aac] bitrate=.. channelmode=.."; the rate follows from bit rate and channels.
std::optional<AacSettings> ParseAacConfig(const IniFile& ini, int inRate);
int AacRateFor(int bitrate, int channels);

class AacCoder : public BufferedCoder {
public:
    static AacCoder* Create(int inChannels, int inRate, const AacSettings& s);

protected:
    bool EncodePcm(const int16_t* pcm, int frames) override;
    bool Flush() override;

private:
    AacCoder(int inChannels, int inRate) : BufferedCoder(inChannels, inRate) {}
    bool OnPacket(const struct AVPacket* pkt);

    FfEncoder enc_;
    std::unique_ptr<Resampler> rs_;
    int rateIndex_ = 4, channels_ = 2;
};

} // namespace mirel::plug
