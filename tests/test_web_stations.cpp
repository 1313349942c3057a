// One MirelWeb over several stations: two real headless recorders, each from
// its own settings folder, served by one web service under /s/<name>/; the
// list of stations, each station's days, recordings and state, the first
// station's unprefixed URLs, /metrics with station labels, and the start
// refused for names that cannot be told apart or put in a URL.
#include "Signal.h"
#include "Stations.h"
#include "TestUtil.h"
#include "WavFile.h"
#include "WebAuth.h"
#include "WebClient.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace mirel;
using namespace mirel::web;

namespace {

const std::string User = "editor";
const std::string Password = "two stations";
const std::string Auth = User + ":" + Password;

// Parses a body as a JSON object; a body that is not a JSON object gives an empty object, so a
// failed request shows up as missing fields and false or zero values instead of an exception.
QJsonObject JsonOf(const std::string& body) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
}

// Sends Basic credentials by default and waits up to 30 s, so a stalled service fails the check
// instead of hanging the test; the login probe below passes an empty userPass.
test::HttpResponse Get(uint16_t port, const std::string& path, const std::string& userPass = Auth,
                       std::vector<std::string> headers = {}) {
    test::HttpAsk a;
    a.UserPass = userPass;
    a.Headers = std::move(headers);
    a.TimeoutMs = 30000;
    return test::HttpRequest(port, path, a);
}

// Polls pred every 200 ms until it holds or ms have passed.
bool Until(const std::function<bool()>& pred, int ms) {
    // The deadline is checked only after pred has failed, so pred always runs at least once, even
    // when ms is 0.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// A 16-bit stereo 44.1 kHz WAV of the programme-like test signal.
std::string SignalWav(double seconds) {
    const std::vector<int16_t> pcm = test::ProgrammeSignal(seconds);
    // The header takes the data size in bytes: two bytes for each int16 value in pcm.
    std::string w = test::WavHeader(static_cast<uint32_t>(pcm.size() * 2));
    for (const int16_t v : pcm)
        test::AppendSample(w, v);
    return w;
}

// A spawned program, killed at the end if it still runs.
class Process {
public:
    Process() = default;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // A process that Stop did not reap is killed and reaped here, so an ASSERT that leaves the
    // test early leaves no recorder or web service running.
    ~Process() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Builds a null-terminated argv that points into args, and copies the current environment with
    // XDG_CACHE_HOME replaced by cacheHome. args[0] must be a full path, because posix_spawn does
    // no PATH search, and args must not be empty.
    bool Spawn(const std::vector<std::string>& args, const std::string& cacheHome) {
        std::vector<char*> argv;
        argv.reserve(args.size() + 1);
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "XDG_CACHE_HOME=", 15) != 0) env.emplace_back(*e);
        env.push_back("XDG_CACHE_HOME=" + cacheHome);
        std::vector<char*> envp;
        envp.reserve(env.size() + 1);
        // envp holds pointers into env's strings, so env must not grow after this loop.
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        return posix_spawn(&pid_, args[0].c_str(), nullptr, nullptr, argv.data(), envp.data()) == 0;
    }
    // SIGTERM and the exit code (-1: not ended within 20 s).
    int Stop() {
        // With no process to stop, the result is -1, the same as a timeout.
        if (pid_ <= 0) return -1;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // WNOHANG keeps each poll from blocking, so Until can hold the 20 s bound.
        const bool ended = Until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 20000);
        // On a timeout pid_ stays set, so the destructor still kills and reaps the process.
        if (!ended) return -1;
        pid_ = 0;
        // A death by signal maps to 128 plus the signal, as a shell reports it; SIGKILL (9) gives
        // 137. Only a normal exit passes the EXPECT_EQ(..., 0) checks.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = 0;
};

std::string Bin(const char* program) {
    // MIREL_BIN_DIR is a macro given at build time.
    return std::string(MIREL_BIN_DIR) + "/" + program;
}

