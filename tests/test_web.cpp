// The web service from outside: real HTTP requests against the server on
// loopback. Range requests, authentication (Basic and the login form), the
// limit on failed logins, and requests that try to reach other files.
#include "Archive.h"
#include "LiveStatus.h"
#include "Overview.h"
#include "TestUtil.h"
#include "WebAuth.h"
#include "WebClient.h"
#include "WebServer.h"

#include "core/TimeText.h"
#include "save/SaveJob.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"
#include "settings/IniFile.h"
#include "settings/rGlobals.h"
#include "language/ML.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <thread>
#include <map>

using namespace mirel;
using namespace mirel::web;

namespace {

const std::string User = "editor";
const std::string Password = "correct horse";
const std::string AudioName = "A_20261212_090000.mp3";

using Response = test::HttpResponse;

// The path is sent as written (no "../" folding); a request that gets no
// answer fails the test.
Response Request(uint16_t port, const std::string& path, const std::vector<std::string>& headers = {},
                 const std::string& userPass = "", const std::string* postBody = nullptr) {
    // Each request gives up after 60 s. PathAsIs sends "../" and "%2e" paths unfolded, so the
    // server sees them as written. A transfer error is recorded with EXPECT, not ASSERT, so the
    // caller still gets an empty reply and its own checks run.
    test::HttpAsk a;
    a.Headers = headers;
    a.UserPass = userPass;
    a.Post = postBody;
    a.TimeoutMs = 60000;
    a.PathAsIs = true;
    Response r = test::HttpRequest(port, path, a);
    EXPECT_EQ(r.Code, CURLE_OK) << path << ": " << curl_easy_strerror(r.Code);
    return r;
}

// A WAV file: 16-bit stereo 44.1 kHz, ms long; sample(frame) gives both channels' value (default silence).
std::string SilentWav(int ms, const std::function<int16_t(int64_t)>& sample = {}) {
    // The frame count is worked out in 64 bits before narrowing. For example, ms = 2000 gives
    // 88200 frames and 352800 data bytes: 4 bytes per frame, two channels of 2 bytes each.
    const uint32_t frames = static_cast<uint32_t>(44100LL * ms / 1000);
    const uint32_t data = frames * 4;
    std::string w = "RIFF";
    // Both helpers append their value to w in little-endian byte order, as RIFF needs.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xff)); };
    // The RIFF size counts everything after its own field: the 36 header bytes from "WAVE" up to
    // the data size, plus the data.
    u32(36 + data);
    w += "WAVEfmt ";
    // The fmt chunk: 16 bytes long, PCM format 1, 2 channels, 44100 Hz, 176400 bytes per second,
    // block align 4, 16 bits per sample.
    u32(16); u16(1); u16(2); u32(44100); u32(44100 * 4); u16(4); u16(16);
    w += "data";
    u32(data);
    // Without a sample function the data is appended as zero bytes in one step.
    if (!sample) {
        w.append(data, '\0');
        return w;
    }
    for (uint32_t f = 0; f < frames; ++f) {
        // Casting to uint16_t keeps the two's-complement bits of negative samples, so u16 writes
        // them unchanged. The same value goes to the left and then the right channel.
        const uint16_t v = static_cast<uint16_t>(sample(f));
        u16(v);
        u16(v);
    }
    return w;
}

// Fixture: each test gets a fresh temporary folder and a server on a free loopback port. The
// server serves one channel from its subfolder "a/", and files are placed around it that must
// never be served.
class WebTest : public ::testing::Test {
protected:
    // Runs once per suite: crypto and curl set-up, one password hash shared by every test's
    // server, and the language file that GetText reads its texts from.
    static void SetUpTestSuite() {
        ASSERT_TRUE(InitCrypto());
        curl_global_init(CURL_GLOBAL_DEFAULT);
        hash_ = new std::string(HashPassword(Password));
        ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng");
    }
    static void TearDownTestSuite() { delete hash_; }

