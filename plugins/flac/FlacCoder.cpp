/*
 * Encodes 16-bit interleaved input to FLAC with libFLAC at the input's rate and channels, queuing
 * the encoder's bytes through OnWrite. Create passes the coder as client data, so both callbacks
 * reach it. Without a seek callback libFLAC cannot rewrite its header, so OnMetadata packs the
 * final STREAMINFO into 34 bytes. Finish writes them into the closed file.
 */
#include "plugins/flac/FlacCoder.h"

#include "plugins/common/FileFixup.h"

#include <cstring>

namespace mirel::plug {

std::optional<int> ParseFlacConfig(const IniFile& ini) {
    const auto c = IntKey(ini, "audio_flac", "compression");
    // A missing key, a non-integer or a level outside 0..8 refuses the configuration.
    if (!c || *c < 0 || *c > 8) return std::nullopt;
    return *c;
}

FlacCoder* FlacCoder::Create(int inChannels, int inRate, int compression) {
    std::unique_ptr<FlacCoder> c(new FlacCoder(inChannels, inRate));
    c->enc_ = FLAC__stream_encoder_new();
    if (!c->enc_) return nullptr;
    FLAC__stream_encoder_set_channels(c->enc_, static_cast<uint32_t>(inChannels));
    FLAC__stream_encoder_set_bits_per_sample(c->enc_, 16);
    FLAC__stream_encoder_set_sample_rate(c->enc_, static_cast<uint32_t>(inRate));
    FLAC__stream_encoder_set_compression_level(c->enc_, static_cast<uint32_t>(compression));
    FLAC__stream_encoder_set_streamable_subset(c->enc_, true);
    // Seek and tell callbacks are null, so the STREAMINFO in the file is not updated by libFLAC;
    // OnMetadata captures it instead.
    if (FLAC__stream_encoder_init_stream(c->enc_, &FlacCoder::OnWrite, nullptr, nullptr, &FlacCoder::OnMetadata,
                                         c.get()) != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
        return nullptr;
    return c.release();
}

FlacCoder::~FlacCoder() {
    if (enc_) FLAC__stream_encoder_delete(enc_);
}

FLAC__StreamEncoderWriteStatus FlacCoder::OnWrite(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                  uint32_t, uint32_t, void* self) {
    // Every write succeeds; the bytes just wait in the queue for Drain.
    static_cast<FlacCoder*>(self)->Emit(buffer, bytes);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}


void FlacCoder::OnMetadata(const FLAC__StreamEncoder*, const FLAC__StreamMetadata* m, void* self) {
    if (!m || m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    auto* c = static_cast<FlacCoder*>(self);
    const FLAC__StreamMetadata_StreamInfo& si = m->data.stream_info;
    uint8_t* b = c->streamInfo_.data();
    // Block sizes are stored big-endian in 16 bits, frame sizes in 24 bits.
    b[0] = static_cast<uint8_t>(si.min_blocksize >> 8);
    b[1] = static_cast<uint8_t>(si.min_blocksize);
    b[2] = static_cast<uint8_t>(si.max_blocksize >> 8);
    b[3] = static_cast<uint8_t>(si.max_blocksize);
    b[4] = static_cast<uint8_t>(si.min_framesize >> 16);
    b[5] = static_cast<uint8_t>(si.min_framesize >> 8);
    b[6] = static_cast<uint8_t>(si.min_framesize);
    b[7] = static_cast<uint8_t>(si.max_framesize >> 16);
    b[8] = static_cast<uint8_t>(si.max_framesize >> 8);
    b[9] = static_cast<uint8_t>(si.max_framesize);
    // 20 bits rate, 3 bits channels - 1, 5 bits bits - 1, 36 bits total samples
    const uint64_t packed = (static_cast<uint64_t>(si.sample_rate) << 44) |
                            (static_cast<uint64_t>(si.channels - 1) << 41) |
                            (static_cast<uint64_t>(si.bits_per_sample - 1) << 36) |
                            (si.total_samples & 0xFFFFFFFFFull);
    // Written big-endian into bytes 10 to 17.
    for (int i = 0; i < 8; ++i) b[10 + i] = static_cast<uint8_t>(packed >> (56 - 8 * i));
    std::memcpy(b + 18, si.md5sum, 16);
    c->haveStreamInfo_ = true;
}

bool FlacCoder::EncodePcm(const int16_t* pcm, int frames) {
    const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(inChannels_);
    samples_.resize(n);
    // libFLAC takes 32-bit samples, so each 16-bit value is widened into samples_.
    for (size_t i = 0; i < n; ++i) samples_[i] = pcm[i];
    return FLAC__stream_encoder_process_interleaved(enc_, samples_.data(), static_cast<uint32_t>(frames));
}

// finish emits the last frames and reports the final STREAMINFO to OnMetadata.
bool FlacCoder::Flush() { return FLAC__stream_encoder_finish(enc_); }

void FlacCoder::Finish(const char* filename) {
    // "fLaC", then the STREAMINFO block header (type 0) and its 34 bytes.
    uint8_t head[5] = {};
    // Only a file starting with fLaC and a STREAMINFO block header (type 0, last-block bit
    // ignored) is touched; the 34 bytes go at offset 8, after the 4-byte marker and 4-byte block
    // header.
    if (!haveStreamInfo_ || !ReadFileAt(filename, 0, head, 5) || std::memcmp(head, "fLaC", 4) != 0 ||
        (head[4] & 0x7F) != 0)
        return;
    PatchFile(filename, 8, streamInfo_.data(), streamInfo_.size());
}

} // namespace mirel::plug