// The local dates of today and yesterday (a recording started before
// midnight is listed on its own day).
std::vector<std::string> RecentDays() {
    std::vector<std::string> days;
    // Today comes first, so FirstRecording looks at today's list before yesterday's.
    for (const time_t t : {std::time(nullptr), std::time(nullptr) - 86400}) {
        struct tm lt {};
        localtime_r(&t, &lt);
        char b[16];
        std::strftime(b, sizeof b, "%Y-%m-%d", &lt);
        days.emplace_back(b);
    }
    return days;
}

class WebStations : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite: crypto must be ready before HashPassword, and curl's global
        // init comes before any easy handle in FirstEvent.
        ASSERT_TRUE(InitCrypto());
        curl_global_init(CURL_GLOBAL_DEFAULT);
    }

    // A station's settings folder under the test's root: its recorder's
    // channels (with the lines of each) recording into rec-<folder>/, the
    // given further sections.
    std::string Station(const std::string& folder, const std::string& channelA, const std::string& channelB,
                        const std::string& extra) {
        // Settings and recordings are sibling folders, e.g. folder "b" gives <root>/b/ and
        // <root>/rec-b/, and both channels record into the same folder. channelA and channelB must
        // be empty or end in a newline, because the next section header is appended directly. A
        // failing mkdir is only an EXPECT, so the test goes on.
        std::string settings = root_.Path() + folder + "/";
        const std::string rec = root_.Path() + "rec-" + folder + "/";
        EXPECT_EQ(::mkdir(settings.c_str(), 0700), 0);
        EXPECT_EQ(::mkdir(rec.c_str(), 0700), 0);
        test::WriteFile(settings + "MirelRec.ini", "[RECORD_A]\nPATH=" + rec + "\n" + channelA +
                                                       "[RECORD_B]\nPATH=" + rec + "\n" + channelB + extra);
        return settings;
    }

    test::TempFolder root_;
};

// A libcurl write callback: returning less than s*n makes curl abort the transfer. This is how
// FirstEvent stops an endless stream once a blank line has ended the first event.
size_t UntilFirstEvent(char* p, size_t s, size_t n, void* u) {
    auto* got = static_cast<std::string*>(u);
    got->append(p, s * n);
    return got->find("\n\n") != std::string::npos ? 0 : s * n; // 0 ends the transfer
}

// The first event of an event stream (bounded by 30 s).
std::string FirstEvent(uint16_t port, const std::string& path) {
    std::string got;
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERPWD, Auth.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, UntilFirstEvent);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    // The result is ignored, because the deliberate abort reports a write error; callers check the
    // text.
    curl_easy_perform(c); // ends by the write callback
    curl_easy_cleanup(c);
    return got;
}

// The first recording of channel 1 of a station on a recent day, as
// /s/<station>/api/days lists it (empty object: none yet).
QJsonObject FirstRecording(uint16_t port, const std::string& station) {
    // Takes the first entry with a positive length, so an entry whose length is missing or zero is
    // skipped, e.g. a file just opened.
    for (const std::string& day : RecentDays()) {
        std::string url = "/s/";
        url.append(station).append("/api/days/1/").append(day);
        const QJsonArray list = JsonOf(Get(port, url).Body)["recordings"].toArray();
        for (const QJsonValue r : list)
            if (r["length"].toDouble() > 0) return r.toObject();
    }
    return {};
}

