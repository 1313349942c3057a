// The SHOUTcast 2 (Ultravox 2.1) source protocol (see UltravoxSource.h).
#include "recorder/streaming/UltravoxSource.h"

#include "recorder/streaming/Escape.h"
#include "recorder/streaming/ServerProtocol.h"
#include "recorder/streaming/Xtea.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace mirel {

UltravoxSource::UltravoxSource(TcpConn& tcp, const AbortSignal& abort, LinkState& state,
                               const std::atomic<bool>* httpAbort, Info info)
    : tcp_(tcp), abort_(abort), state_(state), httpAbort_(httpAbort), info_(std::move(info)) {
    // Room for the largest data message: six header bytes, the payload and one closing zero byte.
    frame_.assign(UltravoxMaxPayload + 7, 0);
}

NetResult UltravoxSource::ReadReply(uint16_t code, std::string* payload, int timeoutMs) {
    // Replies of another type are skipped (a bounded number of them); the
    // whole reply must come within timeoutMs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The time left to the shared deadline, never below zero, so each read gets only what remains
    // of timeoutMs.
    auto left = [&] {
        const auto l =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count();
        return static_cast<int>(l > 0 ? l : 0);
    };
    // At most 16 messages are read; if none of them has the wanted type, the reply counts as
    // broken.
    for (int skipped = 0; skipped < 16; ++skipped) {
        uint8_t h[6];
        NetResult r = tcp_.ReadExact(h, 6, left());
        if (r != NetResult::Ok) return r;
        if (h[0] != 0x5A || h[1] != 0) return NetResult::Failed;
        // Bytes 2 and 3 hold the message type and bytes 4 and 5 the payload length, both
        // big-endian; the payload is followed by a zero byte, which is read with it and then cut
        // off.
        const uint16_t type = static_cast<uint16_t>((h[2] << 8) | h[3]);
        const size_t len = static_cast<size_t>((h[4] << 8) | h[5]);
        if (len > UltravoxMaxPayload) return NetResult::Failed;
        std::string p(len + 1, '\0');
        r = tcp_.ReadExact(p.data(), len + 1, left());
        if (r != NetResult::Ok) return r;
        if (p[len] != '\0') return NetResult::Failed;
        p.resize(len);
        if (type == code) {
            *payload = std::move(p);
            return NetResult::Ok;
        }
    }
    return NetResult::Failed;
}

int UltravoxSource::Exchange(uint16_t code, const std::string& payload, std::string* reply, bool needAck,
                             int handshakeMs) {
    // The code is split into its top four bits and its lower twelve, so 0x1009 becomes 1 and
    // 0x009; the reply is matched on the whole code.
    const std::string m = UltravoxMessage(code >> 12, code & 0xFFF, payload);
    if (tcp_.SendAll(m.data(), m.size(), handshakeMs) != NetResult::Ok) return -1;
    std::string r;
    const NetResult got = ReadReply(code, &r, handshakeMs);
    if (got == NetResult::Timeout) return seNoAnswer;
    if (got != NetResult::Ok) return -1;
    if (reply) *reply = r;
    // With needAck, a reply passes only if it contains "ACK" somewhere; without it, any reply of
    // the right type passes.
    return !needAck || r.find("ACK") != std::string::npos ? 0 : -1;
}

