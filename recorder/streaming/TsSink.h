// Transport stream sinks: the one set-up of a transport stream that every TS
// sink uses, and the stream in UDP or RTP datagrams to one address.
//
// Threads: the sender thread only.
#pragma once

#include "recorder/streaming/Encapsulate.h"
#include "recorder/streaming/StreamCommon.h"

#include <memory>
#include <string>

namespace mirel {

struct TsSettings {
    bool Rtp = false;
    int EncFmt = 0;   // efMP2, efMP3 or efAACPlus
    std::string Lang; // the ISO 639 code (the mount point field)
    int PcrPeriodNs = 0;
    bool Titles = false; // titles in the EIT
    bool Utf8 = false;
};

// A transport stream as every TS sink sets it up; its faults go to log.
// The caller sets OnReceivePackage.
std::unique_ptr<tMpegTransportStream> MakeTransportStream(const TsSettings& s, void* owner,
                                                          const StreamLogFn& log);

class UdpTsSink {
public:
    // address: "host:port", optionally after "udp://" or "rtp://".
    UdpTsSink(const std::string& address, const TsSettings& s, StreamLogFn log);
    // Opens the socket once: false (logged) when the address cannot be used.
    bool Open();
    void Put(const uint8_t* data, int size) {
        if (ts_) ts_->Put_MPEG_Data(data, size);
    }
    void UpdateTitle(const std::string& titleU8, int durationMs) {
        if (ts_) ts_->UpdateTitle(titleU8, durationMs);
    }
    // Sends what is left and closes the socket.
    void Close();

private:
    std::string host_;
    int port_ = 0;
    StreamLogFn log_;
    UdpSender udp_;
    std::unique_ptr<tMpegTransportStream> ts_;
};

} // namespace mirel
