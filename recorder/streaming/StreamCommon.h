// What the stream sender's parts share: the kinds of sink, the status codes,
// the time-outs, and the state of the server connection that several threads
// read.
#pragma once

#include "engine/StreamSender.h"
#include "recorder/streaming/Net.h"
#include "settings/Catalogue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace mirel {

using rec::stFile;
using rec::stIcecast;
using rec::stNone;
using rec::StreamServerType;
using rec::stRtp;
using rec::stShoutcast;
using rec::stTsFile;
using rec::stUdp;

using tOnStreamEncodeMessage = std::function<void(int MsgId, int StreamNo)>;
using tOnReadyToUpdateTitle = std::function<void(int StreamNo)>;
// Where the sender's log lines go (the recorder's error log). Never given a
// password, a request URL or a library's raw error text.
using StreamLogFn = std::function<void(const std::string&)>;

// Status codes of tOnStreamEncodeMessage.
enum : int {
    seConnected = 0,
    seConnecting = -10,
    seConnectFailed = -20,
    seBadMount = -21,   // hand-shake outcome: the mount point cannot be sent
    seBadAddress = -22, // hand-shake outcome: no host or no port
    seRefused = -30,
    seInUse = -32,
    seSendFailed = -40,
    // Hand-shake outcome of our own: the server took the request and said
    // nothing within the time-out. Reported as a send failure.
    seNoAnswer = -41,
    seClosed = -50,
    seEncoderOrFile = -60,
};

// Transport streams: UDP, RTP and the TS file.
inline bool IsTsType(int t) {
    return t == stUdp || t == stRtp || t == stTsFile;
}
// A source connection to a streaming server (SHOUTcast or Icecast).
inline bool IsServerType(int t) {
    return t == stShoutcast || t == stIcecast;
}
inline bool IsFileType(int t) {
    return t == stFile || t == stTsFile;
}
// The formats a transport stream carries: MPEG audio and ADTS AAC.
inline bool IsTsFormat(int f) {
    return f == efMP2 || f == efMP3 || f == efAACPlus;
}

constexpr int ConnectTimeoutMs = 3500;
constexpr int ReadTimeoutMs = 5000;

inline uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// Elapsed ms between two TickCount values (wraps safely); 0 for "not set".
inline uint32_t Since(uint32_t tc) {
    return tc == 0 ? 0 : TickCount() - tc;
}

// The state of the sink's connection. Written by the sender thread; read by
// the main thread (Status, Put's checks) and the HTTP worker.
struct LinkState {
    std::atomic<bool> Connected{false};
    std::atomic<uint32_t> ConnectedTC{0}; // TickCount of the connect, 0 none
    // TickCount since a connect or a send is under way (or failed), 0 idle.
    std::atomic<uint32_t> BusyTC{0};
    std::atomic<uint32_t> Gen{0};   // counts successful connects
    std::atomic<bool> OnAir{false}; // the first data went out on this connection
    std::atomic<int> Version{0};    // SHOUTcast: 1 or 2 once the status page told
    std::atomic<int> StreamId{0};   // SHOUTcast 2's stream number
    std::atomic<int> MaxPayload{0}; // largest data payload (SHOUTcast 2), 0 none
};

} // namespace mirel
