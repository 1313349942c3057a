#include "WebServer.h"
#include "WebReply.h"

#include "Archive.h"
#include "Clip.h"
#include "DayLogApi.h"
#include "core/RecordingLength.h"
#include "core/TimeText.h"
#include "language/ML.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"
#include "settings/TextUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace mirel::web {

namespace {

constexpr size_t MaxBody = 8192;           // a login form is far smaller
constexpr const char* CookieName = "mirel_session";

// The path split at "/" (the leading one dropped). MHD has already decoded
// percent escapes, so "%2F" in a name arrives as "/" and makes another part.
std::vector<std::string> SplitPath(const std::string& url) {
    std::vector<std::string> parts;
    size_t pos = url.empty() || url[0] != '/' ? 0 : 1;
    while (pos <= url.size()) {
        size_t slash = url.find('/', pos);
        if (slash == std::string::npos) slash = url.size();
        parts.push_back(url.substr(pos, slash - pos));
        pos = slash + 1;
    }
    return parts;
}

std::string AddressText(const sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (!sa) return text;
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
    return text;
}

std::string ClientAddress(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    return AddressText(info ? info->client_addr : nullptr);
}

// True when both texts are IP addresses and name the same one (an IPv4
// address and its IPv6-mapped form are the same).
bool SameAddress(const std::string& a, const std::string& b) {
    auto bytes = [](const std::string& text, unsigned char out[16]) {
        unsigned char v4[4];
        if (inet_pton(AF_INET, text.c_str(), v4) == 1) {
            std::memset(out, 0, 10);
            out[10] = out[11] = 0xff;
            std::memcpy(out + 12, v4, 4);
            return true;
        }
        return inet_pton(AF_INET6, text.c_str(), out) == 1;
    };
    unsigned char x[16], y[16];
    return bytes(a, x) && bytes(b, y) && std::memcmp(x, y, 16) == 0;
}

// The idle time-out while a request head arrives: the deadline for the whole
// head, in whole seconds (libmicrohttpd counts seconds).
unsigned HeadTimeoutS(const WebSettings& s) {
    return static_cast<unsigned>(std::max(1, (s.RequestHeadDeadlineMs + 999) / 1000));
}

// libmicrohttpd's messages, at most one a second: a flood of refused
// connections must not flood the log as well.
void LogLimited(void*, const char* format, va_list args) {
    static std::atomic<int64_t> lastMs{0};
    static std::atomic<int> dropped{0};
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch()).count();
    int64_t last = lastMs.load();
    if (last != 0 && now - last < 1000) {
        ++dropped;
        return;
    }
    if (!lastMs.compare_exchange_strong(last, now)) {
        ++dropped;
        return;
    }
    const int n = dropped.exchange(0);
    std::string line = "MirelWeb: ";
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    line += text;
    while (!line.empty() && line.back() == '\n') line.pop_back();
    if (n > 0) line += " (" + std::to_string(n) + " more messages left out)";
    line += '\n';
    std::fputs(line.c_str(), stderr);
}

int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string HtmlEscape(const std::string& text) {
    std::string out;
    for (const char ch : text) {
        if (ch == '&') out += "&amp;";
        else if (ch == '<') out += "&lt;";
        else if (ch == '>') out += "&gt;";
        else if (ch == '"') out += "&quot;";
        else if (ch == '\'') out += "&#39;";
        else out += ch;
    }
    return out;
}

} // namespace

namespace {

WebServer::Reply MethodNotAllowed(const char* allow) { return WebServer::Reply::MethodNotAllowedReply(allow); }

// When a blocked address may try again: seconds from now (at least 1) and the station's clock time.
int64_t RetrySeconds(int64_t retryMs) { return std::max<int64_t>(1, (retryMs + 999) / 1000); }
std::string RetryClock(int64_t retryMs) {
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch()).count();
    return player::LocalTimeText(now + RetrySeconds(retryMs) * 1000);
}

WebServer::Reply TooManyLogins(int64_t retryMs) {
    const std::string seconds = std::to_string(RetrySeconds(retryMs));
    WebServer::Reply r = WebServer::Reply::Text(
        429, "Too many failed logins; try again at " + RetryClock(retryMs) + " (in " + seconds + " s)");
    r.Headers.emplace_back("Retry-After", seconds);
    return r;
}

