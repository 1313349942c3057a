// MirelWeb's live state from the settings folder: the last cleared alarms of
// the alarm journal, the recorder's active alarms, and the off-site copies'
// backlog in the pages' state and in /metrics.
#include "AlarmHistory.h"
#include "LiveStatus.h"
#include "Metrics.h"
#include "TestUtil.h"
#include "alarms/AlarmEvent.h"
#include "settings/ArchiveBacklog.h"
#include "settings/DateTime.h"
#include "settings/FinishedJournal.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

using namespace mirel;
using namespace mirel::web;

namespace {

// Midnight at the start of the test day; every journal time below is an offset from it.
const TDateTime Day = EncodeDateTime(2026, 12, 13, 0, 0, 0, 0);
// TDateTime counts in days, so one minute is 1/1440 of a day. For example, minute 700 is Day +
// 700/1440, which is 11:40.
constexpr double Minute = 1.0 / 1440.0;

// The temporary stream opens in append mode and is flushed and closed at the end of the statement,
// so the next read of the file sees the text.
void Append(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::app | std::ios::binary) << text;
}

// A journal line of an alarm raised or cleared at minute m of the day.
std::string AlarmLine(int m, bool raised, rec::AlarmKind kind, int channel, const std::string& id,
                      const std::string& text) {
    // The event time is Day plus m minutes. The trailing newline keeps each event on its own
    // journal line.
    return rec::AlarmEventJson({Day + m * Minute, raised, kind, channel, text, id}) + "\n";
}

// 60 raised and cleared alarms (pair i raised at minute 10 i, cleared 3
// minutes later; long texts, so that the 50 newest lie beyond the first
// tail read), one alarm raised and not cleared, and a torn clear of it.
void WriteAlarmJournal(const std::string& path) {
    // Each raise text is over 4000 bytes, so the 60 raise lines alone come to more than 240000
    // bytes of journal.
    const std::string padding(4000, 'x');
    std::string text;
    for (int i = 0; i < 60; ++i) {
        const auto kind = i % 2 ? rec::AlarmKind::Silence : rec::AlarmKind::Clipping;
        // Pair i goes to channel i % 3; for example, pair 59 is on channel 2 and pair 58 on
        // channel 1.
        const int channel = i % 3; // 0, 1, 2: channel 2 is not served in the tests
        text += AlarmLine(10 * i, true, kind, channel, "a" + std::to_string(i),
                          "raised " + std::to_string(i) + padding);
        text += AlarmLine(10 * i + 3, false, kind, channel, "a" + std::to_string(i), "cleared");
    }
    // Minute 700 is 11:40, later than every pair (the last raise is at minute 590, cleared at
    // 593).
    text += AlarmLine(700, true, rec::AlarmKind::DiskLow, 1, "open", "disk low");
    std::string torn = AlarmLine(710, false, rec::AlarmKind::DiskLow, 1, "open", "cleared");
    // Only the first half of the clear is written, with no newline, so the journal ends in a half
    // line that must not count as a clear.
    text += torn.substr(0, torn.size() / 2);
    test::WriteFile(path, text);
}

// Answers STATUS on a socket with a fixed line, as the recorder does.
class FakeRecorder {
public:
    // The newline is added here so the reply ends as one whole line.
    FakeRecorder(const std::string& path, std::string line) : line_(std::move(line) + "\n") {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        // The result is checked with EXPECT, which records a failure and goes on.
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(fd_, 4);
        // A single thread serves connections one after another. It sends a greeting line, reads
        // one request of up to 64 bytes without looking at it, answers with the fixed line and
        // closes.
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept(fd_, nullptr, nullptr);
                // This is reached when the destructor has set stop_ or when accept fails after the
                // shutdown. A connection accepted at that moment is closed unanswered.
                if (c < 0 || stop_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                ::send(c, "APP_PATH=/x\n", 12, MSG_NOSIGNAL);
                char b[64];
                ::recv(c, b, sizeof b, 0);
                ::send(c, line_.data(), line_.size(), MSG_NOSIGNAL);
                ::close(c);
            }
        });
    }
    // stop_ is set before the shutdown so that the thread, once the shutdown makes accept return,
    // ends instead of serving again. The join comes before close, so the thread never uses a
    // closed descriptor.
    ~FakeRecorder() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

private:
    const std::string line_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Text that is not a JSON object, an empty string included, gives an empty object.
QJsonObject Json(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// The live state once its settings-folder part is there (bounded wait).
QJsonObject LiveState(LiveStatus& live, const char* key) {
    // The loop reads the state with its version, then waits up to 200 ms for a version other than
    // v, until the key appears or 10 s pass. On a timeout the last object read is returned after
    // the failure is recorded.
    QJsonObject o;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        uint64_t v = 0;
        o = Json(live.Current(&v));
        if (o.contains(key)) return o;
        live.WaitForChange(v, 200);
    } while (std::chrono::steady_clock::now() < until);
    ADD_FAILURE() << "no \"" << key << "\" in the live state";
    return o;
}

