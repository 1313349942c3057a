// The stream sender's worker (see EncStream.h): opening the encoder and the
// sink, the main thread's requests, and the send loop.
#include "recorder/streaming/EncStream.h"

#include "encoder/waEncode.h"
#include "recorder/streaming/Escape.h"
#include "settings/TextUtil.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace mirel {

// Milliseconds of buffering for the input and output buffer settings; index 0 means no buffering.
// Indexes are clamped to 0..12.
const std::array<int, 13> StreamBufferTable = {0, 250, 500, 750, 1000, 1250, 1500, 1750, 2000, 2500, 3000, 4000, 5000};
// PCR periods in milliseconds for index 0..8, turned into nanoseconds in the constructor: index 3
// gives 40 ms, which is 40,000,000 ns.
const std::array<int, 9> PcrPeriodTable = {10, 20, 30, 40, 50, 60, 70, 80, 90};

namespace {

// Drops while connecting and while the backlog of a connect is worked off
// belong to the outage, not to a slow sender.
constexpr uint64_t AfterConnectQuietMs = 3000;
// The byte size of the output gathering buffer when output buffering is on.
constexpr int OutBufBytes = 98304;

// With SIGPIPE ignored, a write to a closed socket returns an EPIPE error instead of ending the
// process. The function-static object in the constructor sets this only once.
struct SigPipeIgnored {
    SigPipeIgnored() { std::signal(SIGPIPE, SIG_IGN); }
};

// Copies the fields the title updater needs to reach the server.
TitleUpdater::Settings TitleSettings(const rec::TStreamEncoderParams& p) {
    TitleUpdater::Settings s;
    s.Type = p.StreamType;
    s.Wma = p.EncFmt == efWMA;
    s.Address = p.SrvAddress;
    s.Mount = p.MountPoint;
    s.User = p.UserName;
    s.Password = p.Password;
    s.Utf8 = p.Utf8;
    return s;
}

} // namespace

// ------------------------------------------------------------------ open

