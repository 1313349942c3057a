// The recorder's stream sender factory: the network channel's IStreamSender
// over TEncStreamThread. The request gets what the sender may not read from
// the program's globals: the encoder plug-in's path and where log lines go.
// It also gives its counters (StreamCounters.h).
#include "recorder/streaming/StreamFactory.h"

#include "recorder/streaming/EncStream.h"
#include "recorder/streaming/StreamCounters.h"

#include <utility>

namespace mirel::rec {

namespace {

class StreamSender final : public IStreamSender, public IStreamCounters {
public:
    explicit StreamSender(std::unique_ptr<TEncStreamThread> s) : s_(std::move(s)) {}
    ~StreamSender() override { Close(); }

    int Connect(std::function<void()> ready) override {
        if (!s_) return -1;
        return s_->Connect([ready = std::move(ready)](int) {
            if (ready) ready();
        });
    }
    // The delivery thread: straight to the stream (no look-up, no lock).
    int Put(const uint8_t* pcm, int bytes, int* counter) override {
        return s_ ? s_->Put(pcm, bytes, counter) : -103;
    }
    StreamStatusInfo Status() override {
        StreamStatusInfo i; // a closed sender: not closing, 1111 for both times
        if (s_) i.NeedsReconnect = s_->Status(&i.Closing, &i.SrvBusyTC, &i.UnsentPeriodMs);
        return i;
    }
    int SetTitle(int durationMs, const std::string& title) override {
        return s_ ? s_->SetTitle(durationMs, title) : -1;
    }
    int SetNetworkTitle(const std::string& text) override { return s_ ? s_->SetNetworkTitle(text) : -1; }
    int ListenerCount() override { return s_ ? s_->ListenerCount() : -1; }
    bool ReadCounters(StreamCounters& out) const override {
        if (!s_) return false;
        out.Connected = s_->Connected();
        const int tries = s_->ConnectTries();
        out.Reconnects = tries > 1 ? static_cast<uint64_t>(tries - 1) : 0;
        out.Dropped = s_->DroppedBuffers();
        return true;
    }
    int Close() override {
        if (!s_) return -1;
        const int r = s_->Close();
        s_.reset();
        return r;
    }

private:
    std::unique_ptr<TEncStreamThread> s_;
};

} // namespace

StreamSenderFactory MakeStreamSenderFactory() {
    return [](const TStreamEncoderParams& params, StreamStatusFn status) -> std::unique_ptr<IStreamSender> {
        auto s = std::make_unique<TEncStreamThread>(params, [status = std::move(status)](int id, int no) {
            if (status) status(id, no);
        });
        return std::make_unique<StreamSender>(std::move(s));
    };
}

} // namespace mirel::rec
