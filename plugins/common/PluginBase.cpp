/*
 * Shared plumbing for the encoder plug-ins: configuration reading, hex-dump and integer parsing,
 * libswresample conversion, and BufferedCoder. Encode splits host input into whole interleaved
 * frames, holding a cut frame in partial_, and calls EncodePcm. Subclasses queue their output into
 * pending_ through Emit, and Drain copies as much as the host buffer holds. failed_ keeps errors
 * sticky and flushed_ runs Flush once.
 */
#include "plugins/common/PluginBase.h"

#include "settings/TextUtil.h"

#include <cstring>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace mirel::plug {

std::optional<std::string> ReadConfigFile(const char* path) {
    if (!path) return std::nullopt;
    std::ifstream f(path, std::ios::binary);
    if (!f) return std::nullopt;
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Files over 1 MiB or of odd length are refused before decoding, since UTF-16 units are two
    // bytes.
    if (f.bad() || raw.size() % 2 != 0 || raw.size() > (1u << 20)) return std::nullopt;
    std::u16string u;
    for (size_t i = 0; i + 1 < raw.size(); i += 2)
        u += static_cast<char16_t>(static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8));
    if (!u.empty() && u[0] == 0xFEFF) u.erase(0, 1);
    for (char16_t c : u)
        if (c == 0) return std::nullopt;
    return Utf16ToUtf8(u.data(), u.size());
}

std::optional<IniFile> ReadConfig(const char* path) {
    auto text = ReadConfigFile(path);
    if (!text) return std::nullopt;
    IniFile ini;
    ini.LoadFromText(*text);
    return ini;
}

std::optional<std::vector<uint8_t>> ParseHexDump(const std::string& text, bool verify) {
    const std::string t = TrimWhite(text);
    // At least one data byte plus the checksum byte.
    if (t.size() < 4 || t.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < t.size(); i += 2) {
        auto hex = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        const int hi = hex(t[i]), lo = hex(t[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    // Example: 0102030A gives bytes 01 02 03 and checksum 0A; 1+2+3 = 10 matches.
    const uint8_t sum = bytes.back();
    bytes.pop_back();
    if (verify) {
        unsigned s = 0;
        for (uint8_t b : bytes) s += b;
        if ((s & 0xFF) != sum) return std::nullopt;
    }
    return bytes;
}

std::optional<int> IntKey(const IniFile& ini, const char* section, const char* key) {
    const auto v = ini.Value(section, key);
    if (!v) return std::nullopt;
    return ParseInt(*v);
}

// ------------------------------------------------------------- Resampler

Resampler::Resampler(int inRate, int inChannels, int outRate, int outChannels, int outFormat)
    : inRate_(inRate), outRate_(outRate), outChannels_(outChannels), outFormat_(outFormat) {
    // Bad arguments leave ctx_ null and planes_ empty, so Ok() is false and Convert returns -1.
    if (inRate <= 0 || outRate <= 0 || inChannels < 1 || inChannels > 2 || outChannels < 1 || outChannels > 2) return;
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels);
    if (swr_alloc_set_opts2(&ctx_, &outLayout, static_cast<AVSampleFormat>(outFormat), outRate, &inLayout,
                            AV_SAMPLE_FMT_S16, inRate, 0, nullptr) < 0 ||
        swr_init(ctx_) < 0) {
        swr_free(&ctx_);
        ctx_ = nullptr;
    }
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(outFormat));
    // Planar output needs one buffer per channel; packed output uses one buffer holding all
    // channels.
    planes_.assign(planar ? static_cast<size_t>(outChannels) : 1, nullptr);
    storage_.resize(planes_.size());
}

Resampler::~Resampler() {
    if (ctx_) swr_free(&ctx_);
}

int Resampler::Convert(const int16_t* in, int frames) {
    if (!ctx_) return -1;
    // swr_get_out_samples bounds the output including delayed samples, plus 32 frames of slack;
    // buffers only grow.
    const int want = static_cast<int>(swr_get_out_samples(ctx_, frames)) + 32;
    if (want > capacity_) {
        const bool planar = planes_.size() > 1 || av_sample_fmt_is_planar(static_cast<AVSampleFormat>(outFormat_));
        const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(outFormat_));
        // Example: want 1500 as planar float gives 1500*4 = 6000 bytes per plane; packed 16-bit
        // stereo gives 1500*2*2 in one plane.
        const size_t perPlane = static_cast<size_t>(want) * bytesPerSample * (planar ? 1 : outChannels_);
        for (size_t i = 0; i < planes_.size(); ++i) {
            storage_[i].assign(perPlane, 0);
            planes_[i] = storage_[i].data();
        }
        capacity_ = want;
    }
    const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(in)};
    // Null input makes swr_convert flush its buffered samples.
    return swr_convert(ctx_, planes_.data(), capacity_, in ? src : nullptr, in ? frames : 0);
}

