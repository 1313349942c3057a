// Alarms without the engine: the [ALARMS] settings, the journal and the
// detectors fed with synthetic ticks.
#include "TestUtil.h"
#include "alarms/AlarmJournal.h"
#include "settings/IniFile.h"
#include "settings/InstallPaths.h"
#include "settings/RecSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace mirel;
using namespace mirel::rec;
using mirel::test::TempFolder;

namespace {

AlarmEvent Event(TDateTime when, bool raised, AlarmKind kind, int channel, const std::string& id) {
    AlarmEvent e;
    e.When = when;
    e.Raised = raised;
    e.Kind = kind;
    e.Channel = channel;
    e.Text = "t";
    e.Id = id;
    return e;
}

const TDateTime Day0 = EncodeDateTime(2026, 6, 1, 12, 0, 0);

} // namespace

// ------------------------------------------------------------------ settings

TEST(AlarmSettings, KeysAreReadLocaleFreeAndBadValuesFallBackWithANote) {
    for (const char* locale : mirel::test::CommaLocales) {
        mirel::test::ScopedLocale l(locale);
        TempFolder dir;
        InstallPaths paths;
        ASSERT_TRUE(paths.UseSettingsDir(dir.Path()));
        mirel::test::WriteFile(paths.SettingsFile,
                               "[GENERAL]\nINPUT_SOUNDCARD=0\n[ALARMS]\nSILENCE_DB=-42.5\n"
                               "SILENCE_SECONDS=0\nCLIP_PER_MINUTE=abc\nDISK_HOURS=-3\n"
                               "STREAM_DOWN_SECONDS=90\nRECORDING_STOPPED_SECONDS=12\n");
        RecSettings s;
        const Outcome out = ReadRecSettings(paths, s);
        ASSERT_TRUE(out.Ok()) << out.Text;
        EXPECT_DOUBLE_EQ(s.Alarms.SilenceDb, -42.5);
        EXPECT_EQ(s.Alarms.SilenceSeconds, 0);
        EXPECT_EQ(s.Alarms.ClipPerMinute, 30); // default
        EXPECT_EQ(s.Alarms.DiskHours, 24);     // default
        EXPECT_EQ(s.Alarms.StreamDownSeconds, 90);
        EXPECT_EQ(s.Alarms.RecordingStoppedSeconds, 12);
        int clip = 0, disk = 0;
        for (const std::string& n : out.Notes) {
            clip += n.find("CLIP_PER_MINUTE=abc") != std::string::npos;
            disk += n.find("DISK_HOURS=-3") != std::string::npos;
        }
        EXPECT_EQ(clip, 1);
        EXPECT_EQ(disk, 1);
    }
}

TEST(AlarmSettings, MissingSectionGivesTheDefaults) {
    TempFolder dir;
    InstallPaths paths;
    ASSERT_TRUE(paths.UseSettingsDir(dir.Path()));
    RecSettings s;
    ASSERT_TRUE(ReadRecSettings(paths, s).Ok());
    EXPECT_EQ(s.Alarms, AlarmSettings{});
    EXPECT_DOUBLE_EQ(s.Alarms.SilenceDb, -50);
    EXPECT_EQ(s.Alarms.SilenceSeconds, 30);
    EXPECT_EQ(s.Alarms.StreamDownSeconds, 60);
    EXPECT_EQ(s.Alarms.RecordingStoppedSeconds, 10);
}

// ------------------------------------------------------------------- journal