TEST_F(WebStations, OneServiceServesTwoRunningRecordersEachUnderItsName) {
    // 0 means no free port could be found.
    const uint16_t port = static_cast<uint16_t>(test::FreeLoopbackPort());
    ASSERT_NE(port, 0);
    // Station "a" is named by [GENERAL] STATION, "b" by its folder.
    const std::string a =
        Station("first", "", "",
                "[GENERAL]\nSTATION=a\n[WEB]\nUSER=" + User + "\nPASSWORD_HASH=" + HashPassword(Password) +
                    "\nPORT=" + std::to_string(port) + "\nBIND=127.0.0.1\nCHANNELS=1\n");
    const std::string b =
        Station("b", "CAPTION=Music\nPREFIX=B_\n", "CAPTION=Talk\n", "[WEB]\nCHANNELS=1,2\nPORT=1\n");
    const std::string input = root_.Path() + "in.wav";
    test::WriteFile(input, SignalWav(20));

    // These are declared before any ASSERT, so an early return still lets the destructors end all
    // three processes, web first.
    Process recA, recB, web;
    ASSERT_TRUE(recA.Spawn({Bin("MirelRec"), "--headless", "--settings-dir", a, "--input-file", input},
                           root_.Path()));
    ASSERT_TRUE(recB.Spawn({Bin("MirelRec"), "--headless", "--settings-dir", b, "--input-file", input},
                           root_.Path()));
    // The web service gets <root>/cache as its cache folder, while both recorders share <root>.
    ASSERT_TRUE(
        web.Spawn({Bin("MirelWeb"), "--settings-dir", a, "--settings-dir", b}, root_.Path() + "cache"));
    ASSERT_TRUE(Until([&] { return Get(port, "/login", "").Status == 200; }, 30000))
        << "MirelWeb does not answer";

    // Both stations at a glance, in the order of the command line, once both recorders run.
    QJsonArray stations;
    // Waits up to 90 s for both recorders to report running, because they start from nothing.
    const bool running = Until(
        [&] {
            stations = JsonOf(Get(port, "/api/stations").Body)["stations"].toArray();
            return stations.size() == 2 && stations.at(0)["status"]["recorder"].toBool() &&
                   stations.at(1)["status"]["recorder"].toBool();
        },
        90000);
    ASSERT_TRUE(running) << QJsonDocument(stations).toJson().toStdString();
    EXPECT_EQ(stations.at(0)["name"].toString(), "a");
    EXPECT_EQ(stations.at(0)["url"].toString(), "/s/a/");
    EXPECT_EQ(stations.at(1)["name"].toString(), "b");
    EXPECT_EQ(stations.at(1)["url"].toString(), "/s/b/");
    // a lists one channel from CHANNELS=1; b lists two from CHANNELS=1,2, with captions taken from
    // its CAPTION lines.
    const QJsonArray chA = stations.at(0)["channels"].toArray(), chB = stations.at(1)["channels"].toArray();
    ASSERT_EQ(chA.size(), 1);
    EXPECT_EQ(chA.at(0)["number"].toInt(), 1);
    ASSERT_EQ(chB.size(), 2);
    EXPECT_EQ(chB.at(0)["number"].toInt(), 1);
    EXPECT_EQ(chB.at(0)["caption"].toString(), "Music");
    EXPECT_EQ(chB.at(1)["number"].toInt(), 2);
    EXPECT_EQ(chB.at(1)["caption"].toString(), "Talk");
    EXPECT_EQ(stations.at(1)["status"]["channels"].toArray().size(), 2); // b's own served channels

    // Each station's state and channels under its name; unprefixed URLs are the first station's.
    for (const auto& [path, channels] : std::vector<std::pair<std::string, int>>{
             {"/s/a/api/status", 1}, {"/s/b/api/status", 2}, {"/api/status", 1}}) {
        SCOPED_TRACE(path);
        const test::HttpResponse r = Get(port, path);
        EXPECT_EQ(r.Status, 200);
        EXPECT_TRUE(JsonOf(r.Body)["recorder"].toBool()) << r.Body;
        EXPECT_EQ(JsonOf(r.Body)["channels"].toArray().size(), channels) << r.Body;
    }
    // Each station's event stream carries its own recorder's state.
    for (const auto& [path, channels] :
         std::vector<std::pair<std::string, int>>{{"/s/a/events", 1}, {"/s/b/events", 2}, {"/events", 1}}) {
        SCOPED_TRACE(path);
        const std::string event = FirstEvent(port, path);
        // rfind(..., 0) == 0 checks that the text begins with "data: ". The substr then takes what
        // lies between that 6-character prefix and the blank line, e.g. "data: {...}\n\n" gives
        // "{...}".
        ASSERT_EQ(event.rfind("data: ", 0), 0u) << event;
        const QJsonObject state = JsonOf(event.substr(6, event.find("\n\n") - 6));
        EXPECT_TRUE(state["recorder"].toBool()) << event;
        EXPECT_EQ(state["channels"].toArray().size(), channels) << event;
    }
    EXPECT_EQ(Get(port, "/api/channels").Body, Get(port, "/s/a/api/channels").Body);
    EXPECT_NE(Get(port, "/s/b/api/channels").Body.find("Talk"), std::string::npos);

    // A recording of each, listed by its own station's day and fetched in part.
    QJsonObject recordA, recordB;
    // The assignment inside the lambda keeps the last result, so recordA holds the recording that
    // ended the wait.
    ASSERT_TRUE(Until([&] { return !(recordA = FirstRecording(port, "a")).isEmpty(); }, 60000));
    ASSERT_TRUE(Until([&] { return !(recordB = FirstRecording(port, "b")).isEmpty(); }, 60000));
    const std::string nameA = recordA["name"].toString().toStdString(),
                      nameB = recordB["name"].toString().toStdString();
    // Only b's channel A has PREFIX=B_, so b's file names start with B_ and a's do not.
    EXPECT_EQ(nameB.rfind("B_", 0), 0u) << nameB;
    EXPECT_NE(nameA.rfind("B_", 0), 0u) << nameA;
    struct Fetch {
        std::string path;
        long status;
    } fetches[] = {
        {"/s/a/audio/1/" + nameA, 206}, {"/s/b/audio/1/" + nameB, 206},
        {"/audio/1/" + nameA, 206},     // the first station's, unprefixed
        {"/s/b/audio/1/" + nameA, 404}, // a's file is not b's
        {"/s/a/audio/1/" + nameB, 404}, {"/audio/1/" + nameB, 404},
    };
    // Each fetch asks for bytes 0-99. A hit must answer 206 with exactly 100 bytes and a
    // content-range of "bytes 0-99/<total>". A file of the other station answers 404, even under
    // the same channel number.
    for (const Fetch& f : fetches) {
        SCOPED_TRACE(f.path);
        const test::HttpResponse r = Get(port, f.path, Auth, {"Range: bytes=0-99"});
        EXPECT_EQ(r.Status, f.status);
        if (f.status != 206) continue;
        EXPECT_EQ(r.Body.size(), 100u);
        EXPECT_EQ(r.Header("content-range").rfind("bytes 0-99/", 0), 0u) << r.Header("content-range");
    }
    // The listed url is unprefixed and relative to the station.
    EXPECT_EQ(recordA["url"].toString().toStdString(),
              "/audio/1/" + nameA); // the page puts its station before it

    // One login (the form's session cookie) opens every station's page.
    test::HttpAsk form;
    // A form-encoded body, so the space in the password is written as '+'.
    const std::string body = "user=" + User + "&password=two+stations";
    form.Post = &body;
    const test::HttpResponse login = test::HttpRequest(port, "/login", form);
    // A successful form login answers with a 303 redirect.
    ASSERT_EQ(login.Status, 303);
    const std::string setCookie = login.Header("set-cookie");
    // Path=/ makes the one cookie go to every /s/<name>/ page as well.
    ASSERT_NE(setCookie.find("Path=/;"), std::string::npos) << setCookie;
    // Keeps only the name=value part before the first ';' of Set-Cookie.
    const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';'));

    // Unknown stations, the stations' own pages, and the login for all of it.
    struct Ask {
        std::string path;
        std::string userPass;
        std::string header;
        long status;
        std::string location; // of a redirect
    } asks[] = {
        {"/s/zzz/api/status", Auth, "", 404, ""},
        {"/s/zzz/", "", cookie, 404, ""},
        {"/s/../api/status", Auth, "", 404, ""},
        {"/s/a", "", cookie, 303, "/s/a/"},
        {"/s/a/", "", cookie, 200, ""},
        {"/s/b/", "", cookie, 200, ""},
        {"/s/b/api/status", "", cookie, 200, ""},
        {"/s/b/", "", "", 303, "/login"},
        {"/api/stations", "", "", 401, ""},
        {"/s/a/api/status", "", "", 401, ""},
        {"/s/b/audio/1/" + nameB, "", "", 401, ""},
        {"/s/b/api/days/1/" + RecentDays()[0], User + ":wrong", "", 401, ""},
        {"/s/zzz/api/status", "", "", 401, ""},
    };
    // PathAsIs sends "/s/../api/status" as written, without dot removal, and it must get 404
    // rather than a's status. Without credentials, pages are expected to redirect to /login and
    // the API and audio to answer 401. An unknown station answers 401 before login and 404 after
    // it, and "/s/a" redirects to "/s/a/".
    for (const Ask& q : asks) {
        // Only the first 10 characters of the header go into the trace, which keeps the cookie
        // value out of it.
        SCOPED_TRACE(q.path + " as " + q.userPass + " " + q.header.substr(0, 10));
        test::HttpAsk ask;
        ask.UserPass = q.userPass;
        if (!q.header.empty()) ask.Headers.push_back(q.header);
        ask.PathAsIs = true;
        const test::HttpResponse r = test::HttpRequest(port, q.path, ask);
        EXPECT_EQ(r.Status, q.status);
        EXPECT_EQ(r.Header("location"), q.location);
        // Only the 200 answers for page URLs ending in '/' are checked for the station bar.
        if (q.status == 200 && q.path.back() == '/') {
            EXPECT_NE(r.Body.find("id=\"stations\""), std::string::npos); // the page with its station bar
        }
    }

    // /metrics: every station's series with its name, each family's head once.
    const std::string metrics = Get(port, "/metrics").Body;
    EXPECT_NE(metrics.find("mirel_up{station=\"a\"} 1"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("mirel_up{station=\"b\"} 1"), std::string::npos) << metrics;
    // Each search starts one past the previous hit, so this counts every "# TYPE mirel_up " head;
    // the merged text must have exactly one.
    size_t heads = 0;
    for (size_t at = metrics.find("# TYPE mirel_up "); at != std::string::npos;
         at = metrics.find("# TYPE mirel_up ", at + 1))
        ++heads;
    EXPECT_EQ(heads, 1u);
    // A station's own /metrics is that station's alone, as with one station.
    const std::string own = Get(port, "/s/b/metrics").Body;
    // A station's own /metrics has no station labels, so its series read "mirel_up 1".
    EXPECT_NE(own.find("mirel_up 1"), std::string::npos) << own;
    EXPECT_EQ(own.find("station="), std::string::npos);

    // The web service stops first, then the recorders; each must exit 0 after SIGTERM.
    EXPECT_EQ(web.Stop(), 0);
    EXPECT_EQ(recA.Stop(), 0);
    EXPECT_EQ(recB.Stop(), 0);
}