int UltravoxSource::Handshake(int handshakeMs) {
    // Every failure closes the connection; an unanswered request or an abort gives seNoAnswer,
    // otherwise a positive status page answer gives seInUse and anything else seRefused.
    auto failed = [this](int e) -> int {
        tcp_.Close();
        if (e == seNoAnswer || abort_.Raised()) return seNoAnswer;
        return QueryStatusPage(info_.Address, state_.StreamId.load(), 2, httpAbort_) > 0 ? seInUse
                                                                                         : seRefused;
    };
    std::string reply;
    if (const int e = Exchange(0x1009, "2.1", &reply, false, handshakeMs)) return failed(e);
    // The first reply's ACK text is the key that both XTEA codings below use; without it the
    // log-in fails.
    const std::optional<std::string> key = AckText(reply);
    if (!key) return failed(-1);
    const std::string auth = "2.1:" + std::to_string(state_.StreamId.load()) + ":" +
                             XteaHex(info_.HostApp, *key) + ":" + XteaHex(info_.Password, *key);
    struct Step {
        uint16_t Code;
        std::string Payload;
        bool NeedAck, Wanted;
    };
    // A bitrate of 128 gives "128000:128000".
    const std::string br = std::to_string(info_.Bitrate * 1000);
    const Step steps[] = {
        {0x1001, auth, true, true},
        {0x1040, UltravoxMediaType(info_.EncFmt), true, true},
        {0x1002, br + ":" + br, true, true},
        {0x1003, "120:0", true, true},
        {0x1008, "16377:2048", true, true},
        {0x1100, CleanHeaderValue(info_.Station), false, !info_.Station.empty()},
        {0x1101, CleanHeaderValue(info_.Genre), false, !info_.Genre.empty()},
        {0x1102, CleanHeaderValue(info_.Web), false, !info_.Web.empty()},
        {0x1103, info_.Pub ? "1" : "0", true, true},
        {0x1006, std::string(), true, true},
        {0x1004, std::string(), true, true},
    };
    for (const Step& st : steps) {
        // The station, genre and web steps are skipped when empty and need no ACK; every other
        // step must be acknowledged, in this order.
        if (!st.Wanted) continue;
        if (const int e = Exchange(st.Code, st.Payload, &reply, st.NeedAck, handshakeMs)) return failed(e);
        // The payload limit the server acknowledges goes into the shared state, where SendData and
        // TitleMessage read it.
        if (st.Code == 0x1008) state_.MaxPayload = MaxPayloadFromAck(AckText(reply).value_or(std::string()));
    }
    return seConnected;
}

NetResult UltravoxSource::SendData(const uint8_t* data, int size) {
    NetResult r = NetResult::Ok;
    const uint16_t code = UltravoxDataCode(info_.EncFmt);
    const int maxWait = state_.MaxPayload.load(std::memory_order_relaxed);
    // Without a known server limit, the protocol's largest payload is used; a data code of 0 sends
    // nothing and returns Ok.
    const int max = maxWait > 0 ? maxWait : UltravoxMaxPayload;
    // The data is cut into messages of at most max bytes, so 5000 bytes with max 2048 go out as
    // 2048, 2048 and 904.
    for (int off = 0; code != 0 && off < size && r == NetResult::Ok; off += max) {
        const int n = std::min(max, size - off);
        uint8_t* f = frame_.data();
        f[0] = 0x5A;
        f[1] = 0;
        f[2] = static_cast<uint8_t>(code >> 8);
        f[3] = static_cast<uint8_t>(code & 0xFF);
        f[4] = static_cast<uint8_t>(n >> 8);
        f[5] = static_cast<uint8_t>(n & 0xFF);
        std::memcpy(f + 6, data + off, static_cast<size_t>(n));
        // Each message ends with a zero byte, so n payload bytes take n + 7 bytes on the wire.
        f[6 + n] = 0;
        r = tcp_.SendAll(f, static_cast<size_t>(n) + 7, ReadTimeoutMs);
    }
    return r;
}

bool UltravoxSource::TitleMessage(const std::string& titleU8, std::string* message) {
    // A title already sent on this connection is not sent again (the one
    // waiting at connect and the one asked for once on air).
    const uint32_t gen = state_.Gen.load();
    // The title is recorded as sent before the size check, so a title that cannot be made to fit
    // is not tried again on this connection.
    if (titleU8 == lastTitle_ && lastTitleGen_ == gen) return false;
    lastTitle_ = titleU8;
    lastTitleGen_ = gen;
    // The title message must fit the server's largest payload: a long title
    // is shortened (at a character boundary) until it does.
    const size_t max =
        static_cast<size_t>(state_.MaxPayload.load() > 0 ? state_.MaxPayload.load() : UltravoxMaxPayload);
    std::string title = titleU8, payload = UltravoxTitlePayload(title, info_.HostApp);
    // Each round keeps about three quarters of the bytes, cut at a character boundary: 400 bytes
    // become 300, then 225, and so on until the payload fits or the title is empty.
    while (payload.size() > max && !title.empty()) {
        title = CutUtf8(title, title.size() * 3 / 4);
        payload = UltravoxTitlePayload(title, info_.HostApp);
    }
    if (payload.size() > max) return false;
    *message = UltravoxMessage(3, 0x902, payload);
    return true;
}

} // namespace mirel