    // Folder "a/" is channel 1. It holds two "A_" recordings of 2026-12-12, plus a "B_" file, a
    // text file and a subfolder recording, none of which may be served. secret.txt sits one level
    // up, as the target of the traversal requests.
    void SetUp() override {
        ASSERT_EQ(::mkdir((root_.Path() + "a").c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((root_.Path() + "a/sub").c_str(), 0700), 0);
        // Bytes cycle through 0..250. Because the period is 251 rather than 256, a slice taken at
        // a wrong offset almost always differs from the expected one.
        for (size_t i = 0; i < 10000; ++i) audio_.push_back(static_cast<char>(i % 251));
        test::WriteFile(root_.Path() + "a/" + AudioName, audio_);
        test::WriteFile(root_.Path() + "a/A_20261212_100000.wav", SilentWav(2000));
        test::WriteFile(root_.Path() + "a/B_20261212_110000.mp3", std::string(100, 'b')); // another prefix
        test::WriteFile(root_.Path() + "a/notes.txt", "Secret notes");
        test::WriteFile(root_.Path() + "a/sub/A_20261212_120000.mp3", "Secret in a subfolder");
        test::WriteFile(root_.Path() + "secret.txt", "Secret outside");
        // Two tab-separated lines stand as the error log; the day-list test looks for "second"
        // through /api/errors.
        test::WriteFile(root_.Path() + "log.txt", "2026.12.12\t09:00:00\tfirst\n2026.12.12\t09:00:01\tsecond\n");

        WebSettings s;
        // Port 0 lets the server pick a free port; Port() reads the chosen one back after Start.
        s.Port = 0;
        s.User = User;
        s.PasswordHash = *hash_;
        // Channel 1, shown as "News", lists only files in "a/" whose names start with "A_".
        s.Channels.push_back(WebChannel{1, "News", root_.Path() + "a/", "A_"});
        s.StaticDir = std::string(MIREL_BIN_DIR) + "/web/";
        s.Plugins = PluginSet::Find(MIREL_BIN_DIR); // the clips' plug-ins beside the programs
        s.ErrorLogFile = root_.Path() + "log.txt";
        // The cache folder lies outside the channel folder. The overview test checks that entries
        // go here, and the clip test checks that its "clips/" work folder is left empty.
        s.CacheDir = root_.Path() + "cache/";
        server_ = std::make_unique<WebServer>(s);
        std::string error;
        // ASSERT in SetUp ends the test before any request is made against a server that failed to
        // start.
        ASSERT_TRUE(server_->Start(&error)) << error;
        port_ = server_->Port();
    }

    // "user:password" for Request's userPass, which sends it as Basic authentication.
    std::string Auth() const { return User + ":" + Password; }

    // Owned by the suite: created in SetUpTestSuite, deleted in TearDownTestSuite, so the hash is
    // worked out once rather than once per test.
    static std::string* hash_;
    test::TempFolder root_;
    std::string audio_;
    std::unique_ptr<WebServer> server_;
    uint16_t port_ = 0;
};
std::string* WebTest::hash_ = nullptr;

TEST_F(WebTest, RangeRequestsServeTheAskedBytes) {
    // One request per case, with the status, body slice and Content-Range header it must produce.
    struct Case {
        const char* range; // nullptr: none
        long status;
        size_t first, count;      // the bytes expected (200/206)
        const char* contentRange; // expected header, "" when none
    } cases[] = {
        {nullptr, 200, 0, 10000, ""},
        {"bytes=0-0", 206, 0, 1, "bytes 0-0/10000"},
        {"bytes=0-99", 206, 0, 100, "bytes 0-99/10000"},
        {"bytes=5000-5999", 206, 5000, 1000, "bytes 5000-5999/10000"},
        {"bytes=-100", 206, 9900, 100, "bytes 9900-9999/10000"},
        {"bytes=9990-", 206, 9990, 10, "bytes 9990-9999/10000"},
        {"bytes=9000-20000", 206, 9000, 1000, "bytes 9000-9999/10000"},
        {"bytes=-20000", 206, 0, 10000, "bytes 0-9999/10000"},
        {"bytes=10000-", 416, 0, 0, "bytes */10000"},
        {"bytes=20000-30000", 416, 0, 0, "bytes */10000"},
        {"bytes=-0", 416, 0, 0, "bytes */10000"},
        {"bytes=abc", 200, 0, 10000, ""},
        {"bytes=5-2", 200, 0, 10000, ""},
        {"bytes=0-1,5-6", 200, 0, 10000, ""},
        {"items=0-1", 200, 0, 10000, ""},
    };
    // Worked cases: "bytes=-100" is a suffix, the last 100 bytes, 9900..9999. "bytes=9000-20000"
    // has its end clipped to 9999. A start at or past 10000, or a zero-length suffix, gives 416.
    // Malformed, reversed, multi-range or non-byte ranges are ignored, and the whole file comes
    // back with 200.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range ? c.range : "(no range)");
        std::vector<std::string> h;
        if (c.range) h.push_back(std::string("Range: ") + c.range);
        const Response r = Request(port_, "/audio/1/" + AudioName, h, Auth());
        EXPECT_EQ(r.Status, c.status);
        // A 416 reply carries no part of the file, so only its status and Content-Range are
        // checked.
        if (c.status != 416) {
            EXPECT_EQ(r.Body, audio_.substr(c.first, c.count));
            EXPECT_EQ(r.Header("content-type"), "audio/mpeg");
            EXPECT_EQ(r.Header("accept-ranges"), "bytes");
        }
        // Cases without a Content-Range header expect the empty string.
        EXPECT_EQ(r.Header("content-range"), c.contentRange);
    }
}

TEST_F(WebTest, AuthenticationIsNeededForEverythingButTheLoginPage) {
    // Missing, wrong password, wrong user: refused, and Basic is offered.
    for (const std::string& cred : {std::string(), User + ":wrong", "other:" + Password, User + ":"}) {
        SCOPED_TRACE(cred);
        for (const std::string& path : {std::string("/api/channels"), "/audio/1/" + AudioName}) {
            const Response r = Request(port_, path, {}, cred);
            EXPECT_EQ(r.Status, 401) << path;
            // Every refusal offers Basic in WWW-Authenticate, and no refused reply may carry any
            // of the audio.
            EXPECT_NE(r.Header("www-authenticate").find("Basic"), std::string::npos);
            EXPECT_EQ(r.Body.find(audio_.substr(0, 50)), std::string::npos);
        }
    }
    // Right: served, with the security headers and no caching.
    const Response ok = Request(port_, "/api/channels", {}, Auth());
    EXPECT_EQ(ok.Status, 200);
    EXPECT_NE(ok.Body.find("News"), std::string::npos);
    EXPECT_NE(ok.Header("content-security-policy").find("default-src 'self'"), std::string::npos);
    EXPECT_NE(ok.Header("cache-control").find("no-store"), std::string::npos);
    EXPECT_EQ(ok.Header("x-content-type-options"), "nosniff");

    // The pages: without a session the browser is sent to the login page,
    // which itself needs nothing.
    Response page = Request(port_, "/");
    EXPECT_EQ(page.Status, 303);
    EXPECT_EQ(page.Header("location"), "/login");
    const Response loginPage = Request(port_, "/login");
    EXPECT_EQ(loginPage.Status, 200);
    // Before any attempt the login page has no message paragraph; the failed=1 query is what adds
    // one.
    EXPECT_EQ(loginPage.Body.find("class=\"message\""), std::string::npos) << "no message before a login";
    // After a wrong password the page says so, in the recorder's language.
    const Response failedPage = Request(port_, "/login?failed=1");
    EXPECT_EQ(failedPage.Status, 200);
    // The message is text 18714 from the language file loaded in SetUpTestSuite, inside an alert
    // paragraph.
    EXPECT_NE(failedPage.Body.find("<p class=\"message\" role=\"alert\">" + GetText(18714) + "</p>"), std::string::npos)
        << failedPage.Body;
    // A made-up session value of 64 'a' characters is not accepted and still redirects.
    page = Request(port_, "/", {"Cookie: mirel_session=" + std::string(64, 'a')});
    EXPECT_EQ(page.Status, 303);

    // The login form: wrong credentials go back to it, right ones give a session cookie.
    std::string body = "user=" + User + "&password=wrong";
    Response login = Request(port_, "/login", {}, "", &body);
    EXPECT_EQ(login.Status, 303);
    EXPECT_EQ(login.Header("location"), "/login?failed=1");
    // A failed form login sets no cookie.
    EXPECT_EQ(login.Headers.count("set-cookie"), 0u);
    // "+" is the form encoding of the space in the password.
    body = "user=" + User + "&password=correct+horse";
    login = Request(port_, "/login", {}, "", &body);
    EXPECT_EQ(login.Status, 303);
    EXPECT_EQ(login.Header("location"), "/");
    const std::string cookie = login.Header("set-cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // Only "name=value", the part before the first ';', is sent back as the Cookie header; the
    // attributes are dropped.
    const std::string pair = cookie.substr(0, cookie.find(';'));
    page = Request(port_, "/", {"Cookie: " + pair});
    EXPECT_EQ(page.Status, 200);
    EXPECT_NE(page.Body.find("timeline"), std::string::npos);
    // The session cookie opens the audio too, not only the pages.
    EXPECT_EQ(Request(port_, "/audio/1/" + AudioName, {"Cookie: " + pair}).Status, 200);

    // Logging out ends the session.
    std::string none;
    EXPECT_EQ(Request(port_, "/logout", {"Cookie: " + pair}, "", &none).Status, 303);
    EXPECT_EQ(Request(port_, "/", {"Cookie: " + pair}).Status, 303);
}

TEST_F(WebTest, TooManyFailedLoginsFromOneAddressAreRefusedForAMinute) {
    std::string wrong = "user=" + User + "&password=nope";
    // Every wrong attempt, including the one that exceeds the limit, is still answered by the
    // redirect back to the form.
    for (int i = 0; i < WebAuth::MaxFailuresPerMinute + 1; ++i) {
        const Response r = Request(port_, "/login", {}, "", &wrong);
        ASSERT_EQ(r.Status, 303) << "attempt " << i + 1;
    }
    // Now even the right password is refused, by form and by Basic.
    std::string right = "user=" + User + "&password=correct+horse";
    const Response form = Request(port_, "/login", {}, "", &right);
    EXPECT_EQ(form.Status, 429);
    EXPECT_EQ(form.Headers.count("set-cookie"), 0u);
    // The limit is kept per address, and Basic from the same loopback address is counted against
    // it.
    const Response basic = Request(port_, "/api/channels", {}, Auth());
    EXPECT_EQ(basic.Status, 429);

    // Both say when to try again: Retry-After, and for the browser the login
    // page with the station's clock time and the seconds to wait.
    for (const Response* r : {&form, &basic}) {
        // Retry-After must be a whole number of seconds from 1 to 60.
        const int retry = std::atoi(r->Header("retry-after").c_str());
        EXPECT_GE(retry, 1);
        EXPECT_LE(retry, 60);
        // The expected clock text is now plus the wait, and only its first five characters are
        // looked for in the body.
        const std::string at = player::LocalTimeText(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() + retry * 1000LL);
        EXPECT_NE(r->Body.find(at.substr(0, 5)), std::string::npos) << r->Body << " (try again at " << at << ")";
        EXPECT_NE(r->Body.find("(in " + std::to_string(retry) + " s)"), std::string::npos) << r->Body;
    }
    EXPECT_NE(form.Header("content-type").find("text/html"), std::string::npos);
    EXPECT_NE(form.Body.find("<p class=\"message\" role=\"alert\">Too many failed logins from this address."),
              std::string::npos)
        << form.Body;
    // The 429 reply to the form is the login page itself, with its password field.
    EXPECT_NE(form.Body.find("name=\"password\""), std::string::npos) << "the 429 page is the login page";
}

// 10 s: silent, loud (a 1 kHz sine at half scale) from 4 s to 8 s, silent again.
int16_t LoudInTheMiddle(int64_t frame) {
    // The loud stretch runs from frame 176400 (t = 4.0) up to frame 352800 (t = 8.0). 16384 is
    // about half of full scale, 32767.
    const double t = static_cast<double>(frame) / 44100.0;
    return t >= 4.0 && t < 8.0 ? static_cast<int16_t>(16384 * std::sin(2 * M_PI * 1000 * t)) : int16_t{0};
}

// The overview of a recording as the page gets it: asked again while the
// service says it is pending (worked out in the background), as the page
// does. The test's own time-out ends a wait that never ends.
Response WorkedOutOverview(uint16_t port, const std::string& name, const std::string& auth) {
    // Polls every 20 ms. It returns on any non-200 reply or on a body whose "pending" is not true,
    // and has no limit of its own.
    for (;;) {
        Response r = Request(port, "/api/overview/1/" + name, {}, auth);
        if (r.Status != 200 ||
            !QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))["pending"].toBool())
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

TEST_F(WebTest, LevelOverviewShowsLoudAndSilentStretchesAndIsCachedAwayFromTheRecordings) {
    const std::string name = "A_20261212_130000.wav";
    const std::string file = root_.Path() + "a/" + name;
    // A 10 s file: silent for 0–4 s, loud for 4–8 s, silent for 8–10 s.
    test::WriteFile(file, SilentWav(10000, LoudInTheMiddle));
    Response r = WorkedOutOverview(port_, name, Auth());
    ASSERT_EQ(r.Status, 200) << r.Body;
    QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object();
    EXPECT_FALSE(o["pending"].toBool());
    // At 2 s per point the 10 s give 5 points: 0–2 and 2–4 silent, 4–6 and 6–8 loud, 8–10 silent.
    EXPECT_EQ(o["secondsPerPoint"].toInt(), 2);
    QJsonArray peaks = o["peaks"].toArray();
    ASSERT_EQ(peaks.size(), 5) << r.Body;
    // Peaks are expected on a 0..255 scale: 16384 * 255 / 32767 is 127 in integer arithmetic, with
    // a tolerance of 2 for the sine's sampled maximum.
    const int loud = 16384 * 255 / 32767;
    const int expected[] = {0, 0, loud, loud, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(peaks[i].toInt(), expected[i], 2) << "point " << i;

    // Cached in the service's folder, nothing beside the recordings.
    OverviewCache cache(root_.Path() + "cache/");
    const std::string entry = cache.EntryPath(file);
    EXPECT_TRUE(test::Exists(entry));
    // Six names in "a/": the two fixture recordings, the "B_" file, notes.txt, sub, and this
    // test's WAV. A seventh would mean a cache file was written beside the recordings.
    EXPECT_EQ(test::RunCommand("ls " + root_.Path() + "a | wc -l"), "6\n");

    // A longer take written over it (finished a while ago): worked out again.
    test::WriteFile(file, SilentWav(14000, LoudInTheMiddle));
    // Both access and modification times are set an hour back before asking again.
    const timespec hourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), hourAgo, 0), 0);
    r = WorkedOutOverview(port_, name, Auth());
    peaks = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))["peaks"].toArray();
    // The 14 s take at 2 s per point gives 7 points.
    EXPECT_EQ(peaks.size(), 7);

    // The recording is gone: its entry is dropped.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    // Once the file is deleted the overview is 404, and DropGone reports one removed entry.
    EXPECT_EQ(Request(port_, "/api/overview/1/" + name, {}, Auth()).Status, 404);
    EXPECT_EQ(cache.DropGone(), 1);
    EXPECT_FALSE(test::Exists(entry));
}