// Access and modification times are both set to the given seconds since the epoch. ArchiveStation
// uses small values only to order its two files.
void SetMtime(const std::string& path, time_t seconds) {
    const timespec t[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

} // namespace

// The 60 pairs are a0 to a59; the 50 newest are a59 down to a10. The torn clear of "open" must
// leave that alarm uncleared.
TEST(WebLiveAlarms, TheFiftyNewestClearedNewestFirstWithTheirTimes) {
    test::TempFolder dir;
    WriteAlarmJournal(dir.File("MirelRecAlarms.jsonl"));

    AlarmHistory history(dir.File("MirelRecAlarms.jsonl"));
    const std::vector<ClearedAlarm>& all = history.Update();
    ASSERT_EQ(all.size(), 50u);
    for (size_t k = 0; k < all.size(); ++k) {
        // For k = 0, i is 59: raised at minute 590 (09:50) and cleared at 593.
        const int i = 59 - static_cast<int>(k); // newest first
        SCOPED_TRACE(i);
        EXPECT_EQ(all[k].Id, "a" + std::to_string(i));
        EXPECT_EQ(all[k].Kind, i % 2 ? "silence" : "clipping");
        EXPECT_EQ(all[k].Channel, i % 3);
        EXPECT_EQ(all[k].Raised, IsoWithOffset(Day + 10 * i * Minute));
        EXPECT_EQ(all[k].Cleared, IsoWithOffset(Day + (10 * i + 3) * Minute));
        EXPECT_EQ(all[k].Text.rfind("raised " + std::to_string(i), 0), 0u); // the raise's text
    }

    // The torn clear, once whole, is the newest.
    Append(dir.File("MirelRecAlarms.jsonl"),
           "\n" + AlarmLine(720, false, rec::AlarmKind::DiskLow, 1, "open", "ok"));
    // The leading "\n" closes the torn half line, so the new clear of "open" at minute 720 starts
    // a whole line. Its raise at minute 700 is taken from the earlier raise line.
    const std::vector<ClearedAlarm>& after = history.Update();
    // The list stays at 50: "open" enters at the front and a10 falls off the end.
    ASSERT_EQ(after.size(), 50u);
    EXPECT_EQ(after[0].Id, "open");
    EXPECT_EQ(after[0].Raised, IsoWithOffset(Day + 700 * Minute));
    // The rest keep their order behind "open".
    EXPECT_EQ(after[1].Id, "a59");
}

TEST(WebLiveAlarms, ThePagesStateHasTheActiveAndTheClearedOfTheServedChannels) {
    test::TempFolder dir;
    WriteAlarmJournal(dir.File("MirelRecAlarms.jsonl"));
    // The recorder reports two active alarms, one on served channel 1 and one on channel 2, which
    // is not served. The first alarm's text holds markup.
    const std::string status =
        R"({"channels":[{"channel":1,"recording":true,"file":"/r/A.mp3","lastError":""}],"levelL":1,"levelR":2,)"
        R"("title":"","input":true,"alarms":[)"
        R"({"kind":"disk-low","channel":1,"since":"2026-12-13T11:40:00+00:00","text":"disk <b>low</b>","id":"open"},)"
        R"({"kind":"silence","channel":2,"since":"2026-12-13T11:41:00+00:00","text":"not served","id":"x"}]})";
    FakeRecorder recorder(dir.File("rec.sock"), status);
    // The socket path, the served channels ({1}) and the settings folder that holds the alarm
    // journal are passed in.
    LiveStatus live(dir.File("rec.sock"), {1}, dir.Path(), 100);
    live.Start();
    const QJsonObject o = LiveState(live, "cleared");
    live.Stop();

    // This is true because the fake recorder answered on the socket.
    EXPECT_TRUE(o["recorder"].toBool());
    const QJsonArray active = o["alarms"].toArray();
    ASSERT_EQ(active.size(), 1); // channel 2 is not served
    EXPECT_EQ(active[0]["kind"].toString(), "disk-low");
    EXPECT_EQ(active[0]["channel"].toInt(), 1);
    EXPECT_EQ(active[0]["since"].toString(), "2026-12-13T11:40:00+00:00");
    EXPECT_EQ(active[0]["text"].toString(), "disk <b>low</b>"); // as it is: the page escapes it

    // The 50 newest cleared, without those of channel 2.
    const QJsonArray cleared = o["cleared"].toArray();
    // expected walks pair indexes down from 59, skipping those on channel 2 (i % 3 == 2). So the
    // first entry is pair 58, then 57, then 55.
    int expected = 59;
    for (const auto& item : cleared) {
        const QJsonObject v = item.toObject();
        while (expected % 3 == 2)
            --expected;
        EXPECT_EQ(v["raised"].toString().toStdString(), IsoWithOffset(Day + 10 * expected * Minute));
        EXPECT_EQ(v["cleared"].toString().toStdString(), IsoWithOffset(Day + (10 * expected + 3) * Minute));
        EXPECT_NE(v["channel"].toInt(), 2);
        --expected;
    }
    // Of pairs 10 to 59, 17 are on channel 2 (11, 14, …, 59), so the 50 newest leave 33 served
    // entries.
    EXPECT_GT(cleared.size(), 30);
    EXPECT_FALSE(o.contains("archive")); // nothing is archived here
}

// StatusForPages is given the recorder's line directly. An empty line and text that is not JSON
// both count as no recorder.
TEST(WebLiveAlarms, TheStatesShapeWhenTheRecorderGivesNoAlarmsOrNothing) {
    struct Case {
        const char* What;
        std::string Line;
        bool Recorder, Alarms;
    } cases[] = {
        {"no alarms said", R"({"channels":[],"levelL":0,"levelR":0,"title":"","input":true})", true, false},
        {"none active", R"({"channels":[],"levelL":0,"levelR":0,"title":"","input":true,"alarms":[]})", true,
         true},
        {"no recorder", "", false, false},
        {"not JSON", "{\"alarms\":[", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // With no archive state passed (nullptr), no "archive" key may appear.
        const QJsonObject o = Json(StatusForPages(c.Line, {1}, {}, nullptr));
        EXPECT_EQ(o["recorder"].toBool(), c.Recorder);
        EXPECT_EQ(o.contains("alarms"), c.Alarms);
        EXPECT_TRUE(o["cleared"].isArray()); // the journal's part whatever the recorder says
        EXPECT_FALSE(o.contains("archive"));
    }
}

// ------------------------------------------------------------ the archive backlog

// A station whose recorder has finished six recordings: two archived, one
// deleted before it was copied, three waiting (the oldest first); the
// archiver has failed twice and its last line is a failure.
struct ArchiveStation {
    // The settings folder (ini and journals) and the recordings folder are separate temporary
    // folders.
    test::TempFolder settings, rec;
    std::vector<std::string> files;
    ArchiveStation() {
        test::WriteFile(settings.File("MirelRec.ini"), "[ARCHIVE]\r\nREMOTE = offsite:station-a/\r\n");
        for (int i = 0; i < 6; ++i) {
            // The names are A_20261213_000000.mp3 to A_20261213_050000.mp3, one per hour from 00
            // to 05. Their sizes are 1000 to 6000 bytes.
            files.push_back(rec.File("A_20261213_0" + std::to_string(i) + "0000.mp3"));
            test::WriteFile(files.back(), std::string(1000 * (i + 1), 'a'));
            FinishedRecording f{
                files.back(),  1, 0, "2026-12-13T0" + std::to_string(i) + ":00:00+01:00", 44100,
                1000 * (i + 1)};
            EXPECT_TRUE(AppendFinished(settings.Path(), f));
        }
        // Files 0 and 1 are archived; file 2 is deleted next, so only files 3, 4 and 5 are
        // waiting.
        for (int i : {0, 1})
            EXPECT_TRUE(AppendArchived(settings.Path(), {files[i], "offsite:station-a/x", 1000, "md5", "t"},
                                       nullptr));
        ::unlink(files[2].c_str());
        // This half line must not be taken for a seventh recording.
        Append(settings.File("MirelRecFinished.jsonl"), R"({"file":"/torn)"); // a recording being written
        test::WriteFile(
            settings.File("MirelArchiveErr.txt"),
            "MirelArchive error log\n"
            "2026.12.13\t04:00:00\tMirelArchive: A_20261213_030000.mp3 not copied to offsite:station-a/: "
            "copy: connection refused; next try in 60 s (3 waiting)\n"
            "2026.12.13\t04:01:00\tMirelArchive: A_20261213_030000.mp3 not copied to offsite:station-a/: "
            "copy: no route to host; next try in 120 s (3 waiting)\n");
        // The archive journal (1000) is older than the error log (2000), so the newest error still
        // counts as the last error.
        SetMtime(settings.File("MirelArchive.jsonl"), 1000);
        SetMtime(settings.File("MirelArchiveErr.txt"), 2000);
    }
};

// The waiting files are 3, 4 and 5, so the backlog is 4000 + 5000 + 6000 bytes and the oldest is
// the 03:00 recording. The error log holds two failure lines.
TEST(WebLiveArchive, TheBacklogTheFailuresAndTheLastError) {
    ArchiveStation st;
    ArchiveBacklog backlog(st.settings.Path());
    ArchiveState a = backlog.Update();
    EXPECT_TRUE(a.Configured);
    EXPECT_EQ(a.BacklogFiles, 3);
    EXPECT_EQ(a.BacklogBytes, 4000 + 5000 + 6000);
    EXPECT_EQ(a.Oldest, "2026-12-13T03:00:00+01:00");
    EXPECT_EQ(a.Failures, 2);
    EXPECT_EQ(a.LastError,
              "MirelArchive: A_20261213_030000.mp3 not copied to offsite:station-a/: copy: no route "
              "to host; next try in 120 s (3 waiting)");

    // The oldest is copied: the backlog shrinks and the error is over.
    ASSERT_TRUE(
        AppendArchived(st.settings.Path(), {st.files[3], "offsite:station-a/x", 4000, "md5", "t"}, nullptr));
    // The journal (3000) is now newer than the error log (2000), which makes LastError empty while
    // Failures stays 2.
    SetMtime(st.settings.File("MirelArchive.jsonl"), 3000);
    a = backlog.Update();
    EXPECT_EQ(a.BacklogFiles, 2);
    EXPECT_EQ(a.BacklogBytes, 5000 + 6000);
    EXPECT_EQ(a.Oldest, "2026-12-13T04:00:00+01:00");
    EXPECT_EQ(a.Failures, 2);
    EXPECT_EQ(a.LastError, "");

    // rclone goes missing: a new error after the last copy shows.
    Append(st.settings.File("MirelArchiveErr.txt"), "2026.12.13\t05:00:00\tMirelArchive: rclone cannot be "
                                                    "run (install rclone, or set [ARCHIVE] RCLONE)\n");
    // The error log (4000) is newer than the journal (3000) again, so its newest line becomes
    // LastError. Failures still reads 2 after this third line.
    SetMtime(st.settings.File("MirelArchiveErr.txt"), 4000);
    a = backlog.Update();
    EXPECT_EQ(a.Failures, 2);
    EXPECT_EQ(a.LastError, "MirelArchive: rclone cannot be run (install rclone, or set [ARCHIVE] RCLONE)");
}

TEST(WebLiveArchive, InThePagesStateAndInTheMetrics) {
    ArchiveStation st;
    // No socket exists at "no.sock", so only the settings-folder parts can appear.
    LiveStatus live(st.settings.File("no.sock"), {1}, st.settings.Path(), 100);
    live.Start();
    const QJsonObject o = LiveState(live, "archive");
    live.Stop();
    EXPECT_FALSE(o["recorder"].toBool());
    const QJsonObject a = o["archive"].toObject();
    // These are the same numbers ArchiveBacklog gave: 3 files, 15000 bytes, 2 failures.
    EXPECT_EQ(a["files"].toInteger(), 3);
    EXPECT_EQ(a["bytes"].toInteger(), 15000);
    EXPECT_EQ(a["oldest"].toString(), "2026-12-13T03:00:00+01:00");
    EXPECT_EQ(a["failures"].toInteger(), 2);
    EXPECT_NE(a["lastError"].toString().indexOf("no route to host"), -1);

    // The metrics are checked as exact TYPE lines, each followed by its value line.
    MetricsSource metrics(st.settings.File("MirelRecAlarms.jsonl"), st.settings.File("no.sock"), {1});
    const std::string text = metrics.Scrape(0);
    for (const char* line : {"# TYPE mirel_archive_backlog_files gauge\nmirel_archive_backlog_files 3\n",
                             "# TYPE mirel_archive_backlog_bytes gauge\nmirel_archive_backlog_bytes 15000\n",
                             "# TYPE mirel_archive_failures_total counter\nmirel_archive_failures_total 2\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST(WebLiveArchive, NothingWhenTheStationIsNotArchived) {
    test::TempFolder dir;
    // An empty REMOTE must count as not archived, even though a finished recording is journaled.
    test::WriteFile(dir.File("MirelRec.ini"), "[ARCHIVE]\nREMOTE =\n");
    AppendFinished(dir.Path(), {dir.File("A_20261213_000000.mp3"), 1, 0, "2026-12-13T00:00:00+01:00", 1, 1});
    ArchiveBacklog backlog(dir.Path());
    EXPECT_FALSE(backlog.Update().Configured);
    MetricsSource metrics(dir.File("MirelRecAlarms.jsonl"), dir.File("no.sock"), {1});
    // When not configured, no mirel_archive metric is written at all, not even with a zero value.
    EXPECT_EQ(metrics.Scrape(0).find("mirel_archive"), std::string::npos);
}
