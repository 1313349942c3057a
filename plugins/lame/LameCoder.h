// MP3 through LAME, constant bit rate, with a LAME/Xing tag written at the end.
#pragma once

#include "plugins/common/PluginBase.h"

struct lame_global_struct;

namespace mirel::plug {

struct Mp3Settings {
    int bitrate = 128;   // kbit/s
    int channels = 2;    // output channels
    int sampleRate = 0;  // 0: LAME chooses
};

// From "[audio_mp3l] conf=<dump>": bit rate, mode (3 mono, 0 stereo); the
// output rate is the format catalogue's for that bit rate and mode.
std::optional<Mp3Settings> ParseMp3Config(const IniFile& ini, int inChannels);

class LameCoder : public BufferedCoder {
public:
    static LameCoder* Create(int inChannels, int inRate, const Mp3Settings& s);
    ~LameCoder() override;
    void Finish(const char* filename) override;
    int OutRate() const;

protected:
    bool EncodePcm(const int16_t* pcm, int frames) override;
    bool Flush() override;

private:
    LameCoder(int inChannels, int inRate) : BufferedCoder(inChannels, inRate) {}
    lame_global_struct* lame_ = nullptr;
    std::vector<uint8_t> buf_;
    std::vector<int16_t> left_;
};

} // namespace mirel::plug
