#include "TestUtil.h"
#include "settings/Cleanup.h"
#include "settings/rGlobals.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {
const double April8 = EncodeDateTime(2020, 4, 8, 1, 0, 0);

void Touch(const TempFolder& d, const std::string& name) { WriteFile(d.File(name), "x"); }
} // namespace

TEST(Cleanup, FullRunDeletesOnlyOldRecordings) {
    TempFolder d;
    const char* names[] = {"A_20190409_235959.mp3", "A_20190410_000000.mp3", "A_20190101_120000.flac",
                           "REC20180101_120000.ogg", "notes.txt", "IMG_20190101_120000.jpg",
                           "B_20190101_120000.WAV", "A_2019010_120000.mp3"};
    for (const char* n : names) Touch(d, n);
    mkdir(d.File("X_20190101_120000.mp3").c_str(), 0755); // a folder named like a recording
    std::atomic<double> last{0.0};
    EXPECT_EQ(DeleteOldFiles(d.Path(), 365, false, April8, last), 4);
    EXPECT_EQ(last.load(), April8);
    EXPECT_FALSE(Exists(d.File("A_20190409_235959.mp3")));
    EXPECT_TRUE(Exists(d.File("A_20190410_000000.mp3")));
    EXPECT_FALSE(Exists(d.File("A_20190101_120000.flac")));
    EXPECT_FALSE(Exists(d.File("REC20180101_120000.ogg")));
    EXPECT_FALSE(Exists(d.File("B_20190101_120000.WAV")));
    EXPECT_TRUE(Exists(d.File("notes.txt")));
    EXPECT_TRUE(Exists(d.File("IMG_20190101_120000.jpg")));
    EXPECT_TRUE(Exists(d.File("A_2019010_120000.mp3")));
    EXPECT_TRUE(Exists(d.File("X_20190101_120000.mp3")));
}

// The day logs beside the recordings go with their days: a log of the
// cut-off day or before is deleted once no recording of its prefix and day
// is left (one in use keeps its day's log).
TEST(Cleanup, DayLogsGoWithTheirDaysRecordings) {
    TempFolder d;
    for (const char* n :
         {"A_20190101_120000.mp3", "A_20190101.jsonl", "A_20190102.jsonl", "A_20190103_120000.mp3",
          "A_20190103.jsonl", "W_20190101.jsonl", "A_20190410.jsonl", "notes.jsonl", "A_2019010.jsonl"})
        Touch(d, n);
    mkdir(d.File("F_20190101.jsonl").c_str(), 0755); // a folder named like a day log
    MarkFileInUse(d.File("A_20190103_120000.mp3"));
    std::atomic<double> last{0.0};
    EXPECT_EQ(DeleteOldFiles(d.Path(), 365, false, April8, last), 4);
    ReleaseFileInUse(d.File("A_20190103_120000.mp3"));
    for (const char* gone :
         {"A_20190101_120000.mp3", "A_20190101.jsonl", "A_20190102.jsonl", "W_20190101.jsonl"})
        EXPECT_FALSE(Exists(d.File(gone))) << gone;
    for (const char* kept : {"A_20190103_120000.mp3", "A_20190103.jsonl", "A_20190410.jsonl", "notes.jsonl",
                             "A_2019010.jsonl", "F_20190101.jsonl"})
        EXPECT_TRUE(Exists(d.File(kept))) << kept;

    // A one-day run takes the cut-off day's log only.
    TempFolder o;
    for (const char* n : {"A_20200407_000000.mp3", "A_20200407.jsonl", "A_20200406.jsonl"})
        Touch(o, n);
    std::atomic<double> again{0.0};
    EXPECT_EQ(DeleteOldFiles(o.Path(), 1, true, April8, again), 2);
    EXPECT_FALSE(Exists(o.File("A_20200407.jsonl")));
    EXPECT_TRUE(Exists(o.File("A_20200406.jsonl"))); // left to the next full run
}

TEST(Cleanup, OneDayRunLooksAtTheCutOffDayOnly) {
    TempFolder d;
    for (const char* n : {"A_20200407_000000.mp3", "A_20200407_235959.ogg", "A_20200406_120000.mp3",
                          "REC20200407_120000.mp3", "20200407_120000.mp3"})
        Touch(d, n);
    std::atomic<double> last{0.0};
    EXPECT_EQ(DeleteOldFiles(d.Path(), 1, true, April8, last), 2);
    EXPECT_TRUE(Exists(d.File("A_20200406_120000.mp3")));  // left to the next full run
    EXPECT_TRUE(Exists(d.File("REC20200407_120000.mp3"))); // prefix without "_": full runs only
    EXPECT_TRUE(Exists(d.File("20200407_120000.mp3")));
}

TEST(Cleanup, GuardsStopARun) {
    TempFolder d;
    Touch(d, "A_20000101_000000.mp3");
    std::atomic<double> last{April8 - 0.625}; // start-up run at 10:00 the day before
    struct Case {
        const char* name;
        std::string path;
        int period;
    } cases[] = {{"daily guard", d.Path(), 1}, {"period 0", d.Path(), 0}, {"negative period", d.Path(), -5},
                 {"empty path", "", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) != "daily guard") last = 0.0;
        EXPECT_EQ(DeleteOldFiles(c.path, c.period, false, April8, last), -1);
        EXPECT_TRUE(Exists(d.File("A_20000101_000000.mp3")));
    }
    // The day after, the guard is open again.
    last = April8 - 0.625;
    EXPECT_EQ(DeleteOldFiles(d.Path(), 1, false, April8 + 1, last), 1);
}