// The first request for an overview never waits for its decode, and a
// recording finished in the folder has its overview worked out before
// anyone asks (the service learns of it from the folder, not by reading it).
TEST_F(WebTest, OverviewsAreWorkedOutInTheBackground) {
    // A recording there before the service started: nobody has asked for it yet.
    const std::string name = "A_20261212_100000.wav";
    // The first reply comes back at once, with pending set and no peaks.
    Response r = Request(port_, "/api/overview/1/" + name, {}, Auth());
    ASSERT_EQ(r.Status, 200) << r.Body;
    const QJsonObject first = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object();
    EXPECT_TRUE(first["pending"].toBool()) << "the reply waited for the decode";
    EXPECT_TRUE(first["peaks"].toArray().isEmpty());
    r = WorkedOutOverview(port_, name, Auth());
    // The fixture's 2 s WAV gives one point.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))["peaks"].toArray().size(), 1);

    // Finished while nobody looks: the entry appears without a request.
    const std::string finished = root_.Path() + "a/A_20261212_150000.wav";
    // A 4 s recording gives 2 points. The loop below waits only for its cache entry; the file is
    // never requested.
    test::WriteFile(finished, SilentWav(4000, LoudInTheMiddle));
    const std::string entry = OverviewCache(root_.Path() + "cache/").EntryPath(finished);
    // No limit of its own; the test's time-out ends a wait that never succeeds.
    while (!test::Exists(entry))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    r = Request(port_, "/api/overview/1/A_20261212_150000.wav", {}, Auth());
    EXPECT_FALSE(QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))["pending"].toBool()) << r.Body;
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))["peaks"].toArray().size(), 2);
}