// The login page with a message in the language of the recorder (wrong
// password, too many failed logins); the page holds "<!--message-->" for it.
WebServer::Reply LoginPage(WebServer::Reply page, unsigned status, const std::string& message) {
    if (page.Status != 200 || message.empty()) return page;
    const std::string mark = "<!--message-->";
    const size_t at = page.Body.find(mark);
    if (at != std::string::npos)
        page.Body.replace(at, mark.size(), "<p class=\"message\" role=\"alert\">" + HtmlEscape(message) + "</p>");
    page.Status = status;
    return page;
}

WebServer::Reply LoginsBusy() {
    WebServer::Reply r = WebServer::Reply::Text(503, "Too many logins at once; try again in a few seconds");
    r.Headers.emplace_back("Retry-After", "5");
    return r;
}

} // namespace

struct ServerAccess {
    // Percent escapes as libmicrohttpd decodes them, except that a decoded
    // NUL would cut the path short in the C string handed on: it becomes a
    // character no recording name holds, so such a request finds nothing.
    static size_t Unescape(void*, MHD_Connection*, char* s) {
        const size_t n = MHD_http_unescape(s);
        for (size_t i = 0; i < n; ++i)
            if (s[i] == '\0') s[i] = '\x7f';
        return n;
    }

    static MHD_Result Access(void* cls, MHD_Connection* c, const char* url, const char* method, const char* version,
                             const char* upload, size_t* uploadSize, void** state) {
        auto* self = static_cast<WebServer*>(cls);
        if (*state == nullptr) {
            *state = new WebServer::Request;
            return MHD_YES;
        }
        auto* r = static_cast<WebServer::Request*>(*state);
        if (*uploadSize > 0) {
            if (r->Body.size() + *uploadSize > MaxBody) r->TooLarge = true;
            else r->Body.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        self->RequestStarted(c); // the whole request is in: no deadline any more
        WebServer::Reply reply;
        try {
            // HTTP/1.1 requires Host (a request without one is malformed).
            if (version && std::strcmp(version, MHD_HTTP_VERSION_1_1) == 0 &&
                !MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST))
                reply = WebServer::Reply::Text(400, "Host header required");
            else
                reply = self->Dispatch(c, url ? url : "", method ? method : "", *r);
        } catch (const std::exception&) {
            reply = WebServer::Reply::Text(500, "Internal error");
        }
        return self->Send(c, reply, std::strcmp(method ? method : "", MHD_HTTP_METHOD_HEAD) == 0) ? MHD_YES : MHD_NO;
    }
    static void Completed(void* cls, MHD_Connection* c, void** state, MHD_RequestTerminationCode code) {
        delete static_cast<WebServer::Request*>(*state);
        *state = nullptr;
        if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) static_cast<WebServer*>(cls)->RequestEnded(c);
    }
    static MHD_Result Admit(void* cls, const sockaddr* addr, socklen_t) {
        return static_cast<WebServer*>(cls)->Admit(AddressText(addr)) ? MHD_YES : MHD_NO;
    }
    static void Connection(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
        auto* self = static_cast<WebServer*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) self->ConnectionStarted(c);
        else self->ConnectionClosed(c);
    }
};

WebServer::WebServer(WebSettings settings, const LiveStatus* live)
    : WebServer(std::vector<StationSetup>{StationSetup{"", std::move(settings), live}}) {}

WebServer::WebServer(std::vector<StationSetup> stations)
    : stations_(std::move(stations)), settings_(stations_.First().Settings),
      auth_(settings_.User, settings_.PasswordHash, {}, settings_.SessionLifetimeMs),
      overviews_(settings_.CacheDir.empty() ? DefaultCacheFolder() : settings_.CacheDir) {}

WebServer::~WebServer() { Stop(); }

