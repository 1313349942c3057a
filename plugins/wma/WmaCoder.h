// Windows Media Audio (WMA v2) in an ASF file, through FFmpeg's "wmav2"
// encoder and ASF muxer. The stream is written without seeking; when the
// file is finished it is rewritten with a complete header and index.
#pragma once

#include "plugins/common/FfEncoder.h"
#include "plugins/common/PluginBase.h"

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

namespace mirel::plug {

struct WmaSettings {
    int channels = 2, sampleRate = 44100, bitrate = 128; // kbit/s
};
// "[audio_wma_all] ..."; nullopt when malformed or when the plug-in is asked
// to serve the stream itself (WriteNetwork=1), which it does not do.
std::optional<WmaSettings> ParseWmaConfig(const IniFile& ini);
// FFmpeg's WMA encoder needs at least 24 kbit/s.
constexpr int WmaMinKbps = 24;

class WmaCoder : public BufferedCoder {
public:
    static WmaCoder* Create(int inChannels, int inRate, const WmaSettings& s);
    ~WmaCoder() override;
    void Finish(const char* filename) override;

protected:
    bool EncodePcm(const int16_t* pcm, int frames) override;
    bool Flush() override;

private:
    WmaCoder(int inChannels, int inRate) : BufferedCoder(inChannels, inRate) {}
    bool OnPacket(const struct AVPacket* pkt);
    static int OnWrite(void* self, uint8_t* buf, int size);

    FfEncoder enc_;
    std::unique_ptr<Resampler> rs_;
    AVFormatContext* fmt_ = nullptr;
    AVStream* st_ = nullptr;
};

// Rewrites an ASF file through the muxer with seeking, so its header carries
// the duration and sizes and an index follows. False leaves the file as it was.
bool RewriteAsf(const char* filename);

} // namespace mirel::plug