// Scans OutCatalogue up to the entry with Id 0 and returns the first MP3 format at 44.1 kHz,
// stereo, 128. It returns 0 when none matches.
int Mp3FormatId() {
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (player::AudioFileExtension(r.encFormat) == ".mp3" && r.SampleRate == 44100 && r.Channels == 2 &&
            r.BitRate == 128)
            return r.Id;
    }
    return 0;
}

TEST_F(WebTest, ClipAcrossTwoRecordingsIsWhatTheSaveJobMakes) {
    // Two recordings, the second continuing the first: a stretch across both.
    test::WriteFile(root_.Path() + "a/A_20261212_140000.wav", SilentWav(10000, LoudInTheMiddle));
    test::WriteFile(root_.Path() + "a/A_20261212_140010.wav", SilentWav(10000, LoudInTheMiddle));
    const int id = Mp3FormatId();
    ASSERT_NE(id, 0);
    // 14:00:06 to 14:00:16 takes the last 4 s of the first recording and the first 6 s of the
    // second, 10 s in all.
    const std::string query = "/api/clip?channel=1&from=2026-12-12T14:00:06&to=2026-12-12T14:00:16&format=" + std::to_string(id);
    const Response r = Request(port_, query, {}, Auth());
    ASSERT_EQ(r.Status, 200) << r.Body;
    EXPECT_EQ(r.Header("content-type"), "audio/mpeg");
    // The download name is built from the prefix, the date, the start time and the end time.
    EXPECT_NE(r.Header("content-disposition").find("A_20261212_140006_140016.mp3"), std::string::npos)
        << r.Header("content-disposition");

    // The same stretch through the save job directly, written as it is
    // encoded (as the service streams it: no final fix-up of the head).
    player::StretchPlan plan;
    const int64_t from = *player::ParseLocalStamp("2026-12-12 14:00:06");
    // PlanCovering finds the recording that holds `from`, and Next the one that continues it. Both
    // are needed for a stretch across two files.
    ASSERT_EQ(player::PlanCovering(root_.Path() + "a/", std::string("A_"), from, plan), player::PlanError::None);
    ASSERT_TRUE(plan.Next.has_value());
    player::SaveRequest req;
    req.SelectedFN = plan.Selected.Path;
    req.NextFN = plan.Next->Path;
    req.GapMs = plan.GapMs;
    // The start is the offset of `from` within the selected recording, found by the plan.
    req.StartMs = plan.OffsetOf(from);
    req.DurationMs = 10000;
    req.OutPropId = id;
    req.Target = root_.Path() + "direct.mp3";
    // The job writes into this descriptor as it encodes, as the server streams a clip.
    req.StreamFd = ::open(req.Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(req.StreamFd, 0);
    // The encoder plug-in comes from the same plug-in set the fixture gives the server.
    req.PluginFile = player::EncoderPluginFor(PluginSet::Find(MIREL_BIN_DIR), id);
    player::SaveJob job;
    ASSERT_TRUE(job.Start(req));
    job.Wait();
    ASSERT_EQ(job.Result().Status, player::SaveStatus::Done) << job.Result().Text;
    // Byte-for-byte equality of the served clip and the direct save; on failure only the sizes are
    // printed.
    EXPECT_TRUE(r.Body == test::ReadFile(req.Target)) << "sizes " << r.Body.size() << " / " << test::ReadFile(req.Target).size();
    // Nothing is left in the service's work folder.
    EXPECT_EQ(test::RunCommand("ls -A " + root_.Path() + "cache/clips/ 2>/dev/null"), "");

    // Refusals: a stretch outside the recordings, bad times and formats.
    struct Case {
        const char* query;
        long status;
    } cases[] = {
        {"channel=1&from=2026-12-12T13:59:00&to=2026-12-12T14:00:05&format=", 404}, // nothing covers the start
        {"channel=1&from=2026-12-12T14:00:15&to=2026-12-12T14:00:25&format=", 416},
        {"channel=1&from=2026-12-12T14:00:05&to=2026-12-12T14:00:05&format=", 400},
        {"channel=1&from=2026-12-12%2014:00:05&to=2026-12-12T14:00:08&format=", 400},
        {"channel=1&from=../../etc&to=2026-12-12T14:00:08&format=", 400},
        {"channel=2&from=2026-12-12T14:00:05&to=2026-12-12T14:00:08&format=", 404},
        {"channel=1&from=2026-12-11T14:00:05&to=2026-12-11T14:00:08&format=", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(Request(port_, std::string("/api/clip?") + c.query + std::to_string(id), {}, Auth()).Status, c.status);
    }
    // An unknown format id is a bad request, not a missing one.
    EXPECT_EQ(Request(port_, "/api/clip?channel=1&from=2026-12-12T14:00:05&to=2026-12-12T14:00:08&format=999999", {},
                      Auth()).Status, 400);
}

TEST(WebAuthLimit, TheBlockEndsAfterAMinuteAndOtherAddressesAreNotBlocked) {
    ASSERT_TRUE(InitCrypto());
    int64_t now = 1000000;
    // The clock is injected: the lambda returns `now`, in milliseconds, so the test moves time
    // without waiting.
    WebAuth auth(User, "", [&] { return now; });
    for (int i = 0; i < WebAuth::MaxFailuresPerMinute; ++i) auth.RecordFailure("10.0.0.1");
    EXPECT_FALSE(auth.Blocked("10.0.0.1")); // ten are allowed
    auth.RecordFailure("10.0.0.1");
    EXPECT_TRUE(auth.Blocked("10.0.0.1"));
    EXPECT_FALSE(auth.Blocked("10.0.0.2"));
    // The block is counted from the last failure at 1000000: 59 s later it still holds, and 60.001
    // s later it has ended.
    now += 59000;
    EXPECT_TRUE(auth.Blocked("10.0.0.1"));
    now += 1001;
    EXPECT_FALSE(auth.Blocked("10.0.0.1"));
    // Failures spread over more than a minute do not add up.
    for (int i = 0; i < 20; ++i) {
        auth.RecordFailure("10.0.0.3");
        now += 7000;
    }
    EXPECT_FALSE(auth.Blocked("10.0.0.3"));
}

TEST_F(WebTest, RequestsNeverReachFilesOutsideTheDayList) {
    // Traversal, raw and percent-encoded; a text file; a subfolder; a NUL byte; another prefix;
    // channels not served; trailing slashes and empty names; static-folder escapes; invalid or
    // unformatted dates; and paths at the root.
    const char* paths[] = {
        "/audio/1/../secret.txt",
        "/audio/1/../../secret.txt",
        "/audio/1/..%2Fsecret.txt",
        "/audio/1/%2e%2e%2fsecret.txt",
        "/audio/1/notes.txt",
        "/audio/1/sub/A_20261212_120000.mp3",
        "/audio/1/sub%2FA_20261212_120000.mp3",
        "/audio/1/A_20261212_090000.mp3%00.txt",
        "/audio/1/B_20261212_110000.mp3",      // another channel's prefix in the same folder
        "/audio/2/A_20261212_090000.mp3",      // a channel not served
        "/audio/0/A_20261212_090000.mp3",
        "/audio/11/A_20261212_090000.mp3",
        "/audio/1/A_20261212_090000.mp3/",
        "/audio/1/",
        "/audio/1",
        "/audio/",
        "/static/../secret.txt",
        "/static/login.html/../../secret.txt",
        "/static/",
        "/api/days/1/../../secret.txt",
        "/api/days/1/2026-13-01",
        "/api/days/1/2026-02-30",
        "/api/days/1/20261212",
        "//secret.txt",
        "/secret.txt",
        "/a/",
    };
    std::string body = "user=" + User + "&password=correct+horse";
    // One form login gives the session used for every path below.
    const std::string cookie = Request(port_, "/login", {}, "", &body).Header("set-cookie");
    ASSERT_FALSE(cookie.empty());
    const std::string session = "Cookie: " + cookie.substr(0, cookie.find(';'));
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        // With a session: not found. With Basic: the same, or sent to the
        // login page where Basic is not taken (the pages).
        Response r = Request(port_, path, {session});
        // With a session every path is refused with 404 or 400, and no reply carries a secret or
        // any of the audio.
        EXPECT_TRUE(r.Status == 404 || r.Status == 400) << r.Status;
        EXPECT_EQ(r.Body.find("Secret"), std::string::npos);
        EXPECT_EQ(r.Body.find(audio_.substr(0, 50)), std::string::npos);
        r = Request(port_, path, {}, Auth());
        // With Basic, the page routes may instead send the browser to /login.
        EXPECT_TRUE(r.Status == 404 || r.Status == 400 || (r.Status == 303 && r.Header("location") == "/login"))
            << r.Status;
        EXPECT_EQ(r.Body.find("Secret"), std::string::npos);
    }
}

TEST_F(WebTest, DayListNamesTheChannelsRecordingsOfThatDay) {
    const Response r = Request(port_, "/api/days/1/2026-12-12", {}, Auth());
    ASSERT_EQ(r.Status, 200);
    EXPECT_NE(r.Header("content-type").find("application/json"), std::string::npos);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object();
    const QJsonArray list = o["recordings"].toArray();
    // Two entries: the 09:00 MP3 and the 10:00 WAV, in start order. The "B_" file and the
    // subfolder recording are left out.
    ASSERT_EQ(list.size(), 2) << r.Body; // not the other prefix, not the subfolder
    EXPECT_EQ(list[0]["name"].toString().toStdString(), AudioName);
    EXPECT_EQ(list[0]["start"].toString(), "2026-12-12T09:00:00");
    EXPECT_EQ(list[0]["url"].toString().toStdString(), "/audio/1/" + AudioName);
    EXPECT_EQ(list[1]["name"].toString(), "A_20261212_100000.wav");
    EXPECT_EQ(list[1]["format"].toString(), "wav");
    // length is in milliseconds: the fixture WAV is 2 s long.
    EXPECT_NEAR(list[1]["length"].toDouble(), 2000, 50);
    // The two starts are 09:00 and 10:00, one hour (3600000 ms) apart.
    EXPECT_EQ(list[1]["startMs"].toDouble() - list[0]["startMs"].toDouble(), 3600000.0);

    // Another day is empty; the error log's last lines are there.
    const Response other = Request(port_, "/api/days/1/2026-12-13", {}, Auth());
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(other.Body))["recordings"].toArray().size(), 0);
    const Response errors = Request(port_, "/api/errors", {}, Auth());
    // "second" is from the last line of the fixture's log.txt.
    EXPECT_NE(errors.Body.find("second"), std::string::npos);
}

