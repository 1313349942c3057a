#include "plugins/lame/LameCoder.h"

#include "plugins/common/FileFixup.h"
#include "settings/Catalogue.h"

#include <lame/lame.h>

namespace mirel::plug {

std::optional<Mp3Settings> ParseMp3Config(const IniFile& ini, int inChannels) {
    const auto conf = ini.Value("audio_mp3l", "conf");
    if (!conf) return std::nullopt;
    // The text ends in a fixed "2C" whatever the bytes add up to.
    const auto bytes = ParseHexDump(*conf, false);
    if (!bytes || bytes->size() < 12 || bytes->size() % 4 != 0) return std::nullopt;
    auto dword = [&](size_t i) {
        const uint8_t* p = bytes->data() + 4 * i;
        return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
    };
    Mp3Settings s;
    s.bitrate = dword(0);
    if (s.bitrate < 8 || s.bitrate > 320) return std::nullopt;
    s.channels = inChannels;
    if (bytes->size() >= 28) s.channels = dword(3) == 3 ? 1 : 2; // mode dumps present
    // The catalogue knows the rate of each bit rate and mode.
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (r.encFormat == efMP3 && r.BitRate == s.bitrate && r.Channels == s.channels) {
            s.sampleRate = r.SampleRate;
            break;
        }
    }
    return s;
}

LameCoder* LameCoder::Create(int inChannels, int inRate, const Mp3Settings& s) {
    std::unique_ptr<LameCoder> c(new LameCoder(inChannels, inRate));
    c->lame_ = lame_init();
    if (!c->lame_) return nullptr;
    lame_set_num_channels(c->lame_, inChannels);
    lame_set_in_samplerate(c->lame_, inRate);
    if (s.sampleRate > 0) lame_set_out_samplerate(c->lame_, std::min(s.sampleRate, inRate));
    lame_set_brate(c->lame_, s.bitrate);
    lame_set_VBR(c->lame_, vbr_off);
    lame_set_mode(c->lame_, s.channels == 1 ? MONO : JOINT_STEREO);
    lame_set_bWriteVbrTag(c->lame_, 1); // an Info frame now, filled in at the end
    if (lame_init_params(c->lame_) < 0) return nullptr;
    return c.release();
}

LameCoder::~LameCoder() {
    if (lame_) lame_close(lame_);
}

int LameCoder::OutRate() const { return lame_get_out_samplerate(lame_); }

bool LameCoder::EncodePcm(const int16_t* pcm, int frames) {
    buf_.resize(static_cast<size_t>(frames) * 5 / 4 + 7200);
    int n;
    if (inChannels_ == 2) {
        n = lame_encode_buffer_interleaved(lame_, const_cast<short*>(pcm), frames, buf_.data(), static_cast<int>(buf_.size()));
    } else {
        n = lame_encode_buffer(lame_, pcm, pcm, frames, buf_.data(), static_cast<int>(buf_.size()));
    }
    if (n < 0) return false;
    Emit(buf_.data(), static_cast<size_t>(n));
    return true;
}

bool LameCoder::Flush() {
    buf_.resize(7200 * 2);
    const int n = lame_encode_flush(lame_, buf_.data(), static_cast<int>(buf_.size()));
    if (n < 0) return false;
    Emit(buf_.data(), static_cast<size_t>(n));
    return true;
}

void LameCoder::Finish(const char* filename) {
    // The first frame of the file is the Info frame LAME reserved; now it gets
    // the frame count and sizes, so players read the duration right.
    uint8_t tag[2880];
    const size_t n = lame_get_lametag_frame(lame_, tag, sizeof tag);
    uint8_t head[2] = {};
    if (n == 0 || n > sizeof tag || !ReadFileAt(filename, 0, head, 2) || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0)
        return;
    PatchFile(filename, 0, tag, n);
}

} // namespace mirel::plug
