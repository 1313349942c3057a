#include "recorder/streaming/StreamFactory.h"

#include "recorder/streaming/EncStream.h"
#include "settings/rGlobals.h"

#include <utility>

namespace mirel::rec {

namespace {

class StreamSender final : public IStreamSender {
public:
    explicit StreamSender(TEncStreamThread* h) : h_(h) {}
    ~StreamSender() override { Close(); }

    int Connect(std::function<void()> ready) override {
        return StreamEncoderConnect(h_, [ready = std::move(ready)](int) {
            if (ready) ready();
        });
    }
    // The delivery thread: straight to the stream (no list look-up, no lock).
    int Put(const uint8_t* pcm, int bytes, int* counter) override { return h_ ? h_->Put(pcm, bytes, counter) : -103; }
    StreamStatusInfo Status() override {
        StreamStatusInfo i;
        i.NeedsReconnect = StreamEncoderStatus(h_, &i.Closing, &i.SrvBusyTC, &i.UnsentPeriodMs);
        return i;
    }
    int SetTitle(int durationMs, const std::string& title) override {
        return StreamEncoderSetTitle(h_, durationMs, title);
    }
    int SetNetworkTitle(const std::string& text) override { return StreamEncoderSetNetworkTitle(h_, text); }
    int ListenerCount() override { return StreamEncoderListenerCount(h_); }
    int Close() override {
        if (!h_) return -1;
        const int r = StreamEncoderClose(h_);
        h_ = nullptr;
        return r;
    }

private:
    TEncStreamThread* h_;
};

} // namespace

StreamSenderFactory MakeStreamSenderFactory() {
    return [](const TStreamEncoderParams& p, StreamStatusFn status) -> std::unique_ptr<IStreamSender> {
        TEncStreamThread* h = StreamEncoderOpen(
            p, [status = std::move(status)](int id, int no) { if (status) status(id, no); },
            [](const std::string& line) { WriteErrorLog(line); });
        if (!h) return nullptr;
        return std::make_unique<StreamSender>(h);
    };
}

} // namespace mirel::rec
