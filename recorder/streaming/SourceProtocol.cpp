// Helpers the server protocols share: reading a reply block, the status page.
#include "recorder/streaming/SourceProtocol.h"

#include "recorder/streaming/ServerProtocol.h"
#include "recorder/streaming/StreamCommon.h"

#include <algorithm>
#include <chrono>

namespace mirel {

namespace {
// A server that sent the first line of its answer and then nothing for this
// long has said all it will (a bare "OK2" or status line).
constexpr int AnswerQuietMs = 1000;
} // namespace

std::string ReadHeaderReply(TcpConn& tcp, size_t maxBytes, int timeoutMs, NetResult* last) {
    std::string reply;
    *last = NetResult::Ok;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[512];
    while (reply.size() < maxBytes) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) {
            *last = NetResult::Timeout;
            break;
        }
        const bool firstLineIn = reply.find('\n') != std::string::npos;
        if (firstLineIn && left > AnswerQuietMs) left = AnswerQuietMs;
        size_t got = 0;
        const NetResult r =
            tcp.ReadSome(buf, std::min(sizeof buf, maxBytes - reply.size()), &got, static_cast<int>(left));
        if (r == NetResult::Timeout && firstLineIn) break; // a short answer, all there is
        if (r != NetResult::Ok) {
            *last = r; // EOF ends a reply too
            break;
        }
        reply.append(buf, got);
        if (reply.find("\r\n\r\n") != std::string::npos || reply.find("\n\n") != std::string::npos) break;
    }
    return reply;
}

int QueryStatusPage(const std::string& address, int streamId, int mode, const std::atomic<bool>* abort,
                    HttpGetResult* got) {
    HttpGetOptions o;
    o.ConnectTimeoutMs = ConnectTimeoutMs;
    o.TotalTimeoutMs = ReadTimeoutMs;
    o.Abort = abort;
    const HttpGetResult r = HttpGet(StatusPageUrl(address, streamId, mode), o);
    if (got) *got = r;
    return StatusPageValue(r, mode);
}

} // namespace mirel