TEST(AlarmJournal, AppendedLinesReadBackWithTheActiveAlarms) {
    TempFolder dir;
    InstallPaths paths;
    ASSERT_TRUE(paths.UseSettingsDir(dir.Path()));
    const std::string path = AlarmJournalPath(paths);
    EXPECT_EQ(path, dir.Path() + "MirelRecAlarms.jsonl");
    AlarmJournal j(path);
    ASSERT_TRUE(j.Open(Day0));
    ASSERT_TRUE(j.Append(Event(Day0, true, AlarmKind::Silence, 0, "a")));
    ASSERT_TRUE(j.Append(Event(Day0 + 1.0 / 86400, true, AlarmKind::RecordingStopped, 2, "b")));
    ASSERT_TRUE(j.Append(Event(Day0 + 5.0 / 86400, false, AlarmKind::Silence, 0, "a")));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const AlarmJournalContents c = ReadAlarmJournal(path);
    EXPECT_TRUE(c.Problem.empty());
    EXPECT_EQ(c.Skipped, 0u);
    ASSERT_EQ(c.Events.size(), 3u);
    EXPECT_FALSE(c.Events[2].Raised);
    ASSERT_EQ(c.Active.size(), 1u);
    EXPECT_EQ(c.Active[0].Id, "b");
    EXPECT_EQ(c.Active[0].Kind, AlarmKind::RecordingStopped);
    EXPECT_EQ(c.Active[0].Channel, 2);
    EXPECT_NEAR(c.Active[0].When, Day0 + 1.0 / 86400, 1e-3 / 86400);
}

TEST(AlarmJournal, TornAndForeignLinesAreSkipped) {
    TempFolder dir;
    const std::string path = dir.File("MirelRecAlarms.jsonl");
    AlarmJournal j(path);
    ASSERT_TRUE(j.Append(Event(Day0, true, AlarmKind::Clipping, 0, "c")));
    {
        std::string text = mirel::test::ReadFile(path);
        text += "not json at all\n{\"kind\":\"nonsense\",\"event\":\"raised\"}\n";
        text += AlarmEventJson(Event(Day0, true, AlarmKind::DiskLow, 1, "d")).substr(0, 30); // torn
        mirel::test::WriteFile(path, text);
    }
    const AlarmJournalContents c = ReadAlarmJournal(path);
    EXPECT_EQ(c.Skipped, 3u);
    ASSERT_EQ(c.Active.size(), 1u);
    EXPECT_EQ(c.Active[0].Id, "c");

    // Opening drops the torn tail, so the next line stands on its own.
    ASSERT_TRUE(j.Open(Day0));
    ASSERT_TRUE(j.Append(Event(Day0, false, AlarmKind::Clipping, 0, "c")));
    const AlarmJournalContents after = ReadAlarmJournal(path);
    EXPECT_EQ(after.Skipped, 2u); // the foreign lines stay
    EXPECT_TRUE(after.Active.empty());
    ASSERT_EQ(after.Events.size(), 2u);
}

TEST(AlarmJournal, OpeningDropsEntriesOlderThan400Days) {
    TempFolder dir;
    const std::string path = dir.File("MirelRecAlarms.jsonl");
    AlarmJournal j(path);
    const TDateTime now = Day0 + 500;
    ASSERT_TRUE(j.Append(Event(now - 401, true, AlarmKind::Silence, 0, "old")));
    ASSERT_TRUE(j.Append(Event(now - 399, true, AlarmKind::Silence, 0, "kept")));
    ASSERT_TRUE(j.Append(Event(now - 1, false, AlarmKind::Silence, 0, "kept")));
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(j.Open(now));
    const AlarmJournalContents c = ReadAlarmJournal(path);
    ASSERT_EQ(c.Events.size(), 2u);
    EXPECT_EQ(c.Events[0].Id, "kept");
    EXPECT_TRUE(c.Active.empty());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u); // the file keeps its mode
}

TEST(AlarmJournal, MissingOrUnreadableJournal) {
    TempFolder dir;
    EXPECT_TRUE(ReadAlarmJournal(dir.File("none.jsonl")).Events.empty());
    EXPECT_TRUE(ReadAlarmJournal(dir.File("none.jsonl")).Problem.empty());
    ASSERT_EQ(::mkdir(dir.File("folder.jsonl").c_str(), 0700), 0);
    EXPECT_FALSE(ReadAlarmJournal(dir.File("folder.jsonl")).Problem.empty());
    std::string why;
    EXPECT_FALSE(
        AlarmJournal(dir.File("folder.jsonl")).Append(Event(Day0, true, AlarmKind::Silence, 0, "x"), &why));
    EXPECT_FALSE(why.empty());
}