bool WebServer::Start(std::string* error) {
    // Clips of a service that ended while making them.
    RemoveLeftoverClips(overviews_.Folder() + "clips/");
    // One overview at a time on a machine of two cores or fewer, two on a larger one.
    overviewWorker_ =
        std::make_unique<OverviewWorker>(overviews_, std::thread::hardware_concurrency() > 2 ? 2 : 1);
    // Every station's folders in one watch (a recording is known by its path).
    std::vector<WebChannel> folders;
    for (size_t i = 0; i < stations_.Size(); ++i) {
        const auto& chs = stations_.At(i).Settings.Channels;
        folders.insert(folders.end(), chs.begin(), chs.end());
    }
    folderWatch_ = std::make_unique<FolderWatch>(std::move(folders),
                                                 [this](const WebChannel& ch, const std::string& name) {
                                                     if (const auto rec = FindRecording(ch, name, false))
                                                         overviewWorker_->Prefetch(rec->Path);
                                                 });
    folderWatch_->Start(); // without it, overviews are worked out when first asked for
    sockaddr_storage addr{};
    // A thread per connection: a server-sent event stream waits for the next
    // state in its own thread and holds up nobody else, and a clip is made in
    // the thread of the client that asked. What keeps slow or idle clients
    // from taking every thread: a limit per address, and the watcher, which
    // shuts a connection whose request head has not arrived in time.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_AUTO | MHD_USE_ERROR_LOG;
    stopping_ = false;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, settings_.Bind.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(settings_.Port));
    } else if (inet_pton(AF_INET6, settings_.Bind.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(settings_.Port));
        flags |= MHD_USE_IPv6;
    } else {
        if (error) *error = "BIND \"" + settings_.Bind + "\" is not an IP address";
        return false;
    }
    daemon_ = MHD_start_daemon(flags, static_cast<uint16_t>(settings_.Port), &ServerAccess::Admit, this,
                               &ServerAccess::Access, this, MHD_OPTION_EXTERNAL_LOGGER, &LogLimited, nullptr,
                               MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&addr),
                               MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(std::max(1, settings_.MaxConnections)),
                               MHD_OPTION_CONNECTION_TIMEOUT, HeadTimeoutS(settings_),
                               MHD_OPTION_UNESCAPE_CALLBACK, &ServerAccess::Unescape, nullptr,
                               MHD_OPTION_NOTIFY_COMPLETED, &ServerAccess::Completed, this,
                               MHD_OPTION_NOTIFY_CONNECTION, &ServerAccess::Connection, this, MHD_OPTION_END);
    if (!daemon_) {
        if (error)
            *error = "cannot listen on " + settings_.Bind + ":" + std::to_string(settings_.Port) + " (" +
                     ErrnoMessage(errno) + ")";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : static_cast<uint16_t>(settings_.Port);
    {
        std::lock_guard<std::mutex> g(pendingMutex_);
        watchStop_ = false;
    }
    watcher_ = std::thread([this] { Watch(); });
    return true;
}

void WebServer::Stop() {
    stopping_ = true; // event streams end within a second, clips are stopped
    if (folderWatch_) folderWatch_->Stop();
    if (overviewWorker_) overviewWorker_->Stop(); // a decode under way ends at its next block
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    folderWatch_.reset();
    overviewWorker_.reset();
    {
        std::lock_guard<std::mutex> g(pendingMutex_);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
}

void WebServer::Watch() {
    const int64_t deadline = std::max(100, settings_.RequestHeadDeadlineMs);
    const auto step = std::chrono::milliseconds(std::clamp<int64_t>(deadline / 4, 20, 1000));
    std::unique_lock<std::mutex> g(pendingMutex_);
    while (!watchWake_.wait_for(g, step, [this] { return watchStop_; })) {
        const int64_t now = SteadyMs();
        for (auto& [c, p] : pending_)
            if (!p.Busy && p.Fd >= 0 && now - p.SinceMs > deadline) {
                // The connection's thread sees the end of the stream and closes
                // it; the socket stays open until ConnectionClosed, which waits
                // for this mutex.
                ::shutdown(p.Fd, SHUT_RDWR);
                p.Fd = -1;
            }
    }
}

bool WebServer::Admit(const std::string& address) {
    // The trusted proxy brings every browser's connections: only the overall limit holds for it.
    if (IsTrustedProxy(address)) return true;
    // The listening thread accepts, asks here and announces each connection
    // (ConnectionStarted) in turn, so every earlier one is counted already.
    std::lock_guard<std::mutex> g(pendingMutex_);
    int open = 0;
    for (const auto& [c, p] : pending_) open += p.Address == address ? 1 : 0;
    return open < settings_.MaxConnectionsPerAddress;
}

bool WebServer::IsTrustedProxy(const std::string& address) const {
    return !settings_.TrustedProxy.empty() && SameAddress(address, settings_.TrustedProxy);
}

void WebServer::ConnectionStarted(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    const std::string address = ClientAddress(c);
    std::lock_guard<std::mutex> g(pendingMutex_);
    pending_[c] = Pending{info ? info->connect_fd : -1, SteadyMs(), false, address};
}

void WebServer::ConnectionClosed(MHD_Connection* c) {
    std::lock_guard<std::mutex> g(pendingMutex_);
    pending_.erase(c);
}

void WebServer::RequestStarted(MHD_Connection* c) {
    // A download may wait on a paused player for a while: the short time-out
    // of the head no longer applies.
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, static_cast<unsigned>(std::max(1, settings_.IdleTimeoutS)));
    std::lock_guard<std::mutex> g(pendingMutex_);
    auto it = pending_.find(c);
    if (it != pending_.end()) it->second.Busy = true;
}