TEncStreamThread::TEncStreamThread(const rec::TStreamEncoderParams& p, tOnStreamEncodeMessage osem)
    : P(p), OSEM(std::move(osem)), log_(p.Log),
      titles_(TitleSettings(p), link_, &httpAbort_, [this](const std::string& s) { Log(s); }) {
    static SigPipeIgnored sigpipe;
    (void)sigpipe;
    StreamNo = p.StreamNo;
    OutputFormat = p.EncFmt;
    OutputBitrate = p.Bitrate;
    SrvType = p.StreamType;
    Utf8 = p.Utf8;
    // The mount point parsed as a number, or 0 when it is not one.
    link_.StreamId = ParseInt(p.MountPoint).value_or(0);
    const std::string stationU8 = CutUtf8(p.StationName, 255);
    const std::string genreU8 = CutUtf8(p.Genre, 255);
    const std::string webU8 = CutUtf8(p.WebAddress, 255);
    const int pcrInx = p.PcrPeriodIndex < 0 ? 0 : p.PcrPeriodIndex > 8 ? 8 : p.PcrPeriodIndex;
    // The main thread writes this eventfd to wake the sender thread's poll. EFD_NONBLOCK keeps the
    // drain read in Run from blocking.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

    // Input buffering: a pool of buffers of the table's length. Without
    // buffering every block is handed over as it comes.
    const int inInx = p.InputBufferIndex < 0 ? 0 : p.InputBufferIndex > 12 ? 12 : p.InputBufferIndex;
    // Bytes per second of 16-bit input, with 44100 Hz and 2 channels as defaults: 48000 Hz stereo
    // gives 192,000 bytes per second.
    const int bytesPerSec = (p.InSampleRate > 0 ? p.InSampleRate : 44100) * (p.InChannels > 0 ? p.InChannels : 2) * 2;
    pool_.Setup(StreamBufferTable[static_cast<size_t>(inInx)], bytesPerSec);
    // Output buffering is on only for index 1 or more. OutBufSizeInMSec is then the longest time
    // encoded data waits before it is sent. Indexes above 12 are clamped.
    if (p.OutputBufferIndex >= 1) {
        OutBufSizeInMSec = StreamBufferTable[static_cast<size_t>(p.OutputBufferIndex > 12 ? 12 : p.OutputBufferIndex)];
        OutBufSize = OutBufBytes;
        OutBuf.assign(static_cast<size_t>(OutBufSize), 0);
    }

    // Sink set-up.
    const auto log = [this](const std::string& s) { Log(s); };
    TsSettings ts;
    ts.Rtp = SrvType == stRtp;
    ts.EncFmt = OutputFormat;
    ts.Lang = p.MountPoint;
    ts.PcrPeriodNs = PcrPeriodTable[static_cast<size_t>(pcrInx)] * 1000000;
    ts.Titles = p.TsTitles;
    ts.Utf8 = Utf8;
    if (IsTsType(SrvType)) tsFormatOk_ = IsTsFormat(OutputFormat);
    // UDP and RTP get a transport-stream sink only when the format fits a transport stream, file
    // types get a FileSink, and every other type gets a SourceConnection. Server types also carry
    // the station details, with station and genre in legacy encoding unless UTF-8 is set; the web
    // address is always legacy.
    if (SrvType == stUdp || SrvType == stRtp) {
        if (tsFormatOk_) udp_ = std::make_unique<UdpTsSink>(p.SrvAddress, ts, log);
    } else if (IsFileType(SrvType)) {
        FileSink::Settings f;
        f.Ts = SrvType == stTsFile;
        f.Path = p.SrvAddress;
        f.Hourly = p.Pub;
        f.Stream = ts;
        f.Clock = p.Clock;
        file_ = std::make_unique<FileSink>(std::move(f), log);
    } else {
        SourceConnection::Settings s;
        s.Type = SrvType;
        s.Address = p.SrvAddress;
        s.Mount = p.MountPoint;
        if (IsServerType(SrvType)) {
            SourceInfo& i = s.Source;
            i.EncFmt = OutputFormat;
            i.Bitrate = OutputBitrate;
            i.OutSampleRate = p.OutSampleRate;
            i.OutChannels = p.OutChannels;
            i.Station = Utf8 ? stationU8 : Utf8ToLegacy(stationU8);
            i.Genre = Utf8 ? genreU8 : Utf8ToLegacy(genreU8);
            i.Web = Utf8ToLegacy(webU8);
            i.HostApp = p.HostAppName;
            i.User = p.UserName;
            i.Password = p.Password;
            i.Mount = p.MountPoint;
            i.Pub = p.Pub;
            s.StationU8 = stationU8;
            s.GenreU8 = genreU8;
            s.WebU8 = webU8;
        }
        // The connection reports back through this object's Owner methods: TryEnded, Accepted, Up
        // and OnAir.
        SourceConnection::Owner& owner = *this;
        source_ = std::make_unique<SourceConnection>(std::move(s), link_, abort_, &httpAbort_, owner);
    }

    // The encoder is opened before the thread starts, so Run never sees wae being set.
    OpenEncoder();
    if (IsTsType(SrvType) && !tsFormatOk_) {
        Log("Stream: the transport stream carries only MPEG audio (MP2, MP3) and AAC; format " +
            std::to_string(OutputFormat) + " cannot be sent this way");
        Report(seEncoderOrFile);
    }
    // The sender thread starts only after everything it reads has been set up.
    thread_ = std::thread([this] { Run(); });
    if (IsServerType(SrvType)) titles_.Start();
}

