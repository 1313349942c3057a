// EncStream: the network channel's stream sender. Each open stream is one
// worker thread (TEncStreamThread) that owns an encoder host and one sink:
// a SHOUTcast (1 or 2) or Icecast source connection (SourceConnection), a
// transport stream over UDP or RTP (UdpTsSink), or a local file, the encoded
// stream or a transport stream (FileSink). The sender thread only moves
// buffers: from the input pool through the encoder to the sink.
//
// Threads:
// - Put: the audio delivery thread only. It copies the PCM into a pool of
//   buffers and never waits, locks or allocates; when the pool is full a
//   whole buffer is dropped and counted.
// - Connect, SetTitle, SetNetworkTitle, Status, ListenerCount, Close,
//   SetConnectTiming: the main thread. None of them waits for the network.
// - The sender thread encodes, connects and sends; a second small thread
//   (TitleUpdater) runs the HTTP requests (title updates, status page) in order.
// - The status callback runs on the sender thread (and on the caller's for
//   -60 at open); the title-ready callback on the sender thread.
// - The read-outs (DroppedBuffers ... ConnectTries): any thread.
#pragma once

#include "engine/StreamSender.h"
#include "recorder/streaming/FileSink.h"
#include "recorder/streaming/InputPool.h"
#include "recorder/streaming/Net.h"
#include "recorder/streaming/ServerProtocol.h"
#include "recorder/streaming/SourceConnection.h"
#include "recorder/streaming/StreamCommon.h"
#include "recorder/streaming/TitleUpdater.h"
#include "recorder/streaming/TsSink.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel {

class TwaEncode;

// Input buffering in ms (index 0..12) and the PCR period in ms (index 0..8).
extern const std::array<int, 13> StreamBufferTable;
extern const std::array<int, 9> PcrPeriodTable;

class TEncStreamThread final : private SourceConnection::Owner {
public:
    // Opens the encoder (p.PluginPath) and starts the threads; log lines go
    // to p.Log. A failure is reported (-60) and logged; the object is usable.
    TEncStreamThread(const rec::TStreamEncoderParams& p, tOnStreamEncodeMessage osem);
    ~TEncStreamThread(); // closes when still open
    TEncStreamThread(const TEncStreamThread&) = delete;
    TEncStreamThread& operator=(const TEncStreamThread&) = delete;

    int Connect(tOnReadyToUpdateTitle ortut);
    int Put(const uint8_t* buffer, int size, int* counter);
    // True when the source connection needs a reconnect (server types only).
    bool Status(bool* closing, uint32_t* busySince, uint32_t* sinceLastPutMs);
    int SetTitle(int durationMs, const std::string& title);
    int SetNetworkTitle(const std::string& text);
    // The latest known count (asks for a fresh one in the background); -1 none.
    int ListenerCount();
    // Stops the threads (a blocked connect or send ends at once), reports
    // -50, closes the encoder and the sink. Waits for the threads. A second
    // call does nothing.
    int Close();

    // The source connection's time-outs and retry schedule (server types).
    // Set before the first Connect; the defaults are the program's.
    // handshakeMs: how long the server's whole answer to a request may take.
    void SetConnectTiming(int handshakeMs, const ReconnectPolicy::Figures& retry);

    // Read-outs for the log, tests and benchmarks.
    uint64_t DroppedBuffers() const { return pool_.Drops(); }
    // Input buffers handed over and not yet encoded.
    int QueuedBuffers() const { return pool_.Queued(); }
    bool Connected() const { return link_.Connected.load(); }
    int Version() const { return link_.Version.load(); }
    int MaxPayload() const { return link_.MaxPayload.load(); }
    std::string CurrentFileName() const { return file_ ? file_->CurrentName() : std::string(); }
    int StreamType() const { return SrvType; }
    // Tries to connect to the server so far (hand-shakes begun or failed).
    int ConnectTries() const { return source_ ? source_->Tries() : 0; }

private:
    // SourceConnection::Owner (sender thread).
    void Report(int code) override;
    void Log(const std::string& text) override;
    void TryEnded() override;
    void Accepted() override;
    void Up() override;
    void UpReported() override { titles_.Wake(); }
    void OnAir() override;

    void Wake();
    void Run();
    void OpenEncoder();
    void EncodeOne(int index);
    void BufferEncoded(const uint8_t* data, int size);
    void SendWaiting();
    void SendEncoded(const uint8_t* data, int size);
    void ConnectRequest();
    void DoConnect();
    void ConnectUdp();
    void OpenFileSink();
    void HourSplit();
    void TitleInSenderThread();
    void LogDrops();
    void CloseSinks();

    // Open parameters.
    rec::TStreamEncoderParams P;
    tOnStreamEncodeMessage OSEM;
    StreamLogFn log_;
    int StreamNo = 1, OutputFormat = 0, OutputBitrate = 0, SrvType = stNone;
    bool Utf8 = false, tsFormatOk_ = true;

    // Shared with the connection and the HTTP worker.
    LinkState link_;
    AbortSignal abort_;
    std::atomic<bool> httpAbort_{false};
    int wakeFd_ = -1;

    // Input.
    InputPool pool_;
    std::atomic<uint32_t> SendDataTC{0}; // last Put
    std::atomic<bool> Closing{false};
    bool closed_ = false;
    uint64_t dropsLogged_ = 0;
    bool inDropRun_ = false;
    int encodeFailure_ = 0;

    // Output buffering.
    int OutBufSize = 0, OutBufSizeInMSec = 0, OutBufUsed = 0;
    std::vector<uint8_t> OutBuf;
    uint32_t OutLastSendTC = 0;
    bool directOut_ = false; // during a file split and the close: straight to the file

    // Encoder and sink (one of the three).
    std::unique_ptr<TwaEncode> wae;
    bool encoderOk_ = false;
    std::unique_ptr<SourceConnection> source_;
    std::unique_ptr<UdpTsSink> udp_;
    std::unique_ptr<FileSink> file_;
    TitleUpdater titles_;

    // Requests from the main thread.
    std::atomic<bool> connectRequested_{false}, connectInProgress_{false};
    std::mutex reqLock_;
    tOnReadyToUpdateTitle ORTUT;
    std::string networkTitle_;
    bool hasNetworkTitle_ = false;
    std::atomic<int> wmaClients_{-1};
    ReconnectPolicy::Figures figures_; // set before the first connect (reqLock_)
    int handshakeSetMs_ = 15000;

    std::thread thread_;
};

} // namespace mirel
