// WAV (PCM) through our own RIFF writer: 8-bit unsigned or 16-bit signed,
// mono or stereo, at the configured rate.
#pragma once

#include "plugins/common/PluginBase.h"

namespace mirel::plug {

struct WavSettings {
    int channels = 2, sampleRate = 44100, bits = 16;
};
// "[enc_wav] fmt=<dump of the format structure>"; the checksum must match.
std::optional<WavSettings> ParseWavConfig(const IniFile& ini);
// The 44-byte header. Before the sizes are known they are 0xFFFFFFFF, which
// readers take as "to the end of the file", so a cut-off recording plays.
std::vector<uint8_t> WavHeader(const WavSettings& s, uint32_t dataBytes);

class WavCoder : public BufferedCoder {
public:
    static WavCoder* Create(int inChannels, int inRate, const WavSettings& s);
    void Finish(const char* filename) override;

protected:
    bool EncodePcm(const int16_t* pcm, int frames) override;
    bool Flush() override;

private:
    WavCoder(int inChannels, int inRate) : BufferedCoder(inChannels, inRate) {}
    bool Out(const uint8_t* data, int frames);

    WavSettings s_;
    std::unique_ptr<Resampler> rs_;
    uint64_t dataBytes_ = 0;
};

} // namespace mirel::plug