// The day list carries the station's clock, so the pages show its wall-clock
// time in any browser: the day's local midnights and the offset from UTC with
// each change from the day before to the day after. Days when the clocks
// change are 23 and 25 hours long.
TEST_F(WebTest, DayListCarriesTheStationsClockAroundTheDay) {
    // Sets TZ for this test and, on leaving by any path, puts back the old value or unsets it.
    // tzset makes the C library read TZ again, and the server runs in this process, so it sees the
    // same zone.
    struct ZoneGuard {
        std::string old;
        bool had = false;
        explicit ZoneGuard(const char* zone) {
            if (const char* tz = std::getenv("TZ")) { old = tz; had = true; }
            ::setenv("TZ", zone, 1);
            ::tzset();
        }
        ~ZoneGuard() {
            if (had) ::setenv("TZ", old.c_str(), 1);
            else ::unsetenv("TZ");
            ::tzset();
        }
    } zone("Europe/Berlin");
    // One hour in milliseconds.
    constexpr int64_t H = 3600000;
    const int64_t mar29 = 1774738800000; // 2026-03-29 00:00 +01:00; summer time from 01:00 UTC
    const int64_t oct25 = 1792879200000; // 2026-10-25 00:00 +02:00; winter time from 01:00 UTC
    const int64_t dec12 = 1797030000000; // 2026-12-12 00:00 +01:00
    struct Case {
        std::string date;
        int64_t start, length;
        // Each pair is a moment in milliseconds and the UTC offset in seconds that holds from it
        // on.
        std::vector<std::pair<int64_t, int>> offsets; // from the day before to the day after
    };
    const Case cases[] = {
        {"2026-03-29", mar29, 23 * H, {{mar29 - 24 * H, 3600}, {mar29 + 2 * H, 7200}}},
        {"2026-03-28", mar29 - 24 * H, 24 * H, {{mar29 - 48 * H, 3600}, {mar29 + 2 * H, 7200}}},
        {"2026-10-25", oct25, 25 * H, {{oct25 - 24 * H, 7200}, {oct25 + 3 * H, 3600}}},
        {"2026-12-12", dec12, 24 * H, {{dec12 - 24 * H, 3600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        const Response r = Request(port_, "/api/days/1/" + c.date, {}, Auth());
        ASSERT_EQ(r.Status, 200) << r.Body;
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object();
        EXPECT_EQ(static_cast<int64_t>(o["dayStartMs"].toDouble()), c.start);
        EXPECT_EQ(static_cast<int64_t>(o["dayEndMs"].toDouble()) - c.start, c.length);
        const QJsonArray offsets = o["utcOffsets"].toArray();
        ASSERT_EQ(offsets.size(), static_cast<qsizetype>(c.offsets.size())) << r.Body;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(static_cast<int64_t>(offsets[static_cast<qsizetype>(i)][0].toDouble()), c.offsets[i].first) << i;
            EXPECT_EQ(offsets[static_cast<qsizetype>(i)][1].toInt(), c.offsets[i].second) << i;
        }
    }
    // The recordings' own start is the same moment as the day's clock tells.
    const QJsonObject dec = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                        Request(port_, "/api/days/1/2026-12-12", {}, Auth()).Body))
                                .object();
    // The first recording, named 09:00:00, starts nine hours after the local midnight the day list
    // reports.
    EXPECT_EQ(static_cast<int64_t>(dec["recordings"].toArray()[0].toObject()["startMs"].toDouble()), dec12 + 9 * H);
}

