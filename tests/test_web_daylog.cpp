// The web service's day-log pages from outside: real HTTP requests against
// the server on loopback over generated day logs (written with the
// recorder's own line builders) beside recordings. The day view's titles and
// minute loudness, the search (recording and offset of each hit, Turkish
// folding, date ranges, refusals, the cap on hits), the report as JSON and as
// the same CSV MirelPla --report --csv prints, the login, and logs linked in
// from outside the folder.
#include "ChildRun.h"
#include "DayLogApi.h"
#include "TestUtil.h"
#include "WebAuth.h"
#include "WebClient.h"
#include "WebServer.h"

#include "daylog/DayLogLines.h"
#include "settings/IniFile.h"
#include "settings/InstallPaths.h"
#include "settings/RecSettings.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace mirel;
using namespace mirel::web;

namespace {

// Credentials the server is started with; Get sends them as user:password unless asked not to, and
// the login test relies on requests without them being refused.
const std::string User = "editor";
const std::string Password = "correct horse";

// POSIX seconds of a wall-clock time in the tests' zone (Istanbul, +03:00 all year).
int64_t Unix(int y, int mo, int d, int h, int mi, int s) {
    // Zero-initialised so every field timegm does not set stays zero, with no daylight flag or
    // zone carried in.
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    // Shifting the hour by the fixed three-hour offset turns Istanbul wall time into UTC before
    // timegm. A negative hour is normalised into the day before: Unix(2026,12,13,0,15,0) gives
    // 2026-12-12 21:15 UTC.
    t.tm_hour = h - 3;
    t.tm_min = mi;
    t.tm_sec = s;
    // Seconds, not milliseconds; callers multiply by 1000 to compare with the ms fields of the
    // replies.
    return static_cast<int64_t>(timegm(&t));
}

// A minute of loudness at lufs (its blocks and short-term values spread ±2 LU).
std::string Minute(TDateTime t, double lufs, double silent = 0) {
    // Builds one loudness line through the recorder's own builder, so the server parses exactly
    // what the recorder writes.
    rec::MinuteLoudness m;
    m.Start = t;
    m.Seconds = 60;
    // Fixed offsets from lufs let the day-view test check shortTermMax as lufs + 2 and truePeak as
    // lufs + 15 for every minute.
    m.MomentaryMax = lufs + 4;
    m.ShortTermMax = lufs + 2;
    m.ShortTermMean = lufs;
    m.TruePeakMax = lufs + 15;
    m.SilentSeconds = silent;
    for (int k = -2; k <= 2; ++k) {
        const double b = lufs + k;
        // Five bins at lufs-2 through lufs+2, 120 blocks each, with energy 120 ×
        // 10^((b+0.691)/10), the inverse of the -0.691 offset in ITU-R BS.1770 loudness. The
        // energy mean of the five bins is about 0.23 LU above lufs (for example, -16 gives roughly
        // -15.77), which fits the 0.3 tolerance of the report test.
        m.Blocks[rec::LoudnessBin(b)] = {120, 120 * std::pow(10.0, (b + 0.691) / 10)};
        m.ShortTerm[rec::LoudnessBin(b)] = 120;
    }
    return rec::LoudnessLine(m);
}

// Each test gets a fresh temporary folder holding channel folder "a", with logs for 12–18
// December, and a server on a free loopback port serving that folder as channel 1.
class WebDayLogTest : public ::testing::Test {
protected:
    // Runs once for the suite. The zone must be set before any log is written or read, because
    // EncodeDateTime and the server's day boundaries both follow local time.
    static void SetUpTestSuite() {
        setenv("TZ", "Europe/Istanbul", 1);
        tzset();
        ASSERT_TRUE(InitCrypto());
        curl_global_init(CURL_GLOBAL_DEFAULT);
        // The password is hashed once and shared by every test's settings; it lives until
        // TearDownTestSuite deletes it.
        hash_ = new std::string(HashPassword(Password));
    }
    static void TearDownTestSuite() { delete hash_; }

