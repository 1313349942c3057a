// The source connection to a streaming server (SHOUTcast 1 or 2, Icecast):
// connecting with the retry schedule and one log line per kind of failure and
// outage, the hand-shake and data of the protocol in use, a lost connection.
// The protocols themselves are small classes of their own (SourceProtocol).
//
// Threads: the sender thread only, apart from the atomics of LinkState and
// ConnectTries.
#pragma once

#include "recorder/streaming/IcecastSource.h"
#include "recorder/streaming/ServerProtocol.h"
#include "recorder/streaming/ShoutcastV1Source.h"
#include "recorder/streaming/StreamCommon.h"
#include "recorder/streaming/UltravoxSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace mirel {

class SourceConnection {
public:
    // What the connection tells the sender (all on the sender thread).
    class Owner {
    public:
        virtual void Report(int code) = 0;
        virtual void Log(const std::string& text) = 0;
        // A try ended (made or failed): drops so far belong to the outage.
        virtual void TryEnded() = 0;
        // The server took the source; called before the link counts as
        // connected (a fresh coder, an empty output buffer).
        virtual void Accepted() = 0;
        // The link counts as connected.
        virtual void Up() = 0;
        // Up has been reported.
        virtual void UpReported() = 0;
        // The first data of the connection went out.
        virtual void OnAir() = 0;

    protected:
        ~Owner() = default;
    };

    struct Settings {
        int Type = stNone;   // stShoutcast or stIcecast
        std::string Address; // as typed: "host:port", optionally after "http://"
        std::string Mount;
        SourceInfo Source;                     // the request texts (already in the encoding they are sent in)
        std::string StationU8, GenreU8, WebU8; // for SHOUTcast 2
    };

    // state: shared with the other threads; abort ends every wait; httpAbort
    // ends a status page fetch.
    SourceConnection(Settings s, LinkState& state, const AbortSignal& abort,
                     const std::atomic<bool>* httpAbort, Owner& owner);

    // A connect was asked for: the retry schedule starts (once; later
    // requests merge into it). handshakeMs and figures: the time-outs.
    void Request(int handshakeMs, const ReconnectPolicy::Figures& figures);
    // A try is due (asked for, not connected, not closing).
    bool Due() const;
    // One try now (a healthy connection is left as it is).
    void Connect();
    // The poll time-out, shortened to the next try while one is waited for.
    int WaitMs(int timeoutMs) const;
    // The encoded data (dropped while connecting or after a failure).
    void Send(const uint8_t* data, int size);
    // A title on the connection itself (SHOUTcast 2), when it is idle.
    void SendTitle(const std::string& titleU8);
    void Close() { tcp_.Close(); }

    uint64_t ConnectedAtMs() const { return connectedAtMs_; }
    int Tries() const { return tries_.load(); }

private:
    void Failed(NetResult r);
    void LogFailure(int code, int port, NetResult r);
    SourceProtocol* Protocol();

    Settings s_;
    LinkState& state_;
    const AbortSignal& abort_;
    const std::atomic<bool>* httpAbort_;
    Owner& owner_;
    std::string host_;
    int port_ = 0;
    bool mountOk_ = true;
    TcpConn tcp_;
    std::unique_ptr<IcecastSource> icecast_;
    std::unique_ptr<ShoutcastV1Source> v1_;
    std::unique_ptr<UltravoxSource> uvx_;

    ReconnectPolicy policy_;
    int handshakeMs_ = 15000;
    bool wanted_ = false;    // a connection has been asked for
    bool firstPass_ = false; // nothing sent yet on this connection
    // Outages: the kinds of failure already logged (one line each), the last
    // code reported (changes only).
    unsigned loggedKinds_ = 0;
    bool outageLogged_ = false;
    uint64_t outageSinceMs_ = 0;
    int lastReported_ = 1;
    bool connectingShown_ = false;
    uint64_t connectedAtMs_ = 0;
    std::atomic<int> tries_{0};
};

} // namespace mirel