// The pages' texts name the recorder's language, for the page's own.
TEST_F(WebTest, TextsNameTheRecordersLanguage) {
    // LanguageId is global: it is saved and restored. Only EXPECT is used in the loop, so the
    // restore is always reached.
    const int saved = LanguageId;
    // Language id 1 must be reported as "tr" and id 2 as "en".
    for (const auto& [id, name] : {std::pair{1, "tr"}, std::pair{2, "en"}}) {
        LanguageId = id;
        const Response r = Request(port_, "/api/texts", {}, Auth());
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))["language"].toString().toStdString(), name)
            << r.Body;
    }
    LanguageId = saved;
    const Response r = Request(port_, "/api/texts", {}, Auth());
    // In the restored language, clipReversed must be text 18716.
    EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(r.Body))["clipReversed"].toString().toStdString(),
              GetText(18716));
}

// Playing on: the player's rule asked of the folder as it is now, the next
// day's recordings included; a gap of 3 s is a break; another prefix never
// continues; names outside the channel are not found.
TEST_F(WebTest, NextRecordingRunsOnAcrossMidnightByThePlayersRule) {
    const std::string a = root_.Path() + "a/";
    // 23:59:58 plus 2 s ends at 00:00:00 on the 13th. A_20261213_000000 starts exactly then and
    // continues it; the B_ file at the same moment never does.
    test::WriteFile(a + "A_20261212_235958.wav", SilentWav(2000));
    test::WriteFile(a + "B_20261213_000000.wav", SilentWav(2000)); // another prefix, right on time
    test::WriteFile(a + "A_20261213_000000.wav", SilentWav(2000));
    // The recording before ends at 00:00:02, so this one starts 3 s later and is a break.
    test::WriteFile(a + "A_20261213_000005.wav", SilentWav(2000)); // 3 s after the one before ends
    auto next = [&](const std::string& name) -> QJsonValue {
        const Response r = Request(port_, "/api/next/1/" + name, {}, Auth());
        EXPECT_EQ(r.Status, 200) << name << ": " << r.Body;
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object().value("next");
    };
    const QJsonValue n = next("A_20261212_235958.wav");
    ASSERT_TRUE(n.isObject());
    EXPECT_EQ(n["name"].toString(), "A_20261213_000000.wav");
    EXPECT_EQ(n["date"].toString(), "2026-12-13");
    EXPECT_EQ(n["url"].toString(), "/audio/1/A_20261213_000000.wav");
    EXPECT_NEAR(n["length"].toDouble(), 2000, 50);
    const QJsonArray day = QJsonDocument::fromJson(QByteArray::fromStdString(
                                                       Request(port_, "/api/days/1/2026-12-12", {}, Auth()).Body))
                               .object()["recordings"]
                               .toArray();
    ASSERT_EQ(day.size(), 3);
    // The next recording starts 2000 ms after the day's third entry, the one at 23:59:58.
    EXPECT_EQ(n["startMs"].toDouble() - day[2]["startMs"].toDouble(), 2000.0);
    EXPECT_TRUE(next("A_20261213_000000.wav").isNull()) << "a gap of 3 s is a break";
    // Nothing in the channel starts as the 10:00 recording ends at 10:00:02.
    EXPECT_TRUE(next("A_20261212_100000.wav").isNull());

    // Refused with 404: another prefix, a channel not served, a name with no file, a subfolder
    // name, and a traversal.
    for (const std::string path : {"/api/next/1/B_20261213_000000.wav", "/api/next/2/A_20261212_235958.wav",
                                   "/api/next/1/A_20261212_235959.wav", "/api/next/1/sub%2FA_20261212_120000.mp3",
                                   "/api/next/1/..%2Fsecret.txt"})
        EXPECT_EQ(Request(port_, path, {}, Auth()).Status, 404) << path;
    // The next-recording API needs credentials too.
    EXPECT_EQ(Request(port_, "/api/next/1/A_20261212_235958.wav").Status, 401);
}