void WebServer::RequestEnded(MHD_Connection* c) {
    // The next request on a kept-alive connection has the same time for its head.
    MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, HeadTimeoutS(settings_));
    std::lock_guard<std::mutex> g(pendingMutex_);
    auto it = pending_.find(c);
    if (it != pending_.end()) {
        it->second.Busy = false;
        it->second.SinceMs = SteadyMs();
    }
}

WebAuth::Outcome WebServer::Authenticated(MHD_Connection* c, const std::string& address, bool allowBasic,
                                          std::string* session) {
    session->clear();
    if (const char* cookie = MHD_lookup_connection_value(c, MHD_COOKIE_KIND, CookieName))
        if (auth_.SessionValid(cookie)) {
            *session = cookie;
            return WebAuth::Outcome::Right;
        }
    if (!allowBasic) return WebAuth::Outcome::Wrong;
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(c, &password);
    if (!user) return WebAuth::Outcome::Wrong;
    const WebAuth::Outcome outcome = auth_.Attempt(address, user, password ? password : "");
    if (password) {
        std::memset(password, 0, std::strlen(password));
        MHD_free(password);
    }
    MHD_free(user);
    return outcome;
}

bool WebServer::ViaTls(MHD_Connection* c, const std::string& address) const {
    // Only the configured proxy may say how the browser reached it.
    if (settings_.TrustedProxy.empty() || !SameAddress(address, settings_.TrustedProxy)) return false;
    const char* proto = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-Proto");
    if (!proto) return false;
    std::string p(proto);
    const size_t comma = p.find(','); // the first hop's, when proxies are chained
    if (comma != std::string::npos) p.resize(comma);
    p.erase(std::remove_if(p.begin(), p.end(), [](char ch) { return ch == ' ' || ch == '\t'; }), p.end());
    std::transform(p.begin(), p.end(), p.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return p == "https";
}

std::string WebServer::CookieAttributes(MHD_Connection* c, const std::string& address) const {
    return std::string("; Path=/; HttpOnly; SameSite=Strict") + (ViaTls(c, address) ? "; Secure" : "");
}

WebServer::Reply WebServer::Dispatch(MHD_Connection* c, const std::string& fullUrl, const std::string& method,
                                     const Request& r) {
    const bool head = method == MHD_HTTP_METHOD_HEAD;
    const bool get = method == MHD_HTTP_METHOD_GET || head;
    const bool post = method == MHD_HTTP_METHOD_POST;
    if (!get && !post)
        return MethodNotAllowed(fullUrl == "/login"    ? "GET, HEAD, POST"
                                : fullUrl == "/logout" ? "POST"
                                                       : "GET, HEAD");
    if (r.TooLarge) return Reply::Text(413, "Request too large");
    const std::string address = ClientAddress(c);
    // "/s/<name>/..." is that station's; the login, logout and the pages'
    // files are the service's, under no prefix.
    const Stations::Route route = stations_.Resolve(fullUrl);
    const std::string& url = route.Prefixed ? route.Url : fullUrl;
    const std::vector<std::string> p = SplitPath(url);

    // What needs no login: the login page and the files it uses.
    if (fullUrl == "/login") {
        if (post) return Login(c, address, r);
        const bool failed = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "failed") != nullptr;
        return LoginPage(Page("login.html", "text/html; charset=utf-8"), 200, failed ? GetText(18714) : "");
    }
    if (post && fullUrl != "/logout") return MethodNotAllowed("GET, HEAD"); // nothing else takes a form
    if (!post && fullUrl == "/logout") return MethodNotAllowed("POST");
    if (fullUrl == "/favicon.ico") return Reply::Text(204, ""); // none; spares the browser a 404
    if (!route.Prefixed && p.size() == 2 && p[0] == "static") {
        static const std::pair<const char*, const char*> files[] = {
            {"style.css", "text/css; charset=utf-8"},
            {"app.js", "text/javascript; charset=utf-8"},
            {"alarms.js", "text/javascript; charset=utf-8"},
            {"daylog.js", "text/javascript; charset=utf-8"},
        };
        for (const auto& [name, type] : files)
            if (p[1] == name) {
                Reply x = Page(name, type);
                x.Cacheable = true;
                return x;
            }
        return Reply::Text(404, "Not found");
    }

    // /metrics: a scraper's bearer token ([WEB] METRICS_TOKEN), else the login
    // of the API. A wrong token counts as a failed login.
    const bool metrics = url == "/metrics";
    if (metrics) {
        switch (CheckMetricsToken(auth_, address, settings_.MetricsToken,
                                  MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION))) {
        case MetricsToken::Right:
            return route.Prefixed
                       ? (route.Target ? MetricsPage(route.Target) : Reply::Text(404, "No such station"))
                       : MetricsPage(nullptr);
        case MetricsToken::Blocked:
            return TooManyLogins(auth_.RetryAfterMs(address));
        case MetricsToken::Wrong: {
            Reply x = Reply::Text(401, "Authentication required");
            x.Headers.emplace_back("WWW-Authenticate", "Bearer realm=\"Mirel\"");
            return x;
        }
        case MetricsToken::None:
            break;
        }
    }

    // Scripts may use HTTP Basic on the data; the pages use the session cookie.
    const bool api = !p.empty() && (p[0] == "api" || p[0] == "audio" || url == "/events" || metrics);
    std::string session;
    switch (Authenticated(c, address, api, &session)) {
    case WebAuth::Outcome::Right:
        break;
    case WebAuth::Outcome::Blocked:
        return TooManyLogins(auth_.RetryAfterMs(address));
    case WebAuth::Outcome::Busy:
        return LoginsBusy();
    case WebAuth::Outcome::Wrong: {
        if (!api) return Reply::Redirect("/login");
        Reply x = Reply::Text(401, "Authentication required");
        x.Headers.emplace_back("WWW-Authenticate", "Basic realm=\"Mirel\", charset=\"UTF-8\"");
        return x;
    }
    }

    if (fullUrl == "/logout") {
        if (!session.empty()) auth_.EndSession(session); // its event streams end too
        Reply x = Reply::Redirect("/login");
        x.Headers.emplace_back("Set-Cookie", std::string(CookieName) + "=; Max-Age=0" + CookieAttributes(c, address));
        return x;
    }
    if (!get) return MethodNotAllowed("GET, HEAD");
    if (!route.Target) return Reply::Text(404, "No such station");
    if (route.Prefixed && url.empty()) return Reply::Redirect(fullUrl + "/");
    if (url == "/api/stations") return Reply::JsonText(stations_.ListJson());
    if (metrics) return MetricsPage(route.Prefixed ? route.Target : nullptr);
    return StationRequest(c, *route.Target, url, head, session);
}