    void SetUp() override {
        // The ASSERT stops SetUp on failure, so no test runs against a half-built folder.
        ASSERT_EQ(::mkdir((root_.Path() + "a").c_str(), 0700), 0);
        const std::string a = root_.Path() + "a/";
        // Recordings: 12th 23:00 -> 13th 01:00 (across midnight), 13th 01:00 -> 02:00, 14th 08:00 -> 09:00.
        for (const char* name : {"A_20261212_230000.mp3", "A_20261213_010000.mp3", "A_20261214_080000.mp3"})
            test::WriteFile(a + name, std::string(1000, 'x'));
        // The 12th's log opens the recording that runs past midnight. Its only title, at 23:30, is
        // the one "gece" finds when the range ends on the 12th.
        test::WriteFile(
            a + "A_20261212.jsonl",
            rec::FileStartLine(EncodeDateTime(2026, 12, 12, 23, 0, 0), "A_20261212_230000.mp3", 380) + "\n" +
                rec::TitleLine(EncodeDateTime(2026, 12, 12, 23, 30, 0), "Gece Haberleri") + "\n");
        // The 13th's log starts with a title at 00:15, inside the recording begun the day before
        // (offset 75 min = 4500000 ms). That recording then ends at 01:00, and the next one opens
        // at the same moment.
        std::string d13 =
            rec::TitleLine(EncodeDateTime(2026, 12, 13, 0, 15, 0), "İSTANBUL'DA GECE") + "\n" +
            rec::FileEndLine(EncodeDateTime(2026, 12, 13, 1, 0, 0), "A_20261212_230000.mp3", 317520000, -23.0,
                             -1.0) +
            "\n" + rec::FileStartLine(EncodeDateTime(2026, 12, 13, 1, 0, 0), "A_20261213_010000.mp3", 380) +
            "\n";
        // Levels for the minutes 01:00 to 01:04. The last one, at -70, is also marked fully silent
        // (60 s), which the day view reports as silent 60.
        const double levels[] = {-23, -20, -26, -23, -70};
        for (int m = 0; m < 5; ++m)
            d13 += Minute(EncodeDateTime(2026, 12, 13, 1, m, 0), levels[m], m == 4 ? 60 : 0) + "\n";
        // At 01:10:30 this title lies 630 s into the recording begun at 01:00, so search gives
        // offset 630000 ms. Its dotless ı and â test the folding.
        d13 += rec::TitleLine(EncodeDateTime(2026, 12, 13, 1, 10, 30), "ılık rüzgâr") + "\n";
        d13 += Minute(EncodeDateTime(2026, 12, 13, 2, 0, 0), -16) + "\n";
        // Logged after the 02:00 minute, so the 01:00 recording covers 01:00–02:00 and the 02:00
        // minute still lies inside a logged span.
        d13 += rec::FileEndLine(EncodeDateTime(2026, 12, 13, 2, 0, 0), "A_20261213_010000.mp3", 158760000,
                                -22.0, -2.0) +
               "\n";
        // A title while nothing was recorded, and a torn last line.
        d13 += rec::TitleLine(EncodeDateTime(2026, 12, 13, 3, 0, 0), "Istanbul Trafik") + "\n";
        // Cut mid-string with no closing newline. The day view must still return the three good
        // titles of the 13th.
        d13 += "{\"t\":\"2026-12-13T04:00:00+03:00\",\"type\":\"title\",\"text\":\"torn ista";
        test::WriteFile(a + "A_20261213.jsonl", d13);
        test::WriteFile(
            a + "A_20261214.jsonl",
            rec::FileStartLine(EncodeDateTime(2026, 12, 14, 8, 0, 0), "A_20261214_080000.mp3", 380) + "\n" +
                rec::TitleLine(EncodeDateTime(2026, 12, 14, 8, 20, 0), "Sabah İstanbul") + "\n");
        // Another channel's log in the same folder, and a log linked in from outside.
        test::WriteFile(a + "B_20261213.jsonl",
                        rec::TitleLine(EncodeDateTime(2026, 12, 13, 5, 0, 0), "istanbul of B") + "\n");
        // Lies in the test root, outside the channel folder, and is reached only through the
        // symlink below. It holds a findable title and a minute, so any leak would show in the day
        // view, the search or the report.
        test::WriteFile(root_.Path() + "outside.jsonl",
                        rec::TitleLine(EncodeDateTime(2026, 12, 16, 5, 0, 0), "Istanbul secret") + "\n" +
                            Minute(EncodeDateTime(2026, 12, 16, 5, 0, 0), -20) + "\n");
        // Named like a real A_ log for the 16th. The day view must treat it as no log, the report
        // must answer 404, and search must skip it.
        ASSERT_EQ(::symlink((root_.Path() + "outside.jsonl").c_str(), (a + "A_20261216.jsonl").c_str()), 0);
        // A busy day for the cap on hits.
        std::string d15;
        // Ten hours of spots, one per minute: i / 60 is the hour and i % 60 the minute. Logged
        // order therefore equals numeric order, so the first MaxFindHits hits are Spot 0 upward.
        for (int i = 0; i < 600; ++i)
            d15 +=
                rec::TitleLine(EncodeDateTime(2026, 12, 15, i / 60, i % 60, 0), "Spot " + std::to_string(i)) +
                "\n";
        test::WriteFile(a + "A_20261215.jsonl", d15);

        WebSettings s;
        // Port 0 lets the system pick a free port; Port() afterwards reports the one actually
        // bound.
        s.Port = 0;
        s.User = User;
        s.PasswordHash = *hash_;
        // Channel id 1 maps to folder a and prefix "A_". That is why B_ logs in the same folder
        // are ignored, and why ids 2 and 3 answer 404.
        s.Channels.push_back(WebChannel{1, "News", a, "A_"});
        s.StaticDir = std::string(MIREL_BIN_DIR) + "/web/";
        s.ErrorLogFile = root_.Path() + "log.txt";
        s.CacheDir = root_.Path() + "cache/";
        // Echoed back as "target" by both the day view and the report; it differs from the -23
        // default so the echo is meaningful.
        s.LoudnessTarget = -18;
        server_ = std::make_unique<WebServer>(s);
        std::string error;
        ASSERT_TRUE(server_->Start(&error)) << error;
        port_ = server_->Port();
    }