TEST(WebProgram, SetPasswordStoresAnArgon2idHashAndTheServiceNeedsOne) {
    ASSERT_TRUE(InitCrypto());
    test::TempFolder dir;
    const std::string bin = std::string(MIREL_BIN_DIR) + "/MirelWeb";
    // Without a password the service refuses to start.
    const std::string refused = test::RunCommand(bin + " --settings-dir " + dir.Path() + " </dev/null 2>&1; echo rc=$?");
    EXPECT_NE(refused.find("rc=3"), std::string::npos) << refused;

    // The password arrives on standard input and must not appear in the output.
    const std::string out = test::RunCommand("printf 'pass word\\n' | " + bin + " --set-password --settings-dir " +
                                             dir.Path() + " 2>&1; echo rc=$?");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_EQ(out.find("pass word"), std::string::npos);
    const std::string ini = dir.Path() + "MirelRec.ini";
    const std::string hash = ReadProfileString(ini, "WEB", "PASSWORD_HASH", "");
    EXPECT_EQ(hash.rfind("$argon2id$", 0), 0u) << hash;
    // The stored string is checked by libsodium's verifier: the right password (9 bytes) matches,
    // and "password" (8 bytes) does not.
    EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), "pass word", 9), 0);
    EXPECT_NE(crypto_pwhash_str_verify(hash.c_str(), "password", 8), 0);
    // Without a user given, the stored user is "admin".
    EXPECT_EQ(ReadProfileString(ini, "WEB", "USER", ""), "admin");
    EXPECT_EQ(test::ReadFile(ini).find("pass word"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    // No group or other permission bits may be set on the settings file.
    EXPECT_EQ(st.st_mode & 077, 0u); // readable by its owner only

    const std::string empty =
        test::RunCommand("printf '' | " + bin + " --set-password --settings-dir " + dir.Path() + " 2>&1; echo rc=$?");
    // Empty input gives exit status 1.
    EXPECT_NE(empty.find("rc=1"), std::string::npos) << empty;
}

// A recorder's single-instance socket that answers STATUS with a fixed line.
class FakeRecorder {
public:
    // Binds and listens on the Unix socket at path. The thread serves one connection at a time: it
    // sends the APP_PATH greeting and reads once. Only an exact "STATUS\n" in that read gets the
    // line back, followed by a newline.
    FakeRecorder(const std::string& path, std::string line) : line_(std::move(line)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 8), 0);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // accept fails once the destructor shuts the socket, or stop_ is already set.
                // Either way the thread closes any accepted connection and ends.
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                const char hello[] = "APP_PATH=/settings/\n";
                (void)::send(c, hello, sizeof hello - 1, MSG_NOSIGNAL);
                char buf[64];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n > 0 && std::string(buf, static_cast<size_t>(n)) == "STATUS\n") {
                    const std::string reply = line_ + "\n";
                    (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
                ::close(c);
            }
        });
    }
    ~FakeRecorder() {
        // stop_ is set before the shutdown, so an accept that still returns a connection ends the
        // loop instead of serving it.
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

private:
    std::string line_;
    int fd_ = -1;
    // Atomic because the accept thread reads it while the destructor writes it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

size_t UntilFirstEvent(char* p, size_t s, size_t n, void* u) {
    auto* got = static_cast<std::string*>(u);
    got->append(p, s * n);
    // A return value other than s * n makes curl abort the transfer. The blank line that ends the
    // first event therefore stops reading the endless stream.
    return got->find("\n\n") != std::string::npos ? 0 : s * n; // 0 ends the transfer
}

TEST(WebLive, TheRecordersStateReachesStatusAndEventsWithoutItsFolders) {
    ASSERT_TRUE(InitCrypto());
    curl_global_init(CURL_GLOBAL_DEFAULT);
    test::TempFolder dir;
    const std::string socketPath = dir.Path() + "rec";
    WebSettings s;
    s.Port = 0;
    s.User = User;
    s.PasswordHash = HashPassword(Password);
    s.Channels.push_back(WebChannel{1, "News", dir.Path(), "A_"});
    // The server is given this LiveStatus as its source of the recorder's state.
    LiveStatus live(socketPath, {1}, 100);
    live.Start();
    WebServer server(s, &live);
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    const std::string auth = User + ":" + Password;

    // No recorder: the pages say so.
    Response r = Request(server.Port(), "/api/status", {}, auth);
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body, "{\"recorder\":false}");

    FakeRecorder recorder(socketPath,
                          "{\"channels\":[{\"channel\":1,\"recording\":true,\"file\":\"/srv/secret/A_20261212_090000.mp3\","
                          "\"lastError\":\"\"},{\"channel\":2,\"recording\":true,\"file\":\"/srv/b/B_x.mp3\"}],"
                          "\"levelL\":1234,\"levelR\":20000,\"title\":\"News at nine\",\"input\":true}");
    QJsonObject o;
    // Polls every 50 ms for up to 60 s, until the state read from the fake recorder shows up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        r = Request(server.Port(), "/api/status", {}, auth);
        o = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object();
        if (o["recorder"].toBool()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_TRUE(o["recorder"].toBool()) << r.Body;
    const QJsonArray channels = o["channels"].toArray();
    ASSERT_EQ(channels.size(), 1); // channel 2 is not served
    EXPECT_EQ(channels[0]["file"].toString(), "A_20261212_090000.mp3");
    // No part of the recorder's folder paths appears anywhere in the reply.
    EXPECT_EQ(r.Body.find("/srv"), std::string::npos);
    EXPECT_EQ(o["levelR"].toInt(), 20000);
    EXPECT_EQ(o["title"].toString(), "News at nine");

    // The event stream starts with the current state; it needs a login too.
    EXPECT_EQ(Request(server.Port(), "/events").Status, 401);
    std::string got;
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/events";
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERPWD, auth.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, UntilFirstEvent);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    // The return code is not checked: the transfer always ends by the callback's abort.
    curl_easy_perform(c); // ends by the write callback
    curl_easy_cleanup(c);
    // The first event is a data line holding the current state's JSON.
    EXPECT_EQ(got.rfind("data: {\"channels\"", 0), 0u) << got;
    EXPECT_NE(got.find("News at nine"), std::string::npos);
}