// Every failure here is reported as seEncoderOrFile and leaves encoderOk_ false. Later encoding,
// connecting and file creation depend on that flag.
void TEncStreamThread::OpenEncoder() {
    const int fmt = OutputFormat;
    if (P.PluginPath.empty()) {
        Log("Stream: no encoder plug-in for format " + std::to_string(fmt));
        Report(seEncoderOrFile);
        return;
    }
    int r;
    try {
        wae = std::make_unique<TwaEncode>(P.PluginPath, P.TempDir, static_cast<int16_t>(fmt));
        wae->AddErrorToFile = [this](const std::string& s) { Log(s); };
        wae->EncodeCallBack = [this](const uint8_t* b, int n, intptr_t, intptr_t) { BufferEncoded(b, n); };
        int quality = 0;
        // Only the low 16 bits of the bitrate reach the configuration text.
        if (OutputBitrate >= 501)
            quality = FlacQualityOf(OutputBitrate); // FLAC rows carry a compression code
        std::string cfg = wae->GetConfigText(P.OutSampleRate, static_cast<int16_t>(OutputBitrate & 0xFFFF),
                                             static_cast<int16_t>(P.OutChannels), quality, true);
        if (fmt == efWMA) cfg += "URL=" + HttpBaseOf(P.SrvAddress) + "\r\n";
        TwaEncode_OpenParams op;
        // Channel 3 with stream 2 gives encoder number 302.
        op.EncoderNo = P.Channel * 100 + StreamNo;
        op.InpChannels = P.InChannels;
        op.InpSampRate = P.InSampleRate;
        op.InpBits = 16;
        op.ConfigStr = cfg;
        r = wae->OpenEncoder(&op);
    } catch (...) {
        // An exception from the plug-in is turned into the code -29, so it is logged and reported
        // like any other failed open.
        r = -29;
    }
    encoderOk_ = r == 0;
    if (!encoderOk_) {
        Log("Stream: the encoder could not be opened (" + std::to_string(r) + ")");
        Report(seEncoderOrFile);
    }
}