    test::HttpResponse Get(const std::string& path, bool auth = true) {
        test::HttpAsk ask;
        // An empty UserPass sends no credentials, which the login test uses to expect 401.
        ask.UserPass = auth ? User + ":" + Password : "";
        ask.TimeoutMs = 60000;
        test::HttpResponse r = test::HttpRequest(port_, path, ask);
        // Checks only that the transfer worked; HTTP status is checked by callers, since refusals
        // are expected replies.
        EXPECT_EQ(r.Code, CURLE_OK) << path;
        return r;
    }
    // A body that is not a JSON object parses to an empty QJsonObject, so a bad reply fails the
    // field checks that follow instead of crashing.
    QJsonObject GetJson(const std::string& path) {
        const test::HttpResponse r = Get(path);
        EXPECT_EQ(r.Status, 200) << path << ": " << r.Body;
        EXPECT_EQ(r.Header("content-type"), "application/json; charset=utf-8");
        return QJsonDocument::fromJson(QByteArray::fromStdString(r.Body)).object();
    }

    // A raw pointer filled in SetUpTestSuite, so the hash outlives every test instance and is
    // freed once in TearDownTestSuite.
    static std::string* hash_;
    test::TempFolder root_;
    std::unique_ptr<WebServer> server_;
    uint16_t port_ = 0;
};
// Null until SetUpTestSuite runs; SetUp dereferences it, so no test may run before the suite
// setup.
std::string* WebDayLogTest::hash_ = nullptr;

// Reads the 13th, the day with titles on both sides of a recording change, a title in a gap,
// minutes across two hours, and a torn line.
TEST_F(WebDayLogTest, DayViewGetsTheTitlesAndTheMinutesLoudness) {
    const QJsonObject o = GetJson("/api/daylog/1/2026-12-13");
    EXPECT_EQ(o["log"].toBool(), true);
    EXPECT_EQ(o["target"].toDouble(), -18.0);
    const QJsonArray titles = o["titles"].toArray();
    ASSERT_EQ(titles.size(), 3) << "the torn last line is skipped";
    struct {
        int64_t ms;
        const char* time;
        const char* text;
    } want[] = {{Unix(2026, 12, 13, 0, 15, 0) * 1000, "00:15:00", "İSTANBUL'DA GECE"},
                {Unix(2026, 12, 13, 1, 10, 30) * 1000, "01:10:30", "ılık rüzgâr"},
                {Unix(2026, 12, 13, 3, 0, 0) * 1000, "03:00:00", "Istanbul Trafik"}};
    for (int i = 0; i < 3; ++i) {
        const QJsonObject t = titles[i].toObject();
        EXPECT_EQ(t["ms"].toInteger(), want[i].ms) << i;
        EXPECT_EQ(t["time"].toString().toStdString(), want[i].time);
        EXPECT_EQ(t["text"].toString().toStdString(), want[i].text);
    }
    const QJsonArray minutes = o["loudness"].toArray();
    // Five minutes in hour 01 plus the 02:00 minute. The -70 minute counts like the others;
    // silence does not drop it.
    ASSERT_EQ(minutes.size(), 6);
    const double levels[] = {-23, -20, -26, -23, -70, -16};
    for (int i = 0; i < 6; ++i) {
        const QJsonObject m = minutes[i].toObject();
        EXPECT_EQ(m["ms"].toInteger(),
                  (i < 5 ? Unix(2026, 12, 13, 1, i, 0) : Unix(2026, 12, 13, 2, 0, 0)) * 1000);
        // EXPECT_DOUBLE_EQ holds because each value goes through the builder and back exactly as
        // given.
        EXPECT_DOUBLE_EQ(m["shortTerm"].toDouble(), levels[i]) << i;
        EXPECT_DOUBLE_EQ(m["shortTermMax"].toDouble(), levels[i] + 2);
        EXPECT_DOUBLE_EQ(m["truePeak"].toDouble(), levels[i] + 15);
        EXPECT_DOUBLE_EQ(m["silent"].toDouble(), i == 4 ? 60 : 0);
    }

    // Junk among the lines (binary bytes, a bad time, a line that is not an
    // object, numbers where text belongs) is skipped; the good lines stay.
    test::WriteFile(root_.Path() + "a/A_20261217.jsonl",
                    std::string("\x00\xff\xfe junk\n", 9) + "[1,2,3]\n" +
                        "{\"t\":\"yesterday\",\"type\":\"title\",\"text\":\"bad time\"}\n" +
                        "{\"t\":\"2026-12-17T10:00:00+03:00\",\"type\":\"loudness\",\"s_mean\":\"loud\"}\n" +
                        rec::TitleLine(EncodeDateTime(2026, 12, 17, 10, 0, 0), "Good") + "\n" +
                        std::string(100000, '{') + "\n");
    // The 9-byte length keeps the leading NUL byte in the junk. The loudness line with a text
    // s_mean still counts as a minute, but its shortTerm comes back null. The final 100000 open
    // braces form one deeply nested line that must be skipped.
    const QJsonObject junk = GetJson("/api/daylog/1/2026-12-17");
    ASSERT_EQ(junk["titles"].toArray().size(), 1);
    EXPECT_EQ(junk["titles"].toArray()[0].toObject()["text"].toString(), "Good");
    ASSERT_EQ(junk["loudness"].toArray().size(), 1);
    EXPECT_TRUE(junk["loudness"].toArray()[0].toObject()["shortTerm"].isNull());
    // The report reads the same junk log and must answer, not fail.
    EXPECT_EQ(Get("/api/report/1/2026-12-17").Status, 200);

    // A day without a log is an empty day; a log linked in from outside the folder is none.
    for (const char* date : {"2026-12-20", "2026-12-16"}) {
        // The 20th has no file; the 16th is the symlink. Both must look alike: log false and empty
        // lists.
        const QJsonObject none = GetJson(std::string("/api/daylog/1/") + date);
        EXPECT_EQ(none["log"].toBool(), false) << date;
        EXPECT_TRUE(none["titles"].toArray().isEmpty());
        EXPECT_TRUE(none["loudness"].toArray().isEmpty());
    }
    // Checked as the day list checks them.
    EXPECT_EQ(Get("/api/daylog/3/2026-12-13").Status, 404);
    // The 30th of February is refused as a bad date (400), not treated as a day without a log
    // (404).
    EXPECT_EQ(Get("/api/daylog/1/2026-02-30").Status, 400);
    EXPECT_EQ(Get("/api/daylog/1/..%2F..%2Fetc").Status, 404); // a "/" makes more parts: no route
}

// The day's alarms from its log, raise and clear paired by id: one raised
// the day before (cleared this day), one raised and cleared this day, one
// still raised at the day's end; a clear whose id was never raised stands
// alone, and a torn alarm line is skipped.
TEST_F(WebDayLogTest, DayViewGetsTheAlarmsAsSpans) {
    auto at = [](int h, int m) { return EncodeDateTime(2026, 12, 18, h, m, 0); };
    // The first line clears id x, which no line raises. Id y is raised at 10:00 and cleared at
    // 10:02, and id z is raised at 10:01 and never cleared. The last line is torn before its event
    // is complete.
    test::WriteFile(root_.Path() + "a/A_20261218.jsonl",
                    rec::AlarmLine(at(0, 5), false, "silence", "x/silence/0", "Sound again") + "\n" +
                        rec::AlarmLine(at(10, 0), true, "silence", "y/silence/0", "Silence: no sound") +
                        "\n" +
                        rec::AlarmLine(at(10, 1), true, "disk-low", "z/disk-low/1", "the folder fills up") +
                        "\n" + rec::AlarmLine(at(10, 2), false, "silence", "y/silence/0", "Sound again") +
                        "\n" + "{\"t\":\"2026-12-18T11:00:00+03:00\",\"type\":\"alarm\",\"event\":\"rai");
    const QJsonArray alarms = GetJson("/api/daylog/1/2026-12-18")["alarms"].toArray();
    // Three spans, because the torn line adds none and the clear of y joins its raise instead of
    // standing alone.
    ASSERT_EQ(alarms.size(), 3) << QJsonDocument(alarms).toJson().toStdString();
    const auto ms = [](int h, int m) { return Unix(2026, 12, 18, h, m, 0) * 1000; };
    // A null "from" marks a clear whose raise is not in this day's log.
    EXPECT_TRUE(alarms[0].toObject()["from"].isNull());
    EXPECT_EQ(alarms[0].toObject()["to"].toInteger(), ms(0, 5));
    EXPECT_EQ(alarms[1].toObject()["kind"].toString(), "silence");
    EXPECT_EQ(alarms[1].toObject()["from"].toInteger(), ms(10, 0));
    EXPECT_EQ(alarms[1].toObject()["to"].toInteger(), ms(10, 2));
    EXPECT_EQ(alarms[1].toObject()["text"].toString(), "Silence: no sound");
    EXPECT_EQ(alarms[2].toObject()["kind"].toString(), "disk-low");
    EXPECT_EQ(alarms[2].toObject()["from"].toInteger(), ms(10, 1));
    // A null "to" marks an alarm still raised when the day's log ends.
    EXPECT_TRUE(alarms[2].toObject()["to"].isNull());
    // The 13th has no alarm lines, yet the key is present as an empty array.
    EXPECT_TRUE(GetJson("/api/daylog/1/2026-12-13")["alarms"].toArray().isEmpty());
}

// Hits come in log order across days (12th, 13th, 14th). Days outside the range, other channels'
// logs and the symlinked log add none.
TEST_F(WebDayLogTest, SearchFindsTitlesWithTheirRecordingAndOffset) {
    struct Case {
        const char* query; // as sent (percent-encoded)
        const char* from;
        const char* to;
        std::vector<std::string> titles; // expected, in order
    } cases[] = {
        // Turkish folding: I/ı/İ/i alike, accents dropped, on both sides.
        {"istanbul", "", "", {"İSTANBUL'DA GECE", "Istanbul Trafik", "Sabah İstanbul"}},
        {"%C4%B0STANBUL", "", "", {"İSTANBUL'DA GECE", "Istanbul Trafik", "Sabah İstanbul"}},
        {"ILIK%20RUZGAR", "", "", {"ılık rüzgâr"}},
        {"r%C3%BCzgar", "", "", {"ılık rüzgâr"}},
        {"gece", "", "", {"Gece Haberleri", "İSTANBUL'DA GECE"}},
        // Date ranges, inclusive.
        {"istanbul", "2026-12-13", "2026-12-13", {"İSTANBUL'DA GECE", "Istanbul Trafik"}},
        {"istanbul", "2026-12-14", "", {"Sabah İstanbul"}},
        {"gece", "", "2026-12-12", {"Gece Haberleri"}},
        {"nothing%20like%20it", "", "", {}},
    };
    // Queries go into the URL as written, so the percent-encoded cases hit the same titles as
    // their plain spellings.
    for (const Case& c : cases) {
        std::string url = std::string("/api/find?channel=1&q=") + c.query;
        // An empty from or to is left out of the URL, which leaves that side of the range open.
        if (*c.from) url += std::string("&from=") + c.from;
        if (*c.to) url += std::string("&to=") + c.to;
        SCOPED_TRACE(url);
        const QJsonObject o = GetJson(url);
        EXPECT_EQ(o["truncated"].toBool(), false);
        const QJsonArray hits = o["hits"].toArray();
        std::vector<std::string> got;
        for (const auto& h : hits)
            got.push_back(h.toObject()["title"].toString().toStdString());
        // Comparing whole vectors checks the order as well as the set of titles.
        EXPECT_EQ(got, c.titles);
    }

    // Each hit says where to play it: the recording holding the moment (one
    // begun the day before included) and the offset; none when nothing was recorded.
    const QJsonArray hits = GetJson("/api/find?channel=1&q=istanbul")["hits"].toArray();
    // These are the three istanbul hits on the 13th and 14th: the 00:15 title, the 03:00 title in
    // a gap, and the 08:20 title.
    ASSERT_EQ(hits.size(), 3);
    struct {
        const char* date;
        const char* time;
        int64_t ms;
        const char* recording; // nullptr: none
        int64_t offsetMs;
    } want[] = {
        {"2026-12-13", "00:15:00", Unix(2026, 12, 13, 0, 15, 0) * 1000, "A_20261212_230000.mp3", 4500000},
        {"2026-12-13", "03:00:00", Unix(2026, 12, 13, 3, 0, 0) * 1000, nullptr, 0},
        {"2026-12-14", "08:20:00", Unix(2026, 12, 14, 8, 20, 0) * 1000, "A_20261214_080000.mp3", 1200000},
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject h = hits[i].toObject();
        EXPECT_EQ(h["date"].toString().toStdString(), want[i].date);
        EXPECT_EQ(h["time"].toString().toStdString(), want[i].time);
        EXPECT_EQ(h["ms"].toInteger(), want[i].ms);
        // A title logged between a FileEnd and the next FileStart gets a null recording, and its
        // offset is not checked.
        if (!want[i].recording) {
            EXPECT_TRUE(h["recording"].isNull());
            continue;
        }
        const QJsonObject r = h["recording"].toObject();
        EXPECT_EQ(r["name"].toString().toStdString(), want[i].recording);
        EXPECT_EQ(r["url"].toString().toStdString(), std::string("/audio/1/") + want[i].recording);
        EXPECT_EQ(h["offsetMs"].toInteger(), want[i].offsetMs);
        // For example, the 00:15 hit with offset 4500000 ms gives startMs of 12th 23:00, which is
        // the start of the recording before midnight.
        EXPECT_EQ(r["startMs"].toInteger(), want[i].ms - want[i].offsetMs);
        // The url serves the recording.
        EXPECT_EQ(Get(r["url"].toString().toStdString()).Status, 200);
    }
    // Plain "ruzgar" must match "rüzgâr". The hit lands in the 01:00 recording at 01:10:30, 630 s
    // in.
    const QJsonObject rüzgar = GetJson("/api/find?channel=1&q=ruzgar")["hits"].toArray()[0].toObject();
    EXPECT_EQ(rüzgar["recording"].toObject()["name"].toString().toStdString(), "A_20261213_010000.mp3");
    EXPECT_EQ(rüzgar["offsetMs"].toInteger(), 630000);
}

TEST_F(WebDayLogTest, SearchRefusesWhatItCannotAnswerAndCapsTheHits) {
    struct Case {
        std::string url;
        long status;
        const char* says; // part of the reply's text
    } cases[] = {
        {"/api/find?channel=1&q=", 400, "search for"},
        {"/api/find?channel=1", 400, "search for"},
        {"/api/find?channel=1&q=%20%20", 400, "search for"},
        {"/api/find?channel=1&q=" + std::string(MaxFindText + 1, 'a'), 400, "too long"},
        {"/api/find?channel=1&q=gece&from=2026-13-01", 400, "from"},
        {"/api/find?channel=1&q=gece&to=yesterday", 400, "to"},
        {"/api/find?channel=1&q=gece&from=2026-12-14&to=2026-12-13", 400, "before"},
        {"/api/find?channel=3&q=gece", 404, "channel"},
        {"/api/find?q=gece", 404, "channel"},
    };
    // Each refusal is checked by status and by a fragment of its text, so the reply names what was
    // wrong.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const test::HttpResponse r = Get(c.url);
        EXPECT_EQ(r.Status, c.status);
        // A substring check: any reply text containing the fragment passes.
        EXPECT_NE(r.Body.find(c.says), std::string::npos) << r.Body;
    }
    // Another channel's log in the folder and a log linked in from outside are not searched.
    const QJsonObject o = GetJson("/api/find?channel=1&q=istanbul%20");
    for (const auto& h : o["hits"].toArray()) {
        const std::string title = h.toObject()["title"].toString().toStdString();
        EXPECT_EQ(title.find("of B"), std::string::npos);
        EXPECT_EQ(title.find("secret"), std::string::npos);
    }
    // 600 spots on one day: the first MaxFindHits, and the reply says there are more.
    const QJsonObject spots = GetJson("/api/find?channel=1&q=spot");
    const QJsonArray hits = spots["hits"].toArray();
    // The 600 spots all lie on the 15th, so the cap is reached within one day's log.
    ASSERT_EQ(static_cast<size_t>(hits.size()), MaxFindHits);
    EXPECT_TRUE(spots["truncated"].toBool());
    EXPECT_EQ(hits[0].toObject()["title"].toString().toStdString(), "Spot 0");
    EXPECT_EQ(hits[hits.size() - 1].toObject()["title"].toString().toStdString(),
              "Spot " + std::to_string(MaxFindHits - 1));
    // "spot 59" matches Spot 59 and Spot 590 to 599, eleven hits, which stays under the cap, so
    // truncated is false.
    EXPECT_FALSE(GetJson("/api/find?channel=1&q=spot%2059")["truncated"].toBool());
}