TEST(WebLive, ARunningRecorderAnswersStatus) {
    // The real recorder, headless, recording a file input into a folder of the test's own.
    ASSERT_TRUE(InitCrypto());
    test::TempFolder dir;
    const std::string settings = dir.Path() + "settings/", rec = dir.Path() + "rec/";
    ASSERT_EQ(::mkdir(settings.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(rec.c_str(), 0700), 0);
    // Both record sections point at the test's own folder, so the recorder writes nowhere else.
    test::WriteFile(settings + "MirelRec.ini", "[RECORD_A]\nPATH=" + rec + "\n[RECORD_B]\nPATH=" + rec + "\n");
    test::WriteFile(dir.Path() + "in.wav", SilentWav(10000, LoudInTheMiddle));
    const std::string bin = std::string(MIREL_BIN_DIR) + "/MirelRec";
    const std::string input = dir.Path() + "in.wav";
    const char* argv[] = {bin.c_str(), "--headless", "--settings-dir", settings.c_str(), "--input-file", input.c_str(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, bin.c_str(), nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);

    // Watches the socket the recorder opens for this settings folder, expecting channels 1 and 2.
    LiveStatus live(RecorderSocketPath(settings), {1, 2}, 200);
    live.Start();
    QJsonObject o;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    uint64_t seen = 0;
    // Waits for up to 90 s until both channels report recording. WaitForChange blocks for up to 1
    // s between reads, with `seen` tracking the last state read.
    while (std::chrono::steady_clock::now() < deadline) {
        o = QJsonDocument::fromJson(QByteArray::fromStdString(live.Current(&seen))).object();
        const QJsonArray ch = o["channels"].toArray();
        if (o["recorder"].toBool() && ch.size() == 2 && ch[0]["recording"].toBool() && ch[1]["recording"].toBool()) break;
        live.WaitForChange(seen, 1000);
    }
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    live.Stop();
    ASSERT_TRUE(o["recorder"].toBool()) << QJsonDocument(o).toJson().toStdString();
    const QJsonArray ch = o["channels"].toArray();
    ASSERT_EQ(ch.size(), 2);
    EXPECT_TRUE(ch[0]["recording"].toBool());
    EXPECT_EQ(ch[0]["file"].toString().left(2), "A_");
    EXPECT_EQ(ch[0]["file"].toString().indexOf('/'), -1);
    EXPECT_TRUE(o["input"].toBool());
    // After SIGTERM the recorder must exit normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The recorder has ended: the state says so.
    LiveStatus after(RecorderSocketPath(settings), {1, 2}, 200);
    after.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // one round has run (or the default stands)
    EXPECT_EQ(after.Current(), "{\"recorder\":false}");
}

TEST(WebArchive, ChannelListsKeepOnlyRecordingChannels) {
    std::string rejected;
    // Valid channels are kept in the order given. A repeat, 3 and "x" are rejected and joined with
    // commas; empty entries appear neither in the list nor in the rejects.
    EXPECT_EQ(ParseChannelList("1,2", &rejected), (std::vector<int>{1, 2}));
    EXPECT_EQ(ParseChannelList(" 2 , 1 ,2,3,x,", &rejected), (std::vector<int>{2, 1}));
    EXPECT_EQ(rejected, "2,3,x");
    EXPECT_TRUE(ParseChannelList("").empty());
}

} // namespace
