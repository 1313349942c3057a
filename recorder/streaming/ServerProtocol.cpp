/*
 * Builds and reads the text of the streaming-server dialogues. It parses the typed server address,
 * builds the Icecast and SHOUTcast 1 request headers and checks their replies. It reads the
 * SHOUTcast status page, frames Ultravox messages and builds title-update URLs. Apart from
 * ReconnectPolicy these are pure text functions. ReconnectPolicy keeps outage state across calls:
 * Lost or Failed opens an outage, Failed also sets when the next attempt is due, and Connected
 * ends the outage.
 */
#include "recorder/streaming/ServerProtocol.h"

#include "recorder/streaming/Escape.h"
#include "settings/Catalogue.h"
#include "settings/TextUtil.h"

#include <algorithm>

namespace mirel {

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view head) {
    return s.size() >= head.size() && IEquals(s.substr(0, head.size()), head);
}

std::string WithHttp(std::string_view s) {
    return StartsWithNoCase(s, "http://") || StartsWithNoCase(s, "https://") ? std::string(s)
                                                                               : "http://" + std::string(s);
}

// FLAC is announced as 128 whatever the setting; every other format uses its configured Bitrate.
int WireBitrate(const SourceInfo& s) { return s.EncFmt == efFLAC ? 128 : s.Bitrate; }

} // namespace

ServerAddress ParseServerAddress(std::string_view text) {
    std::string_view t = text;
    if (StartsWithNoCase(t, "http://")) t.remove_prefix(7);
    while (!t.empty() && (t.back() == '/' || t.back() == '\\')) t.remove_suffix(1);
    ServerAddress a;
    const size_t colon = t.rfind(':');
    if (colon == std::string_view::npos || t.find(']', colon) != std::string_view::npos) {
        a.Host = std::string(t);
        return a;
    }
    a.Host = std::string(t.substr(0, colon));
    // A port that does not parse, or lies outside 0 to 65535, becomes 0.
    a.Port = ParseInt(t.substr(colon + 1)).value_or(0);
    if (a.Port < 0 || a.Port > 65535) a.Port = 0;
    return a;
}

std::string HttpBaseOf(std::string_view text) { return WithHttp(text); }