WebServer::Reply WebServer::StationRequest(MHD_Connection* c, const Station& st, const std::string& url,
                                           bool head, const std::string& session) {
    const std::vector<std::string> p = SplitPath(url);
    if (url == "/") return Page("index.html", "text/html; charset=utf-8");
    if (p.size() == 2 && p[0] == "api" && p[1] == "channels") return Channels(st);
    if (p.size() == 2 && p[0] == "api" && p[1] == "errors") return ErrorLines(st);
    if (p.size() == 2 && p[0] == "api" && p[1] == "status")
        return Reply::JsonText(st.Live ? st.Live->Current() : "{\"recorder\":false}");
    if (url == "/events") return Events(st, session);
    if (p.size() == 4 && p[0] == "api" && p[1] == "overview") return OverviewOf(st, p[2], p[3]);
    if (url == "/api/clip") return ClipOf(st, c, head);
    if (url == "/api/formats") return Formats();
    if (url == "/api/texts") return Texts();
    if (p.size() == 4 && p[0] == "api" && p[1] == "days") return Days(st, p[2], p[3]);
    if (p.size() == 4 && p[0] == "api" && p[1] == "next") return Next(st, p[2], p[3]);
    // The day logs beside the recordings: the day view's titles and loudness,
    // the search across days, the day's loudness report.
    auto arg = [c](const char* name) {
        const char* v = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, name);
        return std::string(v ? v : "");
    };
    if (p.size() == 4 && p[0] == "api" && p[1] == "daylog") return DayLogOf(st.Settings, p[2], p[3]);
    if (url == "/api/find") return FindOf(st.Settings, arg("channel"), arg("q"), arg("from"), arg("to"));
    if (p.size() == 4 && p[0] == "api" && p[1] == "report")
        return ReportOf(st.Settings, p[2], p[3], arg("format") == "csv");
    if (p.size() == 3 && p[0] == "audio") return Audio(st, c, p[1], p[2]);
    return Reply::Text(404, "Not found");
}

