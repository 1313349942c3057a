// The web service against clients that do not play fair: a flood of slow
// request heads from one address, logins sent all at once, links in a
// recording folder that lead out of it, event streams and clips whose reason
// to run has gone, and HTTP details (Range units, Allow, Host, Secure).
// Real requests over loopback; the service in-process or as the program.
#include "TestUtil.h"
#include "WebAuth.h"
#include "WebClient.h"
#include "WebServer.h"

#include "settings/Catalogue.h"
#include "settings/rGlobals.h"
#include "save/SavePlan.h"
#include "language/ML.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

using namespace mirel;
using namespace mirel::web;
using Clock = std::chrono::steady_clock;

namespace {

const std::string User = "editor";
const std::string Password = "correct horse";

int64_t MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

using Response = test::HttpResponse;
using Ask = test::HttpAsk;

Ask WithTimeout(long ms) {
    Ask a;
    a.TimeoutMs = ms;
    return a;
}
Ask WithBasic(const std::string& userPass) {
    Ask a;
    a.UserPass = userPass;
    return a;
}

Response Request(uint16_t port, const std::string& path, const Ask& a = {}) {
    return test::HttpRequest(port, path, a);
}

// A TCP connection to the service from a chosen loopback address; -1 on failure.
int Connect(uint16_t port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends a raw request and reads the status line's code (0 when none came).
int RawStatus(uint16_t port, const std::string& request) {
    const int fd = Connect(port, "127.0.0.1");
    if (fd < 0) return 0;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[256] = {};
    const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    ::close(fd);
    int status = 0;
    if (n > 12 && std::sscanf(buf, "HTTP/1.%*d %d", &status) == 1) return status;
    return 0;
}

// A 16-bit stereo 44.1 kHz WAV header for ms of audio; the data itself is
// left to a sparse file (silence that takes no disk).
void SparseWav(const std::string& path, int64_t ms) {
    const uint32_t data = static_cast<uint32_t>(44100LL * ms / 1000 * 4);
    std::string w = "RIFF";
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    u32(36 + data);
    w += "WAVEfmt ";
    u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
    w += "data";
    u32(data);
    test::WriteFile(path, w);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(w.size() + data)), 0);
}

int Mp3FormatId() {
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (player::AudioFileExtension(r.encFormat) == ".mp3" && r.SampleRate == 44100 && r.Channels == 2 &&
            r.BitRate == 128)
            return r.Id;
    }
    return 0;
}

int WavFormatId() {
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (r.encFormat == efWAV && r.SampleRate == 44100 && r.Channels == 2) return r.Id;
    }
    return 0;
}

// The names in a folder (none when it is missing).
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

const std::string* hash = nullptr;

class HostileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(InitCrypto());
        curl_global_init(CURL_GLOBAL_DEFAULT);
        if (!hash) hash = new std::string(HashPassword(Password));
        ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng");
    }

    WebSettings Settings() {
        WebSettings s;
        s.Port = 0;
        s.User = User;
        s.PasswordHash = *hash;
        s.Channels.push_back(WebChannel{1, "News", root_.Path() + "a/", "A_"});
        s.StaticDir = std::string(MIREL_BIN_DIR) + "/web/";
        s.Plugins = PluginSet::Find(MIREL_BIN_DIR); // the clips' plug-ins beside the programs
        s.ErrorLogFile = root_.Path() + "log.txt";
        s.CacheDir = root_.Path() + "cache/";
        s.TrustedProxy = "127.0.0.1";
        s.RequestHeadDeadlineMs = 1500;
        return s;
    }
    void SetUp() override {
        ASSERT_EQ(::mkdir((root_.Path() + "a").c_str(), 0700), 0);
        test::WriteFile(root_.Path() + "a/A_20261212_090000.mp3", std::string(1000, 'x'));
    }
    void Start(const WebSettings& s) {
        server_ = std::make_unique<WebServer>(s);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        port_ = server_->Port();
    }
    std::string Session() {
        std::string body = "user=" + User + "&password=correct+horse";
        Ask a;
        a.Post = &body;
        const std::string cookie = Request(port_, "/login", a).Header("set-cookie");
        return cookie.substr(0, cookie.find(';'));
    }
    std::string Auth() const { return User + ":" + Password; }

    test::TempFolder root_;
    std::unique_ptr<WebServer> server_;
    uint16_t port_ = 0;
};