// Rejects any control byte, space or DEL. Bytes above 0x7F, as in UTF-8 names, pass.
bool MountPointUsable(std::string_view mount) {
    for (unsigned char c : mount)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

// Drops every leading slash so callers can put exactly one back: "//live" becomes "live".
std::string MountName(std::string_view mount) {
    while (!mount.empty() && mount.front() == '/') mount.remove_prefix(1);
    return std::string(mount);
}

std::string IcecastContentType(int encFmt) {
    switch (encFmt) {
    case efAACPlus: return "audio/aacp";
    case efAACMP4: return "audio/aac";
    case efMP2:
    case efMP3: return "audio/mpeg";
    case efFLAC: return "audio/flac";
    case efOGG: return "audio/ogg";
    default: return {};
    }
}

// SHOUTcast 1 carries MPEG audio and AAC only.
std::string ShoutcastV1ContentType(int encFmt) {
    return encFmt == efFLAC || encFmt == efOGG ? std::string() : IcecastContentType(encFmt);
}

// Ultravox names the same media types as Icecast.
std::string UltravoxMediaType(int encFmt) { return IcecastContentType(encFmt); }

// Zero for formats without an Ultravox data code; OGG and FLAC share one code.
uint16_t UltravoxDataCode(int encFmt) {
    switch (encFmt) {
    case efMP2:
    case efMP3: return 0x7000;
    case efAACPlus: return 0x8003;
    case efAACMP4: return 0x8001;
    case efOGG:
    case efFLAC: return 0x8004;
    default: return 0;
    }
}

// Lines end with a bare "\n", and a blank line closes the block. The user defaults to "source",
// and user and password go Base64-encoded into a Basic header. The channel count is 1 only for
// mono and 2 otherwise.
std::string IcecastRequest(const SourceInfo& s) {
    const std::string user = s.User.empty() ? "source" : s.User;
    const int b = WireBitrate(s);
    const int channels = s.OutChannels == 1 ? 1 : 2;
    std::string r = "SOURCE /" + MountName(s.Mount) + " ICE/1.0\n";
    const std::string ct = IcecastContentType(s.EncFmt);
    // content-type is left out for a format with no known type.
    if (!ct.empty()) r += "content-type: " + ct + "\n";
    r += "Authorization: Basic " + Base64(user + ":" + s.Password) + "\n";
    // Free-text settings pass through CleanHeaderValue before they go into any header line.
    r += "ice-name: " + CleanHeaderValue(s.Station) + "\n";
    r += "ice-genre: " + CleanHeaderValue(s.Genre) + "\n";
    r += "ice-url: " + (s.Web.empty() ? std::string() : WithHttp(CleanHeaderValue(s.Web))) + "\n";
    r += "ice-description: no description\n";
    r += "ice-public: " + std::string(s.Pub ? "1" : "0") + "\n";
    r += "ice-bitrate: " + std::to_string(b) + "\n";
    r += "ice-private: 0\n";
    r += "ice-description: This is My Server Description\n";
    r += "ice-audio-info: ice-samplerate=" + std::to_string(s.OutSampleRate) + ";ice-bitrate=" + std::to_string(b) +
         ";ice-channels=" + std::to_string(channels) + "\n";
    r += "\n";
    return r;
}

// Uses "\r\n" line ends, unlike the Icecast block, and sends the configured Bitrate as given, with
// no FLAC substitute.
std::string ShoutcastV1Headers(const SourceInfo& s) {
    std::string r;
    r += "icy-name:" + CleanHeaderValue(s.Station) + "\r\n";
    r += "icy-genre:" + CleanHeaderValue(s.Genre) + "\r\n";
    r += "icy-url:" + (s.Web.empty() ? std::string() : WithHttp(CleanHeaderValue(s.Web))) + "\r\n";
    r += "icy-irc:#Shoutcast\r\n";
    r += "icy-icq:0\r\n";
    r += "icy-aim:#" + CleanHeaderValue(s.HostApp) + "\r\n";
    r += "icy-pub:" + std::string(s.Pub ? "1" : "0") + "\r\n";
    const std::string ct = ShoutcastV1ContentType(s.EncFmt);
    if (!ct.empty()) r += "content-type:" + ct + "\r\n";
    r += "icy-prebuffer:24000\r\n";
    r += "icy-br:" + std::to_string(s.Bitrate) + "\r\n";
    r += "\r\n";
    return r;
}

// Looks at the status line only. 200 maps to 0, 401 to -30 and 403 to -32; any other code or a
// malformed line gives -40. "HTTP/1.1 200 OK" passes the checks at offsets 7 and 8, and "200" is
// read at offset 9.
int IcecastReplyCode(std::string_view reply) {
    // "HTTP/1.x NNN": any minor version.
    if (reply.size() < 12 || reply.substr(0, 7) != "HTTP/1." || reply[7] < '0' || reply[7] > '9' || reply[8] != ' ')
        return -40;
    const std::string_view code = reply.substr(9, 3);
    if (code == "200") return 0;
    if (code == "401") return -30;
    if (code == "403") return -32;
    return -40;
}

// Only the first two bytes of the reply are compared.
bool ShoutcastV1ReplyOk(std::string_view reply) { return reply.substr(0, 2) == "OK"; }

std::string StatusPageUrl(std::string_view address, int streamId, int mode) {
    std::string url = WithHttp(address);
    if (url.empty() || url.back() != '/') url += '/';
    url += "7.html";
    if (mode == 0 || streamId > 0) url += "?sid=" + std::to_string(streamId);
    return url;
}

// Mode 0 detects the page version: 0 means try again, 1 means no version-2 page, 2 means found,
// and -1 means an unreadable page. Other modes return the mode-th comma-separated number after
// <body>, -1 on failure, or -2 when that field is not a number.
int StatusPageValue(const HttpGetResult& r, int mode) {
    if (mode == 0) {
        if (!r.Replied) return 0;    // nothing came back: detect again next time
        if (r.Status < 200 || r.Status >= 300) return 1; // no status page of version 2
    } else if (!r.Ok) {
        return -1;
    }
    // The page must start with <html> and contain <body>, case ignored.
    const std::string page = ToLowerAscii(r.Body);
    const size_t body = page.find("<body>");
    if (page.rfind("<html>", 0) != 0 || body == std::string::npos) return -1;
    if (mode == 0) return page.find("invalid resource") != std::string::npos ? 1 : 2;
    // Only ten characters after <body> are searched. For "<body>12,3,45" and mode 2, the loop
    // moves past the first comma, the field ends at the next comma, and 3 is returned.
    const std::string ten = page.substr(body + 6, 10);
    size_t start = 0;
    for (int k = 1; k < mode; ++k) {
        const size_t c = ten.find(',', start);
        if (c == std::string::npos) return -1;
        start = c + 1;
    }
    if (ten.find(',', start) == std::string::npos) return -1; // fewer than k commas
    const size_t end = ten.find(',', start);
    return ParseInt(ten.substr(start, end - start)).value_or(-2);
}

// Frames a message as a fixed first byte, a zero byte, the 16-bit code, the 16-bit payload length,
// the payload and a closing zero. Both 16-bit values are big-endian, so class 3 and type 1 give
// code 0x3001. Payloads past 65535 bytes are cut, so the length always fits its two bytes.
std::string UltravoxMessage(int cls, int type, std::string_view payload) {
    const size_t n = payload.size() > 0xFFFF ? 0xFFFF : payload.size();
    const unsigned code = (static_cast<unsigned>(cls & 0xF) << 12) | static_cast<unsigned>(type & 0xFFF);
    std::string m;
    m.reserve(n + 7);
    m += '\x5A';
    m += '\0';
    m += static_cast<char>(code >> 8);
    m += static_cast<char>(code & 0xFF);
    m += static_cast<char>(n >> 8);
    m += static_cast<char>(n & 0xFF);
    m.append(payload.substr(0, n));
    m += '\0';
    return m;
}

// Skips "ACK" and the one byte after it, then keeps text up to a zero byte, at most 255 bytes.
// Returns nullopt when "ACK" is absent and an empty text when the reply ends there.
std::optional<std::string> AckText(std::string_view reply) {
    const size_t a = reply.find("ACK");
    if (a == std::string_view::npos) return std::nullopt;
    std::string_view t = a + 4 <= reply.size() ? reply.substr(a + 4) : std::string_view();
    const size_t nul = t.find('\0');
    if (nul != std::string_view::npos) t = t.substr(0, nul);
    if (t.size() > 255) t = t.substr(0, 255);
    return std::string(t);
}

// A non-number gives 16300; numbers are clamped to the range 1 to UltravoxMaxPayload.
int MaxPayloadFromAck(std::string_view ackText) {
    const std::optional<int> v = ParseInt(ackText);
    if (!v) return 16300;
    if (*v < 1) return 1;
    if (*v > UltravoxMaxPayload) return UltravoxMaxPayload;
    return *v;
}

// Six fixed leading bytes come first, then the title and the host application as XML-escaped
// elements.
std::string UltravoxTitlePayload(std::string_view titleUtf8, std::string_view hostApp) {
    std::string p("\x00\x04\x00\x01\x00\x01", 6);
    p += "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<metadata><TIT2>";
    p += XmlEscape(titleUtf8);
    p += "</TIT2><TENC>";
    p += XmlEscape(hostApp);
    p += "</TENC></metadata>";
    return p;
}

// The mount keeps exactly one leading slash, with the name URL-escaped after it. The title is
// cleaned and escaped, and charset names UTF-8 or LegacyCodePage to match the bytes given.
std::string IcecastTitleUrl(std::string_view address, std::string_view mount, std::string_view titleBytes, bool utf8) {
    return WithHttp(address) + "/admin/metadata?mount=/" + UrlEscape(MountName(mount)) +
           "&mode=updinfo&song=" + UrlEscape(CleanIcyTitle(titleBytes)) +
           "&charset=" + (utf8 ? "UTF-8" : LegacyCodePage);
}

// The password travels URL-escaped in the query string.
std::string ShoutcastV1TitleUrl(std::string_view address, std::string_view password, std::string_view titleBytes) {
    return WithHttp(address) + "/admin.cgi?mode=updinfo&pass=" + UrlEscape(password) +
           "&song=" + UrlEscape(CleanIcyTitle(titleBytes));
}

// Only the first loss of an outage records its start and clears both back-offs; every call makes
// an attempt due at once.
void ReconnectPolicy::Lost(uint64_t nowMs) {
    if (!outage_) {
        outage_ = true;
        since_ = nowMs;
        backoff_ = 0;
        refusalBackoff_ = 0;
    }
    next_ = nowMs;
}

// Refusals double their own back-off from RefusalFirstMs up to RefusalMaxMs. Other failures wait
// StepMs while the outage is younger than FastMs, then double from twice StepMs up to MaxMs. With
// StepMs 1000 and MaxMs 8000, the late waits run 2000, 4000, 8000, 8000.
uint32_t ReconnectPolicy::Failed(uint64_t nowMs, bool refusal) {
    if (!outage_) Lost(nowMs);
    uint32_t wait;
    if (refusal) {
        refusalBackoff_ = refusalBackoff_ == 0 ? f_.RefusalFirstMs : std::min(refusalBackoff_ * 2, f_.RefusalMaxMs);
        wait = refusalBackoff_;
    } else if (nowMs - since_ < f_.FastMs) {
        wait = f_.StepMs;
    } else {
        backoff_ = backoff_ == 0 ? std::min(f_.StepMs * 2, f_.MaxMs) : std::min(backoff_ * 2, f_.MaxMs);
        wait = backoff_;
    }
    next_ = nowMs + wait;
    return wait;
}

// Ends the outage, so the next loss starts a new fast phase; next_ is left as it was.
void ReconnectPolicy::Connected() {
    outage_ = false;
    backoff_ = 0;
    refusalBackoff_ = 0;
}

} // namespace mirel
