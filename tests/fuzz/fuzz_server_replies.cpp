// What stream servers send back (HTTP status lines, ICY "OK", status pages,
// Ultravox ACK replies) and what we send them built from outside texts
// (titles from the tag file, station names, passwords, addresses). Replies
// map to the documented codes only; requests and URLs cannot be split or
// extended by any text: one header per line, the blank line only at the end,
// no control byte or blank in a URL's query.
#include "FuzzUtil.h"

#include "recorder/streaming/Escape.h"
#include "recorder/streaming/ServerProtocol.h"
#include "settings/TextUtil.h"

#include <algorithm>

using namespace mirel;

namespace {

bool HasControl(std::string_view s, bool allowLf, bool allowCr) {
    for (char c : s) {
        const auto u = static_cast<uint8_t>(c);
        if (u == '\n' && allowLf) continue;
        if (u == '\r' && allowCr) continue;
        if (u < 0x20) return true; // C0 controls (DEL is allowed text in XML and harmless in a header line)
    }
    return false;
}

// Bytes after the address: only what a URL may hold unescaped.
void CheckQuery(const std::string& url, size_t from) {
    for (size_t i = from; i < url.size(); ++i) {
        const auto u = static_cast<uint8_t>(url[i]);
        FUZZ_CHECK(u > 0x20 && u < 0x7F && u != '#');
    }
}

std::string Base64Decode(const std::string& s) {
    static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned v = 0;
    int bits = 0;
    for (char c : s) {
        if (c == '=') break;
        const size_t k = abc.find(c);
        FUZZ_CHECK(k != std::string::npos);
        v = (v << 6) | static_cast<unsigned>(k);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((v >> bits) & 0xFF);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t opts = in.U8();
    const std::string a = in.Text(300), b = in.Text(300), c = in.Text(300);
    size_t n = 0;
    const uint8_t* rest = in.Rest(&n);
    const std::string reply(reinterpret_cast<const char*>(rest), n);

    // Replies.
    const int ice = IcecastReplyCode(reply);
    FUZZ_CHECK(ice == 0 || ice == -30 || ice == -32 || ice == -40);
    if (ShoutcastV1ReplyOk(reply)) FUZZ_CHECK(reply.size() >= 2);
    HttpGetResult r;
    r.Replied = opts & 1;
    r.Ok = opts & 2;
    r.Status = (opts & 4) ? 200 : static_cast<int>(static_cast<int8_t>(opts)) * 4;
    r.Body = reply;
    for (int mode = 0; mode <= 2; ++mode) {
        const int v = StatusPageValue(r, mode);
        if (mode == 0) FUZZ_CHECK(v >= -1 && v <= 2);
    }
    if (const auto ack = AckText(reply)) {
        FUZZ_CHECK(ack->size() <= 255 && ack->find('\0') == std::string::npos);
        const int max = MaxPayloadFromAck(*ack);
        FUZZ_CHECK(max >= 1 && max <= UltravoxMaxPayload);
    }
    const ServerAddress addr = ParseServerAddress(a);
    FUZZ_CHECK(addr.Port >= 0 && addr.Port <= 65535);

    // Ultravox framing of any payload: 5A 00, code, length, payload, 00.
    const std::string msg = UltravoxMessage(opts >> 4, static_cast<int>(n), reply);
    const size_t len = std::min<size_t>(n, 0xFFFF);
    FUZZ_CHECK(msg.size() == len + 7 && msg[0] == '\x5A' && msg[1] == 0 && msg.back() == 0);
    FUZZ_CHECK(((static_cast<uint8_t>(msg[4]) << 8) | static_cast<uint8_t>(msg[5])) == static_cast<int>(len));
    const std::string title = UltravoxTitlePayload(b, c);
    FUZZ_CHECK(title.compare(0, 6, std::string("\x00\x04\x00\x01\x00\x01", 6)) == 0);
    FUZZ_CHECK(IsValidUtf8(title.substr(6)));

    // Escapes.
    const std::string url = UrlEscape(b);
    CheckQuery(url, 0);
    FUZZ_CHECK(url.find_first_not_of("0123456789.:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz%") ==
               std::string::npos);
    const std::string xml = XmlEscape(b);
    FUZZ_CHECK(IsValidUtf8(xml) && xml.find('<') == std::string::npos && !HasControl(xml, true, true));
    const std::string header = CleanHeaderValue(b);
    FUZZ_CHECK(!HasControl(header, false, false));
    const std::string icy = CleanIcyTitle(b);
    FUZZ_CHECK(!HasControl(icy, false, false) && icy.find("';") == std::string::npos);
    const std::string cut = CutUtf8(b, opts);
    FUZZ_CHECK(cut.size() <= opts && b.compare(0, cut.size(), cut) == 0);
    if (IsValidUtf8(b)) FUZZ_CHECK(IsValidUtf8(cut));
    const std::string b64 = Base64(c);
    FUZZ_CHECK(b64.size() == (c.size() + 2) / 3 * 4 && Base64Decode(b64) == c);

    // Requests from outside texts.
    SourceInfo s;
    s.EncFmt = opts % 11;
    s.Bitrate = 128;
    s.OutSampleRate = 44100;
    s.OutChannels = 2;
    s.Station = a;
    s.Genre = b;
    s.Web = c;
    s.HostApp = b;
    s.User = (opts & 8) ? c : "";
    s.Password = b;
    s.Mount = (opts & 16) ? c : "stream";
    s.Pub = opts & 32;
    if (MountPointUsable(s.Mount)) {
        const std::string req = IcecastRequest(s);
        FUZZ_CHECK(req.size() >= 2 && req.compare(req.size() - 2, 2, "\n\n") == 0);
        FUZZ_CHECK(req.find("\n\n") == req.size() - 2 && !HasControl(req, true, false));
    }
    const std::string v1 = ShoutcastV1Headers(s);
    FUZZ_CHECK(!HasControl(v1, true, true));
    // CR LF line ends only, and the blank line only at the end.
    for (size_t p = v1.find('\n'); p != std::string::npos; p = v1.find('\n', p + 1))
        FUZZ_CHECK(p > 0 && v1[p - 1] == '\r');
    for (size_t p = v1.find('\r'); p != std::string::npos; p = v1.find('\r', p + 1))
        FUZZ_CHECK(p + 1 < v1.size() && v1[p + 1] == '\n');
    FUZZ_CHECK(v1.size() >= 4 && v1.find("\r\n\r\n") == v1.size() - 4);

    const std::string base = HttpBaseOf(a);
    const std::string t1 = IcecastTitleUrl(a, s.Mount, b, opts & 64);
    const std::string t2 = ShoutcastV1TitleUrl(a, c, b);
    // The address is the station's own setting; what follows it is ours to keep clean.
    const size_t q1 = t1.find("/admin/metadata?"), q2 = t2.find("/admin.cgi?");
    FUZZ_CHECK(q1 != std::string::npos && q2 != std::string::npos);
    CheckQuery(t1, t1.rfind("/admin/metadata?"));
    CheckQuery(t2, t2.rfind("/admin.cgi?"));
    const std::string page = StatusPageUrl(a, opts, opts & 3);
    FUZZ_CHECK(page.find("7.html") != std::string::npos);
    (void)base;
    return 0;
}
