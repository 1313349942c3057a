// The Icecast source protocol (see IcecastSource.h).
#include "recorder/streaming/IcecastSource.h"

#include "recorder/streaming/ServerProtocol.h"
#include "recorder/streaming/StreamCommon.h"

#include <utility>

namespace mirel {

IcecastSource::IcecastSource(TcpConn& tcp, const AbortSignal& abort, std::string request)
    : tcp_(tcp), abort_(abort), request_(std::move(request)) {}

// The whole request block goes out before any reply is read. An abort during the read counts as a
// failed send rather than as silence. Only an empty reply that timed out is seNoAnswer, and any
// other reply is judged by IcecastReplyCode.
int IcecastSource::Handshake(int handshakeMs) {
    if (tcp_.SendAll(request_.data(), request_.size(), handshakeMs) != NetResult::Ok) return seSendFailed;
    NetResult last;
    const std::string reply = ReadHeaderReply(tcp_, 2000, handshakeMs, &last);
    if (abort_.Raised()) return seSendFailed;
    if (reply.empty() && last == NetResult::Timeout) return seNoAnswer;
    return IcecastReplyCode(reply);
}

NetResult IcecastSource::SendData(const uint8_t* data, int size) {
    // Each wait for socket room lasts at most ReadTimeoutMs.
    return tcp_.SendAll(data, static_cast<size_t>(size), ReadTimeoutMs);
}

} // namespace mirel
