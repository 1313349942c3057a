// What the network channel needs of a stream sender: open (a factory), put,
// connect, titles, status, listener count, close. The stream sender module
// provides the real one; tests provide fakes.
//
// Threads: the factory, Connect, SetTitle, SetNetworkTitle, Status and
// ListenerCount are called from the main thread; Put from the delivery
// thread (it never blocks: it queues or drops). The status callback runs on
// the sender's thread or the caller's; its receiver must be safe for both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mirel::rec {

class EngineClock;

// Where a stream goes. 0..4 are the values of the network channel's server
// type as the settings file stores them; 5 and 6 are the sender's file sinks.
enum StreamServerType : int {
    stNone = 0,
    stShoutcast = 1, // SHOUTcast 1 or 2 (the server's status page tells which)
    stUdp = 2,       // transport stream in UDP datagrams
    stRtp = 3,       // transport stream in RTP datagrams
    stIcecast = 4,
    stFile = 5,   // the encoded stream into a local file
    stTsFile = 6, // a transport stream into a local file
};

// The sender's open parameters, in the order the operation takes them.
struct TStreamEncoderParams {
    int StreamType = stNone; // a StreamServerType
    int Channel = 3;
    int StreamNo = 1;
    int EncFmt = 0;
    int Bitrate = 0;
    int OutSampleRate = 0;
    int OutChannels = 0;
    int InSampleRate = 44100;
    int InChannels = 2;
    int PriorityIndex = 3;
    int InputBufferIndex = 4;
    int OutputBufferIndex = 1;
    int PcrPeriodIndex = 3;
    std::string TempDir;
    std::string PluginPath; // the encoder plug-in of EncFmt; empty when there is none
    std::string SrvAddress;
    std::string MountPoint;
    std::string UserName;
    std::string Password;
    std::string StationName;
    std::string WebAddress;
    std::string Genre;
    std::string Extra1, Extra2;
    std::string HostAppName;
    bool Pub = false;
    bool TsTitles = false;
    bool Utf8 = false;
    const EngineClock* Clock = nullptr;
    // Where the sender's log lines go (any of its threads). Never given a
    // password, a request URL or a library's raw error text.
    std::function<void(const std::string&)> Log;
};

// Status codes of the callback: 0 connected, -10 .. -60 the failures.
using StreamStatusFn = std::function<void(int msgId, int streamNo)>;

struct StreamStatusInfo {
    bool NeedsReconnect = false;
    bool Closing = false;
    uint32_t SrvBusyTC = 1111;
    uint32_t UnsentPeriodMs = 1111;
};

class IStreamSender {
public:
    virtual ~IStreamSender() = default;
    virtual int Connect(std::function<void()> onReadyToUpdateTitle) = 0;
    // 0, or a negative code (-101 closing, -102 not connected for long, encoder codes).
    virtual int Put(const uint8_t* pcm, int bytes, int* counter) = 0;
    virtual StreamStatusInfo Status() = 0;
    virtual int SetTitle(int durationMs, const std::string& title) = 0;
    virtual int SetNetworkTitle(const std::string& text) = 0;
    virtual int ListenerCount() = 0;
    // Ends the sender; no Put may run afterwards (the caller sees to it).
    virtual int Close() = 0;
};

// nullptr when no sender could be made.
using StreamSenderFactory =
    std::function<std::unique_ptr<IStreamSender>(const TStreamEncoderParams&, StreamStatusFn)>;

} // namespace mirel::rec
