// TNetChannel: the network channel (3). A start opens a stream sender (the
// engine's factory) and connects it in the sender's own thread; the delivery
// thread puts every block into it; the tick asks for the listener count and
// reconnects a lost server; titles go to the stream.
//
// Threads: main thread, except doEncode (delivery thread: Put while the
// sender is live) and StreamStatus / OnReadyToUpdateTitle (the sender's
// thread, or the caller's), which only post requests and set atomics.
#pragma once

#include "engine/FrDisp.h"
#include "engine/StreamSender.h"

namespace mirel::rec {

class TNetChannel final : public TF_FrDisp {
public:
    using TF_FrDisp::TF_FrDisp;
    ~TNetChannel() override;

    void SB_StartClick() override;
    void doEncode(const uint8_t* Buffer, int Length, uint64_t blockStart) override; // delivery thread
    void PollWriteState() override;
    void RefreshListenerCount() override;
    int SendIdTagInfo(const std::string& Title) override;

    void StartNetStream();
    void StopNetStream();
    void ConnectStream();
    void StreamStatus(int MsgId, int StreamNo); // sender's thread
    void OnReadyToUpdateTitle();                // sender's thread

protected:
    void OnRequest(int X) override;
    void InitializeKind() override;
    void FinalizeKind() override;
    void ShowPlace(const std::string& name) override;
    void StopWork() override { StopNetStream(); }
    void StartWork(int row, bool manual) override;
    void TickWork() override;

private:
    // The sender: the delivery thread puts while inPut_.
    std::unique_ptr<IStreamSender> sender_;
    std::atomic<IStreamSender*> liveSender_{nullptr};
    std::atomic<bool> inPut_{false};
    std::atomic<int> sendFailure_{0}; // delivery -> main: first failed put of a run
    int reconnectWait_ = 0;           // ticks until a lost server is asked for again
};

} // namespace mirel::rec