// --------------------------------------------------------- BufferedCoder

void BufferedCoder::Emit(const void* data, size_t size) {
    if (size == 0) return;
    // A fully drained queue is cleared before appending, so consumed bytes are not kept.
    if (pendingPos_ > 0 && pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    pending_.insert(pending_.end(), p, p + size);
}

int BufferedCoder::Drain(uint8_t* out, int outAvail) {
    const size_t n = std::min(pending_.size() - pendingPos_, static_cast<size_t>(std::max(outAvail, 0)));
    if (n > 0) std::memcpy(out, pending_.data() + pendingPos_, n);
    pendingPos_ += n;
    if (pendingPos_ == pending_.size()) {
        pending_.clear();
        pendingPos_ = 0;
    }
    return static_cast<int>(n);
}

int BufferedCoder::Encode(int, void* in, int inAvail, int* inUsed, void* out, int outAvail) {
    if (inUsed) *inUsed = 0;
    auto* o = static_cast<uint8_t*>(out);
    try {
        // Output waiting from before goes first; input waits until it is out.
        if (pendingPos_ < pending_.size()) return Drain(o, outAvail);
        if (failed_) return -1;
        const int frameBytes = inChannels_ * 2;
        // Empty or null input ends the stream: Flush runs once, later calls keep draining, and -1
        // comes only once nothing is left after a failed flush.
        if (inAvail <= 0 || !in) {
            if (!flushed_) {
                flushed_ = true;
                if (!Flush()) failed_ = true;
            }
            const int n = Drain(o, outAvail);
            return (n == 0 && failed_) ? -1 : n;
        }
        // The cap bounds the stack buffer below and the output one call can produce.
        const int take = std::min(inAvail, MaxChunkBytes);
        const auto* bytes = static_cast<const uint8_t*>(in);
        int used = 0;
        // Complete an input frame cut by the previous block.
        if (!partial_.empty()) {
            // Example: stereo frames are 4 bytes; with 1 byte held, 3 are needed, and if the block
            // has only 2, partial_ reaches 3 and waits.
            const int need = std::min(frameBytes - static_cast<int>(partial_.size()), take);
            partial_.insert(partial_.end(), bytes, bytes + need);
            used += need;
            if (static_cast<int>(partial_.size()) == frameBytes) {
                if (!EncodePcm(reinterpret_cast<const int16_t*>(partial_.data()), 1)) failed_ = true;
                partial_.clear();
            }
        }
        const int whole = (take - used) / frameBytes;
        if (whole > 0 && !failed_) {
            // Copy to keep the samples aligned whatever the host's pointer.
            alignas(16) int16_t aligned[MaxChunkBytes / 2];
            std::memcpy(aligned, bytes + used, static_cast<size_t>(whole) * static_cast<size_t>(frameBytes));
            if (!EncodePcm(aligned, whole)) failed_ = true;
            used += whole * frameBytes;
        }
        if (used < take && !failed_) {
            // Trailing bytes short of a frame are kept here but still reported as used.
            partial_.assign(bytes + used, bytes + take);
            used = take;
        }
        if (inUsed) *inUsed = used;
        if (failed_) return -1;
        return Drain(o, outAvail);
    } catch (...) {
        failed_ = true;
        return -1;
    }
}

} // namespace mirel::plug
