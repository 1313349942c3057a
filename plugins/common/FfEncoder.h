// An FFmpeg audio encoder fed with planar float frames of any length: it
// cuts them into the codec's frame size and hands out the packets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

struct AVCodecContext;
struct AVAudioFifo;
struct AVFrame;
struct AVPacket;

namespace mirel::plug {

class FfEncoder {
public:
    using PacketSink = std::function<bool(const AVPacket* pkt)>;
    ~FfEncoder();
    // codec: FFmpeg encoder name ("aac", "wmav2"). False when it cannot open.
    bool Open(const char* codec, int sampleRate, int channels, int64_t bitRate);
    bool Push(const uint8_t* const* planes, int frames, const PacketSink& sink);
    // Sends the rest (a short last frame) and drains the codec.
    bool Finish(const PacketSink& sink);
    AVCodecContext* Context() const { return ctx_; }

private:
    bool SendFrames(bool all, const PacketSink& sink);
    bool Receive(const PacketSink& sink);

    AVCodecContext* ctx_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int64_t pts_ = 0;
};

} // namespace mirel::plug
