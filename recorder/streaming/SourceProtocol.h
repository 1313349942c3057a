// One streaming server protocol over the source connection: what the
// hand-shake says, what goes before the first data, how data is framed.
// SourceConnection drives the connection and picks the protocol; each
// protocol is one small class (IcecastSource, ShoutcastV1Source,
// UltravoxSource).
//
// Threads: everything here runs on the sender thread, except QueryStatusPage,
// which the HTTP worker calls too.
#pragma once

#include "recorder/streaming/HttpGet.h"
#include "recorder/streaming/Net.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mirel {

class SourceProtocol {
public:
    virtual ~SourceProtocol() = default;
    // The port to connect to, from the one in the server address.
    virtual int Port(int addressPort) const { return addressPort; }
    // After the TCP connect: seConnected (0) when the server took the
    // source, else a failure code (seRefused, seInUse, seSendFailed,
    // seNoAnswer, or another the reply gave).
    virtual int Handshake(int handshakeMs) = 0;
    // True when the source counts as on air once the preamble is out (before
    // the first data); else once the first data went out.
    virtual bool OnAirBeforeData() const { return false; }
    // What goes out before the first data of a connection.
    virtual NetResult SendPreamble() { return NetResult::Ok; }
    virtual NetResult SendData(const uint8_t* data, int size) = 0;
};

// Reads a reply block up to its empty line. A request is written once and
// never again on the same connection (a server that took it would pass a
// copy on as audio): a slow server is waited for, up to timeoutMs for the
// whole answer. *last says why reading ended when the block is incomplete
// (Timeout: no answer in time; Closed: the server hung up).
std::string ReadHeaderReply(TcpConn& tcp, size_t maxBytes, int timeoutMs, NetResult* last);

// A SHOUTcast status page fetch and its value (see StatusPageValue); abort
// ends it at once.
int QueryStatusPage(const std::string& address, int streamId, int mode, const std::atomic<bool>* abort,
                    HttpGetResult* got = nullptr);

} // namespace mirel