// 300 connections from one address that send a header line now and then: at
// most 16 are kept, each only until the head's deadline; another address is
// served at once all the while, and the flooding address again afterwards.
TEST_F(HostileTest, ASlowHeaderFloodFromOneAddressLeavesOthersServed) {
    Start(Settings());
    std::vector<int> flood;
    for (int i = 0; i < 300; ++i) {
        const int fd = Connect(port_, "127.0.0.3"); // not the trusted proxy
        ASSERT_GE(fd, 0) << i;
        const char head[] = "GET /login HTTP/1.1\r\nHost: x\r\n";
        (void)::send(fd, head, sizeof head - 1, MSG_NOSIGNAL);
        flood.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop) {
            for (int fd : flood) (void)::send(fd, "X-A: b\r\n", 8, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int round = 0; round < 3; ++round) {
        const auto t = Clock::now();
        Ask a;
        a.From = "127.0.0.2";
        a.TimeoutMs = 5000;
        const Response r = Request(port_, "/login", a);
        EXPECT_EQ(r.Status, 200) << curl_easy_strerror(r.Code);
        EXPECT_LT(MsSince(t), 1000) << "round " << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The heads never end: every flooding connection is closed by the server
    // (refused at once or at the deadline), however busily it trickles.
    const auto t = Clock::now();
    const bool allClosed = WaitFor([&] {
        for (int fd : flood) {
            char b;
            const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        }
        return true;
    }, 5000);
    EXPECT_TRUE(allClosed);
    EXPECT_LT(MsSince(t), 4000);
    stop = true;
    trickle.join();
    for (int fd : flood) ::close(fd);
    Ask again;
    again.From = "127.0.0.3";
    EXPECT_EQ(Request(port_, "/login", again).Status, 200);
}

// Behind a reverse proxy every browser comes from the proxy's address: the
// limit per address does not hold for the trusted proxy (the overall one
// does), while any other address keeps its 16.
TEST_F(HostileTest, TheTrustedProxyIsNotHeldToOneAddresssLimit) {
    Start(Settings());
    const struct {
        const char* from;
        size_t kept;
    } cases[] = {{"127.0.0.1", 24}, {"127.0.0.4", 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        std::vector<int> open;
        for (int i = 0; i < 24; ++i) {
            const int fd = Connect(port_, c.from);
            ASSERT_GE(fd, 0) << i;
            open.push_back(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        size_t kept = 0;
        for (int fd : open) {
            char b;
            const ssize_t n = ::recv(fd, &b, 1, MSG_DONTWAIT | MSG_PEEK);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) ++kept;
        }
        EXPECT_EQ(kept, c.kept);
        for (int fd : open) ::close(fd);
        Ask a;
        a.From = c.from;
        EXPECT_TRUE(WaitFor([&] { return Request(port_, "/login", a).Status == 200; }, 3000)) << "served again";
    }
}

// The HTTP details, one table: Range units in any case, Allow on every 405,
// Host required by HTTP/1.1, Secure on the cookie only when the configured
// proxy says the browser came by TLS.
TEST_F(HostileTest, HttpDetailsFollowTheProtocol) {
    Start(Settings());
    struct Case {
        const char* what;
        std::string method, path;
        std::vector<std::string> headers;
        std::string from;
        long status;
        std::string header, value; // a header expected ("" value: absent)
    } cases[] = {
        {"Range unit in capitals", "GET", "/audio/1/A_20261212_090000.mp3", {"Range: Bytes=0-9"}, "", 206, "content-range", "bytes 0-9/1000"},
        {"Range unit upper case", "GET", "/audio/1/A_20261212_090000.mp3", {"Range: BYTES=-10"}, "", 206, "content-range", "bytes 990-999/1000"},
        {"POST on data", "POST", "/api/channels", {}, "", 405, "allow", "GET, HEAD"},
        {"PUT on a page", "PUT", "/", {}, "", 405, "allow", "GET, HEAD"},
        {"DELETE on the login", "DELETE", "/login", {}, "", 405, "allow", "GET, HEAD, POST"},
        {"GET on logout", "GET", "/logout", {}, "", 405, "allow", "POST"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Ask a;
        a.Method = c.method;
        a.Headers = c.headers;
        a.UserPass = Auth();
        a.From = c.from;
        std::string empty;
        if (c.method == "POST") a.Post = &empty;
        const Response r = Request(port_, c.path, a);
        EXPECT_EQ(r.Status, c.status);
        EXPECT_EQ(r.Header(c.header), c.value);
    }

    // Host: required by HTTP/1.1, not by HTTP/1.0.
    EXPECT_EQ(RawStatus(port_, "GET /login HTTP/1.1\r\n\r\n"), 400);
    EXPECT_EQ(RawStatus(port_, "GET /login HTTP/1.1\r\nHost: a\r\n\r\n"), 200);
    EXPECT_EQ(RawStatus(port_, "GET /login HTTP/1.0\r\n\r\n"), 200);

    // Secure: X-Forwarded-Proto counts from the trusted proxy (127.0.0.1) only.
    struct CookieCase {
        const char* from;
        const char* proto; // nullptr: none
        bool secure;
    } cookies[] = {
        {"127.0.0.1", "https", true}, {"127.0.0.1", "HTTPS", true}, {"127.0.0.1", "http", false},
        {"127.0.0.1", nullptr, false}, {"127.0.0.2", "https", false},
    };
    for (const CookieCase& c : cookies) {
        SCOPED_TRACE(std::string(c.from) + " " + (c.proto ? c.proto : "-"));
        std::string body = "user=" + User + "&password=correct+horse";
        Ask a;
        a.Post = &body;
        a.From = c.from;
        if (c.proto) a.Headers.push_back(std::string("X-Forwarded-Proto: ") + c.proto);
        const std::string cookie = Request(port_, "/login", a).Header("set-cookie");
        ASSERT_NE(cookie.find("mirel_session="), std::string::npos);
        EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.secure) << cookie;
    }
}

TEST_F(HostileTest, NoProxyTrustedMeansNoSecureCookieFromForwardedHeaders) {
    WebSettings s = Settings();
    s.TrustedProxy.clear();
    Start(s);
    std::string body = "user=" + User + "&password=correct+horse";
    Ask a;
    a.Post = &body;
    a.Headers.push_back("X-Forwarded-Proto: https");
    const std::string cookie = Request(port_, "/login", a).Header("set-cookie");
    ASSERT_NE(cookie.find("mirel_session="), std::string::npos);
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << cookie;
}

// Links named like recordings: one to a system file, one to the settings
// file beside the folder, one to audio outside: none is served, listed, or
// clipped; a link to a recording inside the folder stays one.
TEST_F(HostileTest, LinksOutOfTheRecordingFolderAreNotRecordings) {
    const std::string a = root_.Path() + "a/";
    test::WriteFile(root_.Path() + "MirelRec.ini", "[WEB]\nPASSWORD_HASH=Secret-hash\n");
    SparseWav(root_.Path() + "outside.wav", 20000);
    SparseWav(a + "A_20261212_100000.wav", 20000);
    ASSERT_EQ(::symlink("/etc/passwd", (a + "A_20261212_110000.mp3").c_str()), 0);
    ASSERT_EQ(::symlink("../MirelRec.ini", (a + "A_20261212_120000.mp3").c_str()), 0);
    ASSERT_EQ(::symlink((root_.Path() + "outside.wav").c_str(), (a + "A_20261212_130000.wav").c_str()), 0);
    ASSERT_EQ(::symlink("A_20261212_100000.wav", (a + "A_20261212_140000.wav").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (a + "A_20261212_150000.mp3").c_str()), 0);
    Start(Settings());

    struct Case {
        const char* name;
        long status;
    } cases[] = {
        {"A_20261212_110000.mp3", 404}, {"A_20261212_120000.mp3", 404}, {"A_20261212_130000.wav", 404},
        {"A_20261212_150000.mp3", 404}, {"A_20261212_140000.wav", 200}, {"A_20261212_100000.wav", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ask ask;
        ask.UserPass = Auth();
        ask.Headers.push_back("Range: bytes=0-99");
        const Response r = Request(port_, std::string("/audio/1/") + c.name, ask);
        EXPECT_EQ(r.Status == 206 ? 200 : r.Status, c.status);
        EXPECT_EQ(r.Body.find("root:"), std::string::npos);
        EXPECT_EQ(r.Body.find("Secret"), std::string::npos);
        ask.Headers.clear();
        if (c.status == 404) {
            EXPECT_EQ(Request(port_, std::string("/api/next/1/") + c.name, ask).Status, 404);
            EXPECT_EQ(Request(port_, std::string("/api/overview/1/") + c.name, ask).Status, 404);
        }
    }
    Ask ask;
    ask.UserPass = Auth();
    const Response day = Request(port_, "/api/days/1/2026-12-12", ask);
    std::vector<std::string> listed;
    const QJsonArray recordings = QJsonDocument::fromJson(QByteArray::fromStdString(day.Body))["recordings"].toArray();
    for (qsizetype i = 0; i < recordings.size(); ++i) listed.push_back(recordings[i]["name"].toString().toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{"A_20261212_090000.mp3", "A_20261212_100000.wav", "A_20261212_140000.wav"}))
        << day.Body;
    // Playing on never leads out either: the 20 s recording from 12:59:40
    // would be continued by the outside link at 13:00:00.
    SparseWav(a + "A_20261212_125940.wav", 20000);
    const Response next = Request(port_, "/api/next/1/A_20261212_125940.wav", ask);
    EXPECT_EQ(next.Status, 200);
    EXPECT_EQ(next.Body, "{\"next\":null}");
    // A clip of the audio outside, through its link: nothing covers the start.
    const int id = Mp3FormatId();
    ASSERT_NE(id, 0);
    const Response clip = Request(
        port_, "/api/clip?channel=1&from=2026-12-12T13:00:01&to=2026-12-12T13:00:03&format=" + std::to_string(id), ask);
    EXPECT_EQ(clip.Status, 404);
}

// An undecodable file is listed but marked, so the page does not count it.
TEST_F(HostileTest, TheDayListMarksUndecodableFiles) {
    test::WriteFile(root_.Path() + "a/A_20261212_100000.wav", std::string(3000, 'z'));
    SparseWav(root_.Path() + "a/A_20261212_110000.wav", 2000);
    Start(Settings());
    Ask ask;
    ask.UserPass = Auth();
    const Response day = Request(port_, "/api/days/1/2026-12-12", ask);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(day.Body))["recordings"].toArray();
    ASSERT_EQ(list.size(), 3) << day.Body;
    std::map<std::string, bool> undecodable;
    for (qsizetype i = 0; i < list.size(); ++i)
        undecodable[list[i]["name"].toString().toStdString()] = list[i]["undecodable"].toBool();
    EXPECT_TRUE(undecodable["A_20261212_090000.mp3"]); // 1000 bytes of 'x'
    EXPECT_TRUE(undecodable["A_20261212_100000.wav"]);
    EXPECT_FALSE(undecodable["A_20261212_110000.wav"]);
}

// The end of a session ends its open event streams: a logout at once, the
// session's expiry within a second of it.
TEST_F(HostileTest, TheEndOfASessionEndsItsEventStreams) {
    struct Case {
        const char* what;
        int64_t lifetimeMs;
        bool logout;
    } cases[] = {{"logout", WebAuth::SessionLifetimeMs, true}, {"expiry", 1500, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WebSettings s = Settings();
        s.SessionLifetimeMs = c.lifetimeMs;
        Start(s);
        const auto loggedIn = Clock::now();
        const std::string session = Session();
        ASSERT_FALSE(session.empty());
        std::atomic<bool> ended{false};
        std::string got;
        std::thread stream([&] {
            Ask a;
            a.Headers.push_back("Cookie: " + session);
            a.TimeoutMs = 20000;
            got = Request(port_, "/events", a).Body;
            ended = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(ended.load());
        auto t = Clock::now();
        if (c.logout) {
            Ask out;
            out.Headers.push_back("Cookie: " + session);
            std::string none;
            out.Post = &none;
            EXPECT_EQ(Request(port_, "/logout", out).Status, 303);
        } else {
            t = loggedIn + std::chrono::milliseconds(c.lifetimeMs);
        }
        EXPECT_TRUE(WaitFor([&] { return ended.load(); }, 8000));
        EXPECT_LT(MsSince(t), 2500);
        stream.join();
        EXPECT_EQ(got.rfind("data: ", 0), 0u) << got;
        server_.reset();
    }
}

// Clips: HEAD only checks; a client that gives up stops its clip, and
// nothing is left in the work folder; leftovers of an earlier run go at start.
TEST_F(HostileTest, ClipsStopWithTheirClientAndLeaveNothing) {
    const std::string clips = root_.Path() + "cache/clips/";
    ASSERT_EQ(::mkdir((root_.Path() + "cache").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(clips.c_str(), 0700), 0);
    test::WriteFile(clips + ".clip-0a1b.mp3.part-999999999-0", "left by a service that was killed");
    test::WriteFile(clips + "clip-0a1b.mp3", "a finished clip never unlinked");
    timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimes((clips + "clip-0a1b.mp3").c_str(), old), 0);
    test::WriteFile(clips + "keep.txt", "not a clip");
    SparseWav(root_.Path() + "a/A_20261212_100000.wav", 3600LL * 1000);
    Start(Settings());
    EXPECT_EQ(Names(clips), (std::vector<std::string>{"keep.txt"}));

    const int id = Mp3FormatId();
    ASSERT_NE(id, 0);
    const std::string query =
        "/api/clip?channel=1&from=2026-12-12T10:00:00&to=2026-12-12T10:59:00&format=" + std::to_string(id);
    Ask head;
    head.Method = "HEAD";
    head.UserPass = Auth();
    auto t = Clock::now();
    const Response h = Request(port_, query, head);
    EXPECT_EQ(h.Status, 200);
    EXPECT_NE(h.Header("content-disposition").find("A_20261212_100000_105900.mp3"), std::string::npos);
    EXPECT_LT(MsSince(t), 1000) << "HEAD encoded the clip";
    head.Headers.push_back("Range: bytes=0-0");
    EXPECT_EQ(Names(clips), (std::vector<std::string>{"keep.txt"}));

    // The client gives up after a moment: the job stops and its file goes.
    Ask get;
    get.UserPass = Auth();
    get.TimeoutMs = 700;
    t = Clock::now();
    const Response r = Request(port_, query, get);
    EXPECT_EQ(r.Code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(WaitFor([&] { return Names(clips).size() == 1; }, 3000)) << Names(clips).size();
    // The next clip starts at once (the one before is not still running).
    Ask small;
    small.UserPass = Auth();
    t = Clock::now();
    const Response s = Request(
        port_, "/api/clip?channel=1&from=2026-12-12T10:00:00&to=2026-12-12T10:00:02&format=" + std::to_string(id), small);
    EXPECT_EQ(s.Status, 200);
    EXPECT_LT(MsSince(t), 3000);
}

// The program: a spawned MirelWeb with its own settings folder and cache.
class WebProcess {
public:
    explicit WebProcess(const std::string& root) : root_(root) {
        const std::string settings = root + "settings/", rec = root + "rec/";
        ::mkdir(root.c_str(), 0700);
        ::mkdir(settings.c_str(), 0700);
        ::mkdir(rec.c_str(), 0700);
        ::mkdir((root + "cache").c_str(), 0700);
        port_ = FreePort();
        test::WriteFile(settings + "MirelRec.ini", "[RECORD_A]\nPATH=" + rec + "\nFNAME_PREFIX=A_\n[WEB]\nUSER=" + User +
                                                      "\nPASSWORD_HASH=" + *hash + "\nPORT=" + std::to_string(port_) +
                                                      "\nBIND=127.0.0.1\nCHANNELS=1\n");
        rec_ = rec;
    }
    ~WebProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& RecFolder() const { return rec_; }
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

    bool Spawn() {
        const std::string bin = std::string(MIREL_BIN_DIR) + "/MirelWeb";
        const std::string settings = root_ + "settings/";
        const char* argv[] = {bin.c_str(), "--settings-dir", settings.c_str(), nullptr};
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) env.emplace_back(*e);
        env.push_back("XDG_CACHE_HOME=" + root_ + "cache");
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, bin.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), envp.data()) != 0)
            return false;
        return WaitFor([&] { return Request(port_, "/login", WithTimeout(500)).Status == 200; }, 20000);
    }
    // Peak resident memory so far, in KiB (VmHWM).
    long PeakKiB() const {
        std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        return -1;
    }
    // SIGTERM; the exit code, or -1 when it has not ended within ms.
    int Terminate(int ms) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    static uint16_t FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            ::close(fd);
            return 0;
        }
        ::close(fd);
        return ntohs(a.sin_port);
    }
    std::string root_, rec_;
    uint16_t port_ = 0;
    pid_t pid_ = 0;
};

// 60 wrong logins sent at once: the limit holds (the attempts are counted
// before their checks), and only a few 64 MiB checks run at a time.
TEST_F(HostileTest, ParallelWrongLoginsAreLimitedAndMemoryStaysBounded) {
    WebProcess web(root_.Path() + "p/");
    ASSERT_TRUE(web.Spawn());
    std::map<long, int> statuses;
    std::mutex m;
    std::vector<std::thread> clients;
    clients.reserve(60);
    for (int i = 0; i < 60; ++i)
        clients.emplace_back([&, i] {
            Ask a;
            a.UserPass = User + ":wrong" + std::to_string(i);
            a.TimeoutMs = 60000;
            // Beyond 16 connections from one address the service closes new
            // ones at once; the guesser tries again until it is answered.
            Response r;
            for (int tries = 0; tries < 500 && r.Status == 0; ++tries) {
                r = Request(web.Port(), "/api/channels", a);
                if (r.Status == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::lock_guard<std::mutex> g(m);
            ++statuses[r.Status];
        });
    for (std::thread& t : clients) t.join();
    const long peak = web.PeakKiB();
    std::string seen;
    for (const auto& [status, n] : statuses) seen += std::to_string(status) + "x" + std::to_string(n) + " ";
    SCOPED_TRACE(seen);
    std::printf("60 parallel wrong logins: %s; peak RSS %ld MiB\n", seen.c_str(), peak / 1024);
    EXPECT_LE(statuses[401], WebAuth::MaxFailuresPerMinute + 1);
    EXPECT_GT(statuses[429], 0);
    EXPECT_EQ(statuses[401] + statuses[429] + statuses[503], 60);
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 400 * 1024) << "peak RSS " << peak / 1024 << " MiB";
    // The address is blocked now, the right password included.
    EXPECT_EQ(Request(web.Port(), "/api/channels", WithBasic(Auth())).Status, 429);
}

// SIGTERM while a long clip is being made: the service ends within 5 s, and
// the clip's unfinished file goes with it, for a clip sent as it is made (MP3:
// its first bytes have arrived) and for one sent finished (WAV: its file is
// being written).
TEST_F(HostileTest, SigtermEndsTheServiceWithinFiveSecondsDuringAClip) {
    for (const bool streamed : {true, false}) {
        SCOPED_TRACE(streamed ? "streamed" : "finished");
        const std::string home = root_.Path() + (streamed ? "p/" : "q/");
        WebProcess web(home);
        SparseWav(web.RecFolder() + "A_20261212_100000.wav", 3600LL * 1000);
        ASSERT_TRUE(web.Spawn());
        const int id = streamed ? Mp3FormatId() : WavFormatId();
        ASSERT_NE(id, 0);
        std::atomic<size_t> received{0};
        std::thread client([&] {
            Ask a;
            a.UserPass = Auth();
            a.TimeoutMs = 60000;
            a.Received = &received;
            Request(web.Port(),
                    "/api/clip?channel=1&from=2026-12-12T10:00:00&to=2026-12-12T10:59:00&format=" +
                        std::to_string(id),
                    a);
        });
        const std::string clips = home + "cache/mirel/clips/";
        const bool started =
            WaitFor([&] { return streamed ? received.load() > 0 : !Names(clips).empty(); }, 10000);
        EXPECT_TRUE(started) << "no clip was started in " << clips;
        const auto t = Clock::now();
        const int code = web.Terminate(5000);
        EXPECT_EQ(code, 0) << "after " << MsSince(t) << " ms";
        client.join();
        EXPECT_TRUE(Names(clips).empty());
    }
}

} // namespace