TEST_F(WebDayLogTest, ReportIsTheSameAsThePlayersAsJsonAndCsv) {
    int rc = -1;
    // Runs the player binary on the same folder, prefix and date; its stdout is the CSV the server
    // must reproduce byte for byte.
    const std::string pla =
        test::RunChild({std::string(MIREL_BIN_DIR) + "/MirelPla", "--report", "--folder", root_.Path() + "a",
                        "--prefix", "A_", "--date", "2026-12-13", "--csv"},
                       rc);
    ASSERT_EQ(rc, 0);
    // The 01:00 row must be present, so an empty or header-only output cannot pass as equal.
    ASSERT_NE(pla.find("A_,01:00,"), std::string::npos) << pla;
    // The .csv suffix and format=csv are two spellings of the same CSV reply.
    for (const std::string url : {"/api/report/1/2026-12-13.csv", "/api/report/1/2026-12-13?format=csv"}) {
        SCOPED_TRACE(url);
        const test::HttpResponse r = Get(url);
        EXPECT_EQ(r.Status, 200);
        EXPECT_EQ(r.Body, pla);
        EXPECT_EQ(r.Header("content-type"), "text/csv; charset=utf-8");
        EXPECT_EQ(r.Header("content-disposition"), "attachment; filename=\"report-1-2026-12-13.csv\"");
    }

    // The JSON carries the same figures: each CSV row is a row of it.
    const QJsonObject o = GetJson("/api/report/1/2026-12-13");
    EXPECT_EQ(o["target"].toDouble(), -18.0);
    // Appending the "day" total after the hours gives the same row order as the CSV, where the day
    // row comes last.
    QJsonArray rows = o["hours"].toArray();
    rows.append(o["day"]);
    // Formats like the CSV: a null figure becomes an empty cell, and any other number gets one
    // decimal, so -15.77 becomes "-15.8".
    auto cell = [](const QJsonValue& v) {
        if (v.isNull()) return std::string();
        char b[32];
        std::snprintf(b, sizeof b, "%.1f", v.toDouble());
        return std::string(b);
    };
    // The header must match the player's exactly, since the rebuilt text is compared in full.
    std::string csv = "channel,hour,lufs,lra_lu,true_peak_dbtp,silent_s,titles\n";
    for (const auto& v : rows) {
        const QJsonObject r = v.toObject();
        csv += "A_," + r["hour"].toString().toStdString() + "," + cell(r["lufs"]) + "," + cell(r["lra"]) +
               "," + cell(r["truePeak"]) + "," + cell(r["silent"]) + "," +
               std::to_string(r["titles"].toInt()) + "\n";
    }
    // Equal text means the JSON holds the same figures, rounded to one decimal, in the same order
    // as the CSV.
    EXPECT_EQ(csv, pla);
    // The loud hour (one minute at -16 LUFS) and the hour of -20..-26 stand apart.
    ASSERT_GE(o["hours"].toArray().size(), 2);
    // The 0.3 tolerance covers the roughly 0.23 LU that the ±2 LU spread in Minute adds to -16.
    EXPECT_NEAR(o["hours"].toArray()[2].toObject()["lufs"].toDouble(), -16, 0.3);

    // Unlike the day view, the report answers 404 for a day without a log and for the symlinked
    // log.
    EXPECT_EQ(Get("/api/report/1/2026-12-20").Status, 404);
    EXPECT_EQ(Get("/api/report/1/2026-12-16").Status, 404); // linked in from outside
    EXPECT_EQ(Get("/api/report/1/13.12.2026").Status, 400);
    EXPECT_EQ(Get("/api/report/2/2026-12-13").Status, 404);
}

