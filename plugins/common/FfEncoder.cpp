/*
 * Puts a FIFO in front of an FFmpeg audio encoder so callers can push planar float audio in any
 * frame count. Open must succeed first. Push fills the FIFO, and SendFrames cuts it into
 * codec-sized frames with running timestamps. After each frame, Receive passes every ready packet
 * to the sink. Finish pads and sends the remainder, then signals end of stream and drains the
 * codec.
 */
#include "plugins/common/FfEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

namespace mirel::plug {

// After a failed Open any of these may be null, so only allocated ones are freed.
FfEncoder::~FfEncoder() {
    if (pkt_) av_packet_free(&pkt_);
    if (frame_) av_frame_free(&frame_);
    if (fifo_) av_audio_fifo_free(fifo_);
    if (ctx_) avcodec_free_context(&ctx_);
}

bool FfEncoder::Open(const char* codecName, int sampleRate, int channels, int64_t bitRate) {
    // The encoders' statistics at close ("Qavg: ...") would land on the
    // recorder's stderr; only warnings and errors are of interest there.
    if (av_log_get_level() > AV_LOG_WARNING) av_log_set_level(AV_LOG_WARNING);
    const AVCodec* codec = avcodec_find_encoder_by_name(codecName);
    if (!codec) return false;
    ctx_ = avcodec_alloc_context3(codec);
    if (!ctx_) return false;
    ctx_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx_->sample_rate = sampleRate;
    av_channel_layout_default(&ctx_->ch_layout, channels);
    ctx_->bit_rate = bitRate;
    ctx_->time_base = AVRational{1, sampleRate};
    if (avcodec_open2(ctx_, codec, nullptr) < 0) return false;
    // Codecs that accept any frame size report 0; 1024 is used then. The FIFO starts at four
    // frames and grows on write.
    const int frameSize = ctx_->frame_size > 0 ? ctx_->frame_size : 1024;
    fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, channels, frameSize * 4);
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (!fifo_ || !frame_ || !pkt_) return false;
    frame_->nb_samples = frameSize;
    frame_->format = AV_SAMPLE_FMT_FLTP;
    frame_->sample_rate = sampleRate;
    if (av_channel_layout_copy(&frame_->ch_layout, &ctx_->ch_layout) < 0) return false;
    return av_frame_get_buffer(frame_, 0) >= 0;
}

bool FfEncoder::Receive(const PacketSink& sink) {
    for (;;) {
        const int r = avcodec_receive_packet(ctx_, pkt_);
        // EAGAIN means the codec wants more input and EOF that it is drained; both end the loop
        // successfully.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        const bool ok = sink(pkt_);
        // Unreferenced even when the sink fails, so pkt_ can be reused.
        av_packet_unref(pkt_);
        if (!ok) return false;
    }
}

bool FfEncoder::SendFrames(bool all, const PacketSink& sink) {
    const int frameSize = frame_->nb_samples;
    // Without all, less than a frame stays in the FIFO for the next push; with all, the remainder
    // goes out too.
    while (av_audio_fifo_size(fifo_) >= frameSize || (all && av_audio_fifo_size(fifo_) > 0)) {
        if (av_frame_make_writable(frame_) < 0) return false;
        const int n = std::min(frameSize, av_audio_fifo_size(fifo_));
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), n) != n) return false;
        // A short last frame is completed with silence (the codec wants whole frames).
        if (n < frameSize)
            av_samples_set_silence(frame_->data, n, frameSize - n, ctx_->ch_layout.nb_channels, AV_SAMPLE_FMT_FLTP);
        frame_->pts = pts_;
        // pts counts samples in the 1/sampleRate time base; a padded frame still advances it by
        // the whole frame size, e.g. 1024.
        pts_ += frameSize;
        if (avcodec_send_frame(ctx_, frame_) < 0 || !Receive(sink)) return false;
    }
    return true;
}

bool FfEncoder::Push(const uint8_t* const* planes, int frames, const PacketSink& sink) {
    if (frames > 0 &&
        av_audio_fifo_write(fifo_, reinterpret_cast<void**>(const_cast<uint8_t**>(planes)), frames) != frames)
        return false;
    return SendFrames(false, sink);
}

bool FfEncoder::Finish(const PacketSink& sink) {
    if (!SendFrames(true, sink)) return false;
    // A null frame puts the codec into draining, so Receive collects its buffered packets.
    if (avcodec_send_frame(ctx_, nullptr) < 0) return false;
    return Receive(sink);
}

} // namespace mirel::plug