TEST(Cleanup, RecordingInProgressIsNeverDeleted) {
    TempFolder d;
    Touch(d, "A_20200407_230000.mp3");
    MarkFileInUse(d.File("A_20200407_230000.mp3"));
    std::atomic<double> last{0.0};
    EXPECT_EQ(DeleteOldFiles(d.Path(), 1, false, April8, last), 0);
    EXPECT_TRUE(Exists(d.File("A_20200407_230000.mp3")));
    ReleaseFileInUse(d.File("A_20200407_230000.mp3"));
}

// Two channels naming one folder spelled differently ("R/", "R//", "R/./",
// "S/../R", a symlink): one channel's cleanup never deletes the other's
// recording in progress, and an old recording that is not in use still goes.
TEST(Cleanup, RecordingInProgressIsFoundUnderAnySpellingOfItsFolder) {
    TempFolder d;
    ASSERT_EQ(::mkdir(d.File("R").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(d.File("S").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(d.File("R").c_str(), d.File("L").c_str()), 0);
    const std::string spellings[] = {d.File("R/"), d.Path() + "/R//", d.File("R/./"), d.File("S/../R/"), d.File("L/"),
                                     d.File("L")};
    for (const std::string& writer : spellings) {
        for (const std::string& cleaner : spellings) {
            SCOPED_TRACE(testing::Message() << "written as " << writer << ", cleaned as " << cleaner);
            Touch(d, "R/A_20200407_230000.mp3");
            Touch(d, "R/A_20200407_220000.mp3");
            const std::string inUse = writer + (writer.back() == '/' ? "" : "/") + "A_20200407_230000.mp3";
            MarkFileInUse(inUse);
            std::atomic<double> last{0.0};
            EXPECT_EQ(DeleteOldFiles(cleaner, 1, false, April8, last), 1);
            EXPECT_TRUE(Exists(d.File("R/A_20200407_230000.mp3")));
            EXPECT_FALSE(Exists(d.File("R/A_20200407_220000.mp3")));
            ReleaseFileInUse(inUse);
            EXPECT_FALSE(IsFileInUse(d.File("R/A_20200407_230000.mp3")));
        }
    }
}

TEST(Cleanup, StartCleanupRunsInItsOwnThread) {
    TempFolder d;
    Touch(d, "A_20000101_000000.mp3");
    tOption opt;
    opt.Path = d.Path();
    opt.DeletePeriod = 30;
    auto guard = std::make_shared<std::atomic<double>>(0.0);
    StartCleanup(opt, guard, false, April8);
    StartCleanup(opt, guard, false, April8); // second within a day: guard stops it
    ASSERT_TRUE(WaitForCleanups(std::chrono::seconds(10)));
    EXPECT_FALSE(Exists(d.File("A_20000101_000000.mp3")));
    EXPECT_EQ(guard->load(), April8);
}

// KEEP_UNTIL_ARCHIVED: only recordings the archive journal confirms (the same
// file, under any spelling of its folder) are deleted; without a journal
// nothing is; a torn journal line confirms nothing.
TEST(Cleanup, KeepUntilArchivedDeletesOnlyConfirmedRecordings) {
    TempFolder rec, settings;
    for (const char* n : {"A_20190101_120000.mp3", "A_20190102_120000.mp3", "A_20190103_120000.mp3"})
        Touch(rec, n);
    WriteFile(settings.File("MirelRec.ini"), "[ARCHIVE]\nKEEP_UNTIL_ARCHIVED = 1\n");
    const ArchiveHold hold = ReadArchiveHold(settings.Path());
    ASSERT_TRUE(hold.Keep);
    EXPECT_EQ(hold.Journal, settings.File("MirelArchive.jsonl"));

    std::atomic<double> last{0.0};
    EXPECT_EQ(DeleteOldFiles(rec.Path(), 365, false, April8, last, hold), 0); // no journal yet: all kept

    // The first confirmed under another spelling of the folder, the third's line torn.
    WriteFile(hold.Journal, "{\"file\":\"" + rec.Path() +
                                "./A_20190101_120000.mp3\",\"size\":1}\n"
                                "{\"file\":\"" +
                                rec.Path() + "A_20190103_120000.mp3\",\"si");
    last = 0.0;
    EXPECT_EQ(DeleteOldFiles(rec.Path(), 365, false, April8, last, hold), 1);
    EXPECT_FALSE(Exists(rec.File("A_20190101_120000.mp3")));
    EXPECT_TRUE(Exists(rec.File("A_20190102_120000.mp3")));
    EXPECT_TRUE(Exists(rec.File("A_20190103_120000.mp3")));

    // Key off (or any other value): the journal does not matter.
    for (const char* text :
         {"[ARCHIVE]\nKEEP_UNTIL_ARCHIVED=0\n", "[ARCHIVE]\nKEEP_UNTIL_ARCHIVED=yes\n", ""}) {
        WriteFile(settings.File("MirelRec.ini"), text);
        EXPECT_FALSE(ReadArchiveHold(settings.Path()).Keep) << text;
    }
    last = 0.0;
    EXPECT_EQ(DeleteOldFiles(rec.Path(), 365, false, April8, last, ReadArchiveHold(settings.Path())), 2);
}