WebServer::Reply WebServer::Login(MHD_Connection* c, const std::string& address, const Request& r) {
    std::string body = r.Body;
    for (char& ch : body)
        if (ch == '+') ch = ' ';
    const QUrlQuery form(QString::fromUtf8(body.data(), static_cast<qsizetype>(body.size())));
    const std::string user = form.queryItemValue("user", QUrl::FullyDecoded).toStdString();
    std::string password = form.queryItemValue("password", QUrl::FullyDecoded).toStdString();
    const WebAuth::Outcome outcome = auth_.Attempt(address, user, password);
    std::fill(password.begin(), password.end(), '\0');
    std::fill(body.begin(), body.end(), '\0');
    if (outcome == WebAuth::Outcome::Blocked) {
        // A page that says when to try again, in place of the form's answer.
        const int64_t retryMs = auth_.RetryAfterMs(address);
        Reply x = LoginPage(Page("login.html", "text/html; charset=utf-8"), 429,
                            GetTextFmt(18715, {RetryClock(retryMs), static_cast<long long>(RetrySeconds(retryMs))}));
        if (x.Status != 429) return TooManyLogins(retryMs); // the page is missing
        x.Headers.emplace_back("Retry-After", std::to_string(RetrySeconds(retryMs)));
        return x;
    }
    if (outcome == WebAuth::Outcome::Busy) return LoginsBusy();
    if (outcome == WebAuth::Outcome::Wrong) return Reply::Redirect("/login?failed=1");
    Reply x = Reply::Redirect("/");
    x.Headers.emplace_back("Set-Cookie", std::string(CookieName) + "=" + auth_.NewSession() + CookieAttributes(c, address));
    return x;
}

