// The SHOUTcast 2 (Ultravox 2.1) source protocol: a sequence of request
// messages each answered by the server (the password and host name XTEA-coded
// with the server's key), then the encoded stream in data messages no longer
// than the payload the server allows, and titles as XML messages on the same
// connection.
//
// Threads: the sender thread only.
#pragma once

#include "recorder/streaming/SourceProtocol.h"
#include "recorder/streaming/StreamCommon.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mirel {

class UltravoxSource final : public SourceProtocol {
public:
    struct Info {
        std::string Password, HostApp;
        int EncFmt = 0, Bitrate = 0;
        std::string Station, Genre, Web; // UTF-8
        bool Pub = false;
        std::string Address; // the server address as typed (for the status page)
    };
    // Writes the server's largest payload into state.MaxPayload; httpAbort
    // ends a status page fetch at once (the close).
    UltravoxSource(TcpConn& tcp, const AbortSignal& abort, LinkState& state,
                   const std::atomic<bool>* httpAbort, Info info);
    int Handshake(int handshakeMs) override;
    bool OnAirBeforeData() const override { return true; }
    NetResult SendData(const uint8_t* data, int size) override;

    // The title message for this connection into *message; false when there
    // is nothing to send (sent already on this connection, or too long even
    // when shortened).
    bool TitleMessage(const std::string& titleU8, std::string* message);

private:
    // One request, sent once, and its reply: 0, seNoAnswer, or -1 (a
    // refusal, a hang-up or a broken reply).
    int Exchange(uint16_t code, const std::string& payload, std::string* reply, bool needAck,
                 int handshakeMs);
    NetResult ReadReply(uint16_t code, std::string* payload, int timeoutMs);

    TcpConn& tcp_;
    const AbortSignal& abort_;
    LinkState& state_;
    const std::atomic<bool>* httpAbort_;
    Info info_;
    std::vector<uint8_t> frame_; // one data message
    std::string lastTitle_;      // the title last sent and the connection it went on
    uint32_t lastTitleGen_ = 0;
};

} // namespace mirel
