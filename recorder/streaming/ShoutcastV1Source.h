// The SHOUTcast 1 source protocol: the password line on the port after the
// server's, "OK" back, then the icy-* header block before the first data,
// then the encoded stream as it is. A refusal is told from a stream in use
// by the server's status page.
//
// Threads: the sender thread only.
#pragma once

#include "recorder/streaming/SourceProtocol.h"
#include "recorder/streaming/StreamCommon.h"

#include <string>

namespace mirel {

class ShoutcastV1Source final : public SourceProtocol {
public:
    struct Info {
        std::string Password;
        std::string Headers; // the icy-* block (ShoutcastV1Headers)
        std::string Address; // the server address as typed (for the status page)
    };
    // httpAbort ends a status page fetch at once (the close).
    ShoutcastV1Source(TcpConn& tcp, const AbortSignal& abort, const LinkState& state,
                      const std::atomic<bool>* httpAbort, Info info);
    int Port(int addressPort) const override { return addressPort + 1; }
    int Handshake(int handshakeMs) override;
    bool OnAirBeforeData() const override { return true; }
    NetResult SendPreamble() override;
    NetResult SendData(const uint8_t* data, int size) override;

private:
    TcpConn& tcp_;
    const AbortSignal& abort_;
    const LinkState& state_;
    const std::atomic<bool>* httpAbort_;
    Info info_;
};

} // namespace mirel
