/*
 * Picks AAC-LC settings from the configuration, then encodes 16-bit input by resampling it to
 * planar float, feeding FfEncoder, and queuing each packet with Emit after a 7-byte ADTS header.
 * Create must succeed first: it finds the ADTS rate index and opens the encoder and resampler.
 * Flush drains the resampler's delayed samples before finishing the encoder.
 */
#include "plugins/aacplus/AacCoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/samplefmt.h>
}

namespace mirel::plug {

namespace {
const char* const Sections[] = {"audio_aac", "audio_aacplus", "audio_aacplushigh", "audio_mp4_aac",
                                "audio_mp4_aacplus", "audio_mp4_aacplushigh"};
// A rate's position in this table is the ADTS sampling-frequency index written into every header;
// 44100 is index 4.
constexpr int AdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
} // namespace

int AacRateFor(int bitrate, int channels) {
    // AAC-LC wants fewer samples per second as the bits per channel drop.
    const int perChannel = bitrate / std::max(channels, 1);
    // Example: 64000 bit/s stereo gives 32000 per channel, above 24000, so 44100; 24000 bit/s
    // stereo gives 12000, so 22050.
    if (perChannel <= 10000) return 16000;
    if (perChannel <= 16000) return 22050;
    if (perChannel <= 24000) return 32000;
    return 44100;
}

std::optional<AacSettings> ParseAacConfig(const IniFile& ini, int inRate) {
    for (const char* sec : Sections) {
        if (!ini.SectionExists(sec)) continue;
        const auto br = IntKey(ini, sec, "bitrate"), mode = IntKey(ini, sec, "channelmode");
        // The first section present decides: a bad key there fails the parse rather than falling
        // through to later sections.
        if (!br || !mode || *br < 6000 || *br > 512000) return std::nullopt;
        AacSettings s;
        s.bitrate = *br;
        // 1 mono; 2 stereo; 4 parametric stereo and 0 (multichannel) as stereo.
        if (*mode == 1) s.channels = 1;
        else if (*mode == 2 || *mode == 4 || *mode == 0) s.channels = 2;
        else return std::nullopt;
        // Capped at the input rate, so the resampler never raises the rate; 44100 chosen with
        // 32000 input gives 32000.
        s.sampleRate = std::min(AacRateFor(s.bitrate, s.channels), inRate);
        return s;
    }
    return std::nullopt;
}

AacCoder* AacCoder::Create(int inChannels, int inRate, const AacSettings& s) {
    std::unique_ptr<AacCoder> c(new AacCoder(inChannels, inRate));
    c->channels_ = s.channels;
    c->rateIndex_ = -1;
    for (int i = 0; i < 13; ++i)
        if (AdtsRates[i] == s.sampleRate) c->rateIndex_ = i;
    // A capped input rate missing from the table, such as 37800, cannot be framed, so creation
    // fails.
    if (c->rateIndex_ < 0) return nullptr;
    // The encoder's ceiling: 6144 bits per channel per 1024-sample frame.
    const int64_t ceiling = 6144LL * s.channels * s.sampleRate / 1024;
    // Example: stereo at 22050 gives 6144*2*22050/1024 = 264600 bit/s, so a higher configured bit
    // rate is lowered to that.
    if (!c->enc_.Open("aac", s.sampleRate, s.channels, std::min<int64_t>(s.bitrate, ceiling))) return nullptr;
    c->rs_ = std::make_unique<Resampler>(inRate, inChannels, s.sampleRate, s.channels, AV_SAMPLE_FMT_FLTP);
    if (!c->rs_->Ok()) return nullptr;
    return c.release();
}

bool AacCoder::OnPacket(const AVPacket* pkt) {
    // ADTS header: MPEG-4, no CRC, AAC LC, rate index, channels, frame length, fullness 0x7FF.
    const int len = pkt->size + 7;
    // The ADTS frame-length field has 13 bits, so a packet over 8184 bytes fails the encode.
    if (len > 0x1FFF) return false;
    const uint8_t h[7] = {0xFF,
                          0xF1,
                          static_cast<uint8_t>((1 << 6) | (rateIndex_ << 2) | (channels_ >> 2)),
                          static_cast<uint8_t>(((channels_ & 3) << 6) | (len >> 11)),
                          static_cast<uint8_t>((len >> 3) & 0xFF),
                          static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
                          0xFC};
    Emit(h, 7);
    Emit(pkt->data, static_cast<size_t>(pkt->size));
    return true;
}

bool AacCoder::EncodePcm(const int16_t* pcm, int frames) {
    const int n = rs_->Convert(pcm, frames);
    if (n < 0) return false;
    return enc_.Push(rs_->Planes(), n, [this](const AVPacket* p) { return OnPacket(p); });
}

bool AacCoder::Flush() {
    const int n = rs_->Convert(nullptr, 0);
    if (n < 0) return false;
    auto sink = [this](const AVPacket* p) { return OnPacket(p); };
    return enc_.Push(rs_->Planes(), n, sink) && enc_.Finish(sink);
}

} // namespace mirel::plug