TEST_F(WebStations, NamesThatCannotBeToldApartOrAddressedRefuseTheStart) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> folders; // folder under the root, extra settings
        std::string expected;                                     // in the message
    } cases[] = {
        {"the same folder name", {{"one/x", ""}, {"two/x", ""}}, "both the station \"x\""},
        {"the same STATION",
         {{"p", "[GENERAL]\nSTATION=news\n"}, {"q", "[GENERAL]\nSTATION=news\n"}},
         "both the station \"news\""},
        {"a STATION with a slash", {{"p", "[GENERAL]\nSTATION=a/b\n"}, {"q", ""}}, "\"a/b\""},
        {"a STATION with a space", {{"p", ""}, {"q", "[GENERAL]\nSTATION=Radio One\n"}}, "\"Radio One\""},
        {"a STATION of dots", {{"p", "[GENERAL]\nSTATION=..\n"}, {"q", ""}}, "\"..\""},
        {"a folder name with a space", {{"my station", ""}, {"q", ""}}, "\"my station\""},
    };
    // Every folder gets a valid login, so the only reason left for refusal is the station names.
    const std::string hash = HashPassword(Password); // the refusal is not for a missing login
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own numbered base folder, so folders such as "p" and "q" never
        // collide across cases.
        const std::string base = root_.Path() + std::to_string(n++) + "/";
        ASSERT_EQ(::mkdir(base.c_str(), 0700), 0);
        std::string args;
        std::string firstFolder;
        for (const auto& [folder, extra] : c.folders) {
            std::string dir = base;
            dir.append(folder).append("/");
            // Uses mkdir -p through the shell for nested folders like "one/x", with the path
            // quoted for names with spaces.
            test::RunCommand(std::string("mkdir -p '").append(dir).append("'"));
            std::string ini = "[WEB]\nUSER=";
            ini.append(User).append("\nPASSWORD_HASH=").append(hash).append("\nPORT=");
            // Each folder gets its own free port, so a port clash cannot be what makes the start
            // fail.
            ini.append(std::to_string(test::FreeLoopbackPort())).append("\n").append(extra);
            test::WriteFile(dir + "MirelRec.ini", ini);
            args.append(" --settings-dir '").append(dir).append("'");
            // Records the first folder that has extra settings, so the message can be checked for
            // it. The case with two folders of the same name has no extras and skips that check.
            if (firstFolder.empty() && !extra.empty()) firstFolder = dir;
        }
        std::string command = "XDG_CACHE_HOME='";
        command.append(base).append("cache' ").append(Bin("MirelWeb")).append(args);
        // stdin is /dev/null, stderr is merged into the output, and "rc=" records the exit status,
        // which must be 3.
        command.append(" </dev/null 2>&1; echo rc=$?");
        const std::string out = test::RunCommand(command);
        EXPECT_NE(out.find("rc=3"), std::string::npos) << out;
        EXPECT_NE(out.find(c.expected), std::string::npos) << out;
        if (!firstFolder.empty()) { // the message names the folder
            EXPECT_NE(out.find(firstFolder), std::string::npos) << out;
        }
        // The absence of "listening" shows that the service never started serving.
        EXPECT_EQ(out.find("listening"), std::string::npos) << out;
    }
}

