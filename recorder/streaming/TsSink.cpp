// Transport stream sinks (see TsSink.h).
#include "recorder/streaming/TsSink.h"

#include "recorder/streaming/ServerProtocol.h"
#include "settings/TextUtil.h"

#include <string_view>
#include <utility>

namespace mirel {

namespace {

std::string StripScheme(const std::string& s) {
    for (const char* p : {"udp://", "rtp://"}) {
        if (s.size() >= 6 && IEquals(std::string_view(s).substr(0, 6), p)) return s.substr(6);
    }
    return s;
}

} // namespace

std::unique_ptr<tMpegTransportStream> MakeTransportStream(const TsSettings& s, void* owner,
                                                          const StreamLogFn& log) {
    auto ts = std::make_unique<tMpegTransportStream>();
    ts->Initialize(s.Rtp, true, static_cast<int16_t>(s.EncFmt), owner, s.Lang, s.PcrPeriodNs, s.Titles,
                   s.Utf8);
    // The log function is copied into the handler, so it stays valid after the caller's reference
    // is gone.
    ts->OnError = [log](const std::string& e) {
        if (log) log("Stream: " + e);
    };
    return ts;
}

UdpTsSink::UdpTsSink(const std::string& address, const TsSettings& s, StreamLogFn log)
    : log_(std::move(log)) {
    const ServerAddress a = ParseServerAddress(StripScheme(address));
    host_ = a.Host;
    port_ = a.Port;
    ts_ = MakeTransportStream(s, this, log_);
}

bool UdpTsSink::Open() {
    if (udp_.IsOpen()) return true;
    const NetResult r = udp_.Open(host_, port_);
    if (r != NetResult::Ok) {
        if (log_) log_(std::string("Stream: cannot send to the UDP address (") + NetResultText(r) + ")");
        return false;
    }
    // Packets go to the socket from here on, once it is open.
    ts_->OnReceivePackage = [this](const uint8_t* d, int n, void*) { udp_.Send(d, static_cast<size_t>(n)); };
    return true;
}

void UdpTsSink::Close() {
    // Finalize runs while the socket is still open, so what it emits can still go out through
    // OnReceivePackage; with ts_ reset, Put and UpdateTitle do nothing afterwards.
    if (ts_) ts_->Finalize();
    ts_.reset();
    udp_.Close();
}

} // namespace mirel