TEST_F(WebDayLogTest, EveryDayLogAnswerNeedsTheLogin) {
    for (const char* path : {"/api/daylog/1/2026-12-13", "/api/find?channel=1&q=istanbul",
                             "/api/report/1/2026-12-13", "/api/report/1/2026-12-13.csv"}) {
        SCOPED_TRACE(path);
        const test::HttpResponse r = Get(path, false);
        EXPECT_EQ(r.Status, 401);
        // "stanbul" matches every spelling of the titles whatever their first letter, and "A_,"
        // matches any CSV row. Together they check that a 401 reply carries no day-log data.
        EXPECT_EQ(r.Body.find("stanbul"), std::string::npos);
        EXPECT_EQ(r.Body.find("A_,"), std::string::npos);
    }
}

// Reads LOUDNESS_TARGET from a fresh ini per case under a Turkish locale, whose decimal comma
// would spoil locale-aware parsing.
TEST(WebDayLogSettings, LoudnessTargetIsReadWithoutTheLocale) {
    // Set for the whole test, so every case is parsed under tr_TR.
    test::ScopedLocale turkish("tr_TR.UTF-8");
    struct Case {
        const char* value; // nullptr: no key
        double target;
        bool warned;
    } cases[] = {
        {nullptr, -23, false}, {"-16", -16, false}, {" -16.5 ", -16.5, false}, {"0", 0, false},
        {"-16,5", -23, true},  {"loud", -23, true}, {"-71", -23, true},        {"3", -23, true},
        {"", -23, true},       {"nan", -23, true},  {"-1e400", -23, true},
    };
    // Rejected values fall back to -23 with a warning naming the key. A missing key gives -23
    // silently, while an empty value still warns. 0 is accepted, but 3, -71, NaN and the
    // overflowing -1e400 are not.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(none)");
        // A new folder per case keeps one case's ini from reaching the next.
        test::TempFolder dir;
        InstallPaths paths;
        paths.SettingsDir = dir.Path();
        paths.SettingsFile = dir.File("MirelRec.ini");
        test::WriteFile(paths.SettingsFile,
                        std::string("[WEB]\n") +
                            (c.value ? std::string("LOUDNESS_TARGET=") + c.value + "\n" : ""));
        RecSettings rec;
        std::vector<std::string> warnings;
        const WebSettings s = LoadWebSettings(paths, rec, &warnings);
        EXPECT_DOUBLE_EQ(s.LoudnessTarget, c.target);
        bool warned = false;
        for (const std::string& w : warnings)
            warned = warned || w.find("LOUDNESS_TARGET") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }
}

} // namespace