TEST(WebStationsMetrics, SeveralStationsTextsMergeWithALabelEach) {
    // The merged text is expected to keep each family's HELP and TYPE once, in order of first
    // sight, with mirel_only_b last. Each family's series follow in station order. The station
    // label comes first and is joined to existing labels with a comma, "{}" becomes the station
    // label alone, and a quote in a station name is escaped as \".
    const std::string a =
        "# HELP mirel_up 1 when up.\n# TYPE mirel_up gauge\nmirel_up 1\n"
        "# HELP mirel_bytes Bytes.\n# TYPE mirel_bytes counter\nmirel_bytes{channel=\"1\"} 5\n";
    const std::string b =
        "# HELP mirel_up 1 when up.\n# TYPE mirel_up gauge\nmirel_up 0\n"
        "# HELP mirel_bytes Bytes.\n# TYPE mirel_bytes counter\nmirel_bytes{channel=\"1\"} 7\n"
        "mirel_bytes{channel=\"2\"} 9\n# HELP mirel_only_b B.\n# TYPE mirel_only_b gauge\n"
        "mirel_only_b{} 3\n";
    EXPECT_EQ(
        MergeMetrics({{"a", a}, {"b\"x", b}}),
        "# HELP mirel_up 1 when up.\n# TYPE mirel_up gauge\nmirel_up{station=\"a\"} 1\n"
        "mirel_up{station=\"b\\\"x\"} 0\n"
        "# HELP mirel_bytes Bytes.\n# TYPE mirel_bytes counter\nmirel_bytes{station=\"a\",channel=\"1\"} 5\n"
        "mirel_bytes{station=\"b\\\"x\",channel=\"1\"} 7\nmirel_bytes{station=\"b\\\"x\",channel=\"2\"} 9\n"
        "# HELP mirel_only_b B.\n# TYPE mirel_only_b gauge\nmirel_only_b{station=\"b\\\"x\"} 3\n");
}

TEST(WebStationsNames, OnlyNamesThatAreOnePartOfAUrl) {
    struct Case {
        std::string name;
        bool valid;
    } cases[] = {
        {"a", true},
        {"Radio-1.fm_2", true},
        {std::string(64, 'x'), true},
        {std::string(65, 'x'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"...", true},
        {"a/b", false},
        {"a b", false},
        {"r\xc3\xa4", false},
        {"a%2Fb", false},
    };
    // Names of up to 64 characters pass, 65 fail. Letters, digits, '-', '.' and '_' pass, while
    // "", "." and ".." fail but "..." passes. Slashes, spaces, percent signs and non-ASCII bytes
    // all fail.
    for (const Case& c : cases)
        EXPECT_EQ(ValidStationName(c.name), c.valid) << c.name;
}

} // namespace