// Close joins the thread before the eventfd is closed, so the thread never polls a closed
// descriptor.
TEncStreamThread::~TEncStreamThread() {
    Close();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

// Exceptions from the callback are swallowed so that neither the sender thread nor the caller is
// stopped by them.
void TEncStreamThread::Report(int code) {
    if (!OSEM) return;
    try {
        OSEM(code, StreamNo);
    } catch (...) {
    }
}

void TEncStreamThread::Log(const std::string& text) {
    if (!log_) return;
    try {
        log_(text);
    } catch (...) {
    }
}

// The write adds 1 to the eventfd counter. A failed non-blocking write means the counter is
// already nonzero, so the wake is already pending.
void TEncStreamThread::Wake() {
    const uint64_t one = 1;
    const ssize_t w = ::write(wakeFd_, &one, sizeof one);
    (void)w;
}

// ------------------------------------------------------------ operations

int TEncStreamThread::Connect(tOnReadyToUpdateTitle ortut) {
    {
        // Kept under reqLock_ because OnAir reads it on the sender thread.
        std::lock_guard<std::mutex> g(reqLock_);
        ORTUT = std::move(ortut);
    }
    // Requests merge: one waiting or running connect is enough.
    if (!connectInProgress_.load()) connectRequested_ = true;
    Wake();
    return 0;
}

void TEncStreamThread::SetConnectTiming(int handshakeMs, const ReconnectPolicy::Figures& retry) {
    std::lock_guard<std::mutex> g(reqLock_);
    handshakeSetMs_ = handshakeMs > 0 ? handshakeMs : 15000;
    figures_ = retry;
}

// counter counts every call, including empty and refused ones. -101 means the stream is closing.
// -102 means it has been disconnected for more than 10 s after an earlier connect; a nonzero
// ConnectedTC marks that a connect happened.
int TEncStreamThread::Put(const uint8_t* buffer, int size, int* counter) {
    if (counter) ++*counter;
    if (size <= 0 || !buffer) return 0;
    if (Closing.load(std::memory_order_relaxed)) return -101;
    const uint32_t ctc = link_.ConnectedTC.load(std::memory_order_relaxed);
    if (!link_.Connected.load(std::memory_order_relaxed) && ctc != 0 && Since(ctc) > 10000) return -102;
    SendDataTC.store(TickCount(), std::memory_order_relaxed);
    // The thread is woken only when pool_.Put returns true.
    if (pool_.Put(buffer, size)) Wake();
    return 0;
}

// Returns true when a server connection has been busy for more than 3.5 s while the stream is not
// closing.
bool TEncStreamThread::Status(bool* closing, uint32_t* busySince, uint32_t* sinceLastPutMs) {
    const bool c = Closing.load();
    const uint32_t busy = link_.BusyTC.load();
    if (closing) *closing = c;
    if (busySince) *busySince = busy;
    if (sinceLastPutMs) *sinceLastPutMs = Since(SendDataTC.load());
    return IsServerType(SrvType) && !c && busy != 0 && Since(busy) > 3500;
}

int TEncStreamThread::SetTitle(int durationMs, const std::string& title) {
    // Titles are only taken for the types from stShoutcast through stIcecast in the enum's order.
    if (SrvType < stShoutcast || SrvType > stIcecast || Closing.load()) return 0;
    titles_.Offer(MakePendingTitle(title, durationMs, Utf8));
    Wake();
    return 0;
}

int TEncStreamThread::SetNetworkTitle(const std::string& text) {
    if (OutputFormat != efWMA || Closing.load()) return 0;
    {
        std::lock_guard<std::mutex> g(reqLock_);
        // Only the latest network title is kept, until the sender thread takes it.
        networkTitle_ = Utf8ToLegacy(text);
        hasNetworkTitle_ = true;
    }
    Wake();
    return 0;
}

// -1 means no listener count can be given for this stream.
int TEncStreamThread::ListenerCount() {
    if (SrvType == stShoutcast) return titles_.AskListeners();
    if (OutputFormat == efWMA && !Closing.load()) return wmaClients_.load();
    return -1;
}

int TEncStreamThread::Close() {
    // closed_ makes Close idempotent, so the destructor may call it again.
    if (closed_) return 0;
    closed_ = true;
    // Closing makes Put refuse new data, and abort_ ends the poll in Run. httpAbort_ stops the
    // HTTP calls of the connection and the title updater. After these, the join waits for Run's
    // final flush.
    Closing = true;
    abort_.Signal();
    httpAbort_ = true;
    titles_.Stop();
    if (thread_.joinable()) thread_.join();
    return 0;
}

// ---------------------------------------------------------- sender thread

void TEncStreamThread::Run() {
    for (;;) {
        int timeout = 1000;
        // The timeout runs until the gathered output is due: with 500 ms of buffering and 200 ms
        // since the last send, it is 300 ms. WaitMs may shorten it for a due connection try.
        if (OutBufUsed > 0) {
            const uint32_t since = Since(OutLastSendTC);
            timeout = since >= static_cast<uint32_t>(OutBufSizeInMSec) ? 0 : OutBufSizeInMSec - static_cast<int>(since);
        }
        if (source_) timeout = source_->WaitMs(timeout);
        pollfd p[2] = {{wakeFd_, POLLIN, 0}, {abort_.Fd(), POLLIN, 0}};
        const int r = ::poll(p, 2, timeout);
        if (r < 0 && errno != EINTR) break;
        // An abort is checked before the wake is read and ends the loop.
        if (p[1].revents & POLLIN) break;
        if (p[0].revents & POLLIN) {
            // The read resets the eventfd counter so that the next poll blocks again.
            uint64_t v;
            const ssize_t n = ::read(wakeFd_, &v, sizeof v);
            (void)n;
        }
        if (connectRequested_.exchange(false)) ConnectRequest();
        if (source_ && source_->Due()) DoConnect();
        int idx;
        // Connect requests and due tries are checked between blocks, so a connect does not wait
        // for the whole backlog to be encoded.
        while (!abort_.Raised() && pool_.Take(idx)) {
            EncodeOne(idx);
            pool_.Release(idx, true);
            if (connectRequested_.exchange(false)) ConnectRequest();
            if (source_ && source_->Due()) DoConnect();
        }
        if (abort_.Raised()) break;
        TitleInSenderThread();
        if (OutBufUsed > 0 && Since(OutLastSendTC) >= static_cast<uint32_t>(OutBufSizeInMSec)) {
            OutLastSendTC = TickCount();
            SendWaiting();
        }
        if (file_ && file_->SplitDue()) HourSplit();
        LogDrops();
    }

    // Leaving: report, then free the sink and the encoder.
    Report(seClosed);
    if (IsServerType(SrvType)) source_->Close();
    // Only a file sink drains the remaining input at exit; otherwise the encoder is just closed.
    if (file_ && wae && encoderOk_) {
        // A file keeps everything handed over, the encoder's last frames and
        // its header.
        directOut_ = true;
        int idx;
        while (pool_.Take(idx)) {
            // Gathered bytes are written before the encoder writes directly (directOut_), so the
            // file keeps its order.
            if (OutBufUsed > 0) SendWaiting();
            EncodeOne(idx);
            pool_.Release(idx, false);
        }
        if (OutBufUsed > 0) SendWaiting();
        file_->CloseEncoder(*wae);
        directOut_ = false;
    } else if (wae) {
        wae->CloseEncoder(std::string(), nullptr, false);
    }
    CloseSinks();
    // The encoder is freed only after the sinks are finished.
    wae.reset();
}

void TEncStreamThread::CloseSinks() {
    if (udp_) udp_->Close();
    if (file_) file_->Finish();
}

void TEncStreamThread::LogDrops() {
    // Drops are logged once per run: when they start and when they end.
    // Drops while a server connection is being made, and while its backlog
    // is worked off, belong to the outage (logged as such) and pass silently.
    // Off air (between tries of an outage) nothing reaches a listener
    // anyway: what is dropped then is the outage's too, however long the
    // backlog of a failed try takes to work off.
    const uint64_t d = pool_.Drops();
    const bool server = IsServerType(SrvType);
    // source_ exists for every server type, so it can be dereferenced here.
    if (server && (!link_.Connected.load() || NowMs() - source_->ConnectedAtMs() < AfterConnectQuietMs)) {
        dropsLogged_ = d;
        inDropRun_ = false;
    } else if (d != dropsLogged_) {
        if (!inDropRun_) Log("Stream: the sender is behind; whole input buffers are being dropped");
        inDropRun_ = true;
        dropsLogged_ = d;
    } else if (inDropRun_) {
        inDropRun_ = false;
        Log("Stream: the sender has caught up; input buffers dropped so far: " + std::to_string(d));
    }
}

// An encoding failure is logged only when its code changes: repeated -5 results log once, and a
// success resets the code so that the next failure logs again.
void TEncStreamThread::EncodeOne(int index) {
    const int size = pool_.Size(index);
    if (wae && encoderOk_ && size > 0) {
        const int r = wae->EncodeBuffer(pool_.Data(index), size);
        if (r < 0 && encodeFailure_ != r) Log("Stream: encoding failed (" + std::to_string(r) + ")");
        encodeFailure_ = r < 0 ? r : 0;
        if (OutputFormat == efWMA) wmaClients_ = wae->GetClientCount();
    }
    // The hourly split is checked after each block, so a backlog does not delay it.
    if (file_ && file_->SplitDue()) HourSplit();
}

// Runs inside EncodeBuffer on the sender thread as the encoder's callback. Encoded data is dropped
// while no sink is connected.
void TEncStreamThread::BufferEncoded(const uint8_t* data, int size) {
    // A closing server connection takes no more; a file keeps everything
    // handed over, also what a block coded during the close gives out.
    if (Closing.load() && !directOut_ && !IsFileType(SrvType)) return;
    if (size <= 0 || !link_.Connected.load()) return;
    if (OutBufSize <= 0 || directOut_) {
        SendEncoded(data, size);
        return;
    }
    const int maxWait = link_.MaxPayload.load(std::memory_order_relaxed);
    // The gathering limit is MaxPayload when that is positive and smaller than the buffer. With
    // 1000 bytes waiting, 3000 new bytes and a limit of 1316: the 1000 bytes go out, then two
    // chunks of 1316, and the remaining 368 bytes wait.
    const int limit = maxWait > 0 && maxWait < OutBufSize ? maxWait : OutBufSize;
    if (OutBufUsed + size > limit) {
        SendWaiting();
        while (size > limit) {
            std::memcpy(OutBuf.data(), data, static_cast<size_t>(limit));
            OutBufUsed = limit;
            SendWaiting();
            data += limit;
            size -= limit;
        }
    }
    std::memcpy(OutBuf.data() + OutBufUsed, data, static_cast<size_t>(size));
    OutBufUsed += size;
    // The first data (OutLastSendTC 0) goes out at once and starts the clock; after that, data
    // goes out once per buffering period.
    if (Since(OutLastSendTC) >= static_cast<uint32_t>(OutBufSizeInMSec) || OutLastSendTC == 0) {
        OutLastSendTC = TickCount();
        SendWaiting();
    }
}

void TEncStreamThread::SendWaiting() {
    const int n = OutBufUsed;
    OutBufUsed = 0;
    if (n > 0) SendEncoded(OutBuf.data(), n);
}

// The sinks are tried in order: server connection, then UDP/RTP, then file.
void TEncStreamThread::SendEncoded(const uint8_t* data, int size) {
    if (IsServerType(SrvType)) {
        source_->Send(data, size);
    } else if (udp_) {
        udp_->Put(data, size);
    } else if (file_) {
        file_->Write(data, size);
    }
}

// SourceConnection::Owner: a try ended; drops during it are the outage's.
void TEncStreamThread::TryEnded() {
    // Resetting the drop count here keeps drops made during the failed try from being logged as a
    // sender that is behind.
    dropsLogged_ = pool_.Drops();
    inDropRun_ = false;
}

void TEncStreamThread::Accepted() {
    // Ogg and FLAC streams must begin with their headers: a fresh coder.
    if ((OutputFormat == efOGG || OutputFormat == efFLAC) && wae && encoderOk_) {
        wae->RestartEncoder(std::string(), nullptr, false);
    }
    // Output gathered before the connection was accepted is discarded rather than sent.
    OutBufUsed = 0;
}

void TEncStreamThread::Up() {
    // The audio gathered so far goes out with the next block, not after the
    // input buffer has filled (up to a second after the connect).
    pool_.HandOverPartial();
}

// The callback is copied under the lock and called outside it, so a callback that calls Connect
// cannot deadlock on reqLock_.
void TEncStreamThread::OnAir() {
    titles_.SetOnAir();
    tOnReadyToUpdateTitle f;
    {
        std::lock_guard<std::mutex> g(reqLock_);
        f = ORTUT;
    }
    if (!f) return;
    try {
        f(StreamNo);
    } catch (...) {
    }
}

// ------------------------------------------------------------- connecting

void TEncStreamThread::ConnectRequest() {
    // Sinks that are not servers connect at once. Server types only get a request here, and
    // DoConnect runs later when the connection says it is Due.
    if (!IsServerType(SrvType)) {
        DoConnect();
        return;
    }
    int handshakeMs;
    ReconnectPolicy::Figures figures;
    {
        std::lock_guard<std::mutex> g(reqLock_);
        figures = figures_;
        handshakeMs = handshakeSetMs_;
    }
    source_->Request(handshakeMs, figures);
}

void TEncStreamThread::DoConnect() {
    // While this flag is set, Connect does not queue another request.
    connectInProgress_ = true;
    if (SrvType == stUdp || SrvType == stRtp) {
        ConnectUdp();
    } else if (file_) {
        OpenFileSink();
    } else {
        source_->Connect();
    }
    connectInProgress_ = false;
}

void TEncStreamThread::ConnectUdp() {
    // A wrong format or a failed encoder was already reported at open, so nothing is reported
    // again here.
    if (!tsFormatOk_ || !encoderOk_) return;
    if (!udp_->Open()) {
        Report(seConnectFailed);
        return;
    }
    // Setting ConnectedTC starts Put's 10-second refusal check for any later disconnect.
    link_.Connected = true;
    link_.ConnectedTC = TickCount();
    Report(seConnected);
}

void TEncStreamThread::OpenFileSink() {
    // Pending output and the previous file are finished first, so every connect starts a new file.
    if (OutBufUsed > 0) SendWaiting();
    file_->Finish();
    if (SrvType == stTsFile && !tsFormatOk_) return;
    if (!file_->Create() || !encoderOk_) {
        Report(seEncoderOrFile);
        return;
    }
    file_->StartStream();
    link_.Connected = true;
    link_.ConnectedTC = TickCount();
    Report(seConnected);
}

void TEncStreamThread::HourSplit() {
    // The order matters. Gathered bytes go into the old file, the encoder's last frames reach it
    // directly through directOut_, and only then is the file closed and the next one started.
    file_->BeginSplit();
    if (OutBufUsed > 0) SendWaiting();
    const bool wasDirect = directOut_;
    directOut_ = true; // the coder's last frames go straight into the old file
    const int r = file_->RestartEncoder(*wae);
    directOut_ = wasDirect;
    file_->CloseFile();
    file_->EndSplit();
    encoderOk_ = r == 0;
    if (r != 0)
        Log("Stream: the encoder could not be restarted for the next file (" + std::to_string(r) + ")");
    if (encoderOk_ && file_->Next()) file_->StartStream();
    // With no file open, the stream counts as disconnected, and Put starts refusing data 10 s
    // later.
    if (!file_->IsOpen()) {
        link_.Connected = false;
        Report(seEncoderOrFile);
    }
}

// ------------------------------------------------------------------ titles

void TEncStreamThread::TitleInSenderThread() {
    std::string net;
    bool hasNet = false;
    {
        std::lock_guard<std::mutex> g(reqLock_);
        // The network title is taken and cleared under the lock, so each one is applied once.
        if (hasNetworkTitle_) {
            net = networkTitle_;
            hasNet = true;
            hasNetworkTitle_ = false;
        }
    }
    // Titles that go out with the stream itself: in the transport stream,
    // in the WMA coder, or on a SHOUTcast 2 connection.
    const bool wma = OutputFormat == efWMA;
    const PendingTitle t = titles_.TakeIf([&] {
        // Titles are only taken here when this thread delivers them: in the transport stream, in
        // the WMA coder (even unconnected), or on a version 2 SHOUTcast connection. All others
        // stay with the title updater.
        const bool mine = IsTsType(SrvType) || wma || (SrvType == stShoutcast && link_.Version.load() == 2);
        return mine && (link_.Connected.load() || wma);
    });
    if (hasNet && wae && encoderOk_) wae->SetNetworkTag("Title", net.c_str());
    if (!t.Has) return;
    if (IsTsType(SrvType)) {
        if (udp_) udp_->UpdateTitle(t.U8, t.DurationMs);
        if (file_) file_->UpdateTitle(t.U8, t.DurationMs);
    } else if (wma) {
        // WMA captions are skipped once the stream is closing.
        if (wae && encoderOk_ && !Closing.load()) wae->SetNetworkTag("Caption", Utf8ToLegacy(t.U8).c_str());
    } else if (SrvType == stShoutcast) {
        source_->SendTitle(t.U8);
    }
}

} // namespace mirel
