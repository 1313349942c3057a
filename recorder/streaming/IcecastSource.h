// The Icecast source protocol: one request block ("SOURCE /mount ICE/1.0"),
// the server's HTTP answer, then the encoded stream as it is.
//
// Threads: the sender thread only.
#pragma once

#include "recorder/streaming/SourceProtocol.h"

#include <string>

namespace mirel {

class IcecastSource final : public SourceProtocol {
public:
    // request: the whole request block (IcecastRequest).
    IcecastSource(TcpConn& tcp, const AbortSignal& abort, std::string request);
    int Handshake(int handshakeMs) override;
    NetResult SendData(const uint8_t* data, int size) override;

private:
    TcpConn& tcp_;
    const AbortSignal& abort_;
    std::string request_;
};

} // namespace mirel