namespace {

// One client's event stream: the state whenever it changes, a comment line
// every 15 s so that proxies keep the connection, the end when the server stops.
struct EventStreamState {
    const LiveStatus* Live = nullptr;
    const std::atomic<bool>* Stopping = nullptr;
    WebAuth* Auth = nullptr;
    std::string Session; // checked every second: logout and expiry end the stream
    uint64_t Seen = 0;
    bool First = true;
    std::string Pending;
    size_t Pos = 0;
};

ssize_t EventStreamRead(void* cls, uint64_t, char* buf, size_t max) {
    auto* st = static_cast<EventStreamState*>(cls);
    auto ended = [st] { return st->Stopping->load() || (!st->Session.empty() && !st->Auth->SessionValid(st->Session)); };
    while (st->Pos >= st->Pending.size()) {
        if (ended()) return MHD_CONTENT_READER_END_OF_STREAM;
        st->Pending.clear();
        st->Pos = 0;
        uint64_t version = 0;
        std::string json = st->Live ? st->Live->Current(&version) : std::string("{\"recorder\":false}");
        if (st->First || version != st->Seen) {
            st->First = false;
            st->Seen = version;
            st->Pending = "data: " + json + "\n\n";
            break;
        }
        // Wait in steps of a second, so a stopping server is not held up.
        bool changed = false;
        for (int i = 0; i < 15 && !changed && !ended(); ++i) {
            if (!st->Live) std::this_thread::sleep_for(std::chrono::seconds(1));
            else if (!st->Live->WaitForChange(st->Seen, 1000)) return MHD_CONTENT_READER_END_OF_STREAM;
            else {
                uint64_t v = 0;
                st->Live->Current(&v);
                changed = v != st->Seen;
            }
        }
        if (ended()) return MHD_CONTENT_READER_END_OF_STREAM;
        if (!changed) st->Pending = ": keep-alive\n\n";
    }
    const size_t n = std::min(max, st->Pending.size() - st->Pos);
    std::memcpy(buf, st->Pending.data() + st->Pos, n); // NOLINT(bugprone-not-null-terminated-result): a byte stream, not a C string
    st->Pos += n;
    return static_cast<ssize_t>(n);
}

void EventStreamFree(void* cls) { delete static_cast<EventStreamState*>(cls); }

// A clip as its job makes it; a failure after the first byte ends the
// response early (the client sees a short file).
ssize_t ClipRead(void* cls, uint64_t, char* buf, size_t max) {
    ClipStream& clip = **static_cast<std::shared_ptr<ClipStream>*>(cls);
    const long n = clip.Read(buf, max);
    if (n > 0) return n;
    if (n == 0) return MHD_CONTENT_READER_END_OF_STREAM;
    std::fprintf(stderr, "MirelWeb: a clip ended early: %s\n", clip.Failure().c_str());
    return MHD_CONTENT_READER_END_WITH_ERROR;
}

void ClipFree(void* cls) {
    delete static_cast<std::shared_ptr<ClipStream>*>(cls);
} // stops a running job

} // namespace

int WebServer::Send(MHD_Connection* c, Reply& x, bool) {
    MHD_Response* resp = nullptr;
    if (x.EventStream) {
        auto* st = new EventStreamState;
        st->Live = x.Live;
        st->Stopping = &stopping_;
        st->Auth = &auth_;
        st->Session = x.Session;
        resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &EventStreamRead, st, &EventStreamFree);
        if (!resp) delete st;
    } else if (x.Clip) {
        auto* st = new std::shared_ptr<ClipStream>(std::move(x.Clip));
        resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, &ClipRead, st, &ClipFree);
        if (!resp) delete st;
    } else if (x.NoLength) {
        resp = MHD_create_response_from_callback(
            MHD_SIZE_UNKNOWN, 4096, [](void*, uint64_t, char*, size_t) -> ssize_t { return MHD_CONTENT_READER_END_OF_STREAM; },
            nullptr, nullptr);
    } else if (x.Fd >= 0) {
        resp = MHD_create_response_from_fd_at_offset64(x.Length, x.Fd, x.Offset);
        if (!resp) ::close(x.Fd);
        x.Fd = -1;
    } else {
        resp = MHD_create_response_from_buffer(x.Body.size(), x.Body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!resp) return 0;
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, x.Type.c_str());
    MHD_add_response_header(resp, "Content-Security-Policy",
                            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                            "media-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; "
                            "form-action 'self'; frame-ancestors 'none'");
    MHD_add_response_header(resp, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(resp, "X-Frame-Options", "DENY");
    MHD_add_response_header(resp, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, x.Cacheable ? "no-cache" : "no-store, private");
    for (const auto& [k, v] : x.Headers) MHD_add_response_header(resp, k.c_str(), v.c_str());
    const MHD_Result ok = MHD_queue_response(c, x.Status, resp);
    MHD_destroy_response(resp);
    return ok == MHD_YES;
}

} // namespace mirel::web
