// Alarms without the engine: the [ALARMS] settings, the journal and the
// detectors fed with synthetic ticks.
#include "TestUtil.h"
#include "alarms/AlarmCenter.h"
#include "alarms/AlarmDetectors.h"
#include "alarms/AlarmJournal.h"
#include "alarms/AlarmTexts.h"
#include "language/ML.h"
#include "settings/ErrorLog.h"
#include "settings/IniFile.h"
#include "settings/InstallPaths.h"
#include "settings/RecSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>

using namespace mirel;
using namespace mirel::rec;
using mirel::test::TempFolder;

namespace {

// Builds an event for the journal and center tests; the Text is always the fixed "t", so only
// time, direction, kind, channel and Id tell events apart.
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

// Fixed noon reference time for the journal and center tests; TDateTime counts in days, so the
// tests add n / 86400.0 to move n seconds.
const TDateTime Day0 = EncodeDateTime(2026, 6, 1, 12, 0, 0);

} // namespace

// ------------------------------------------------------------------ settings

TEST(AlarmSettings, KeysAreReadLocaleFreeAndBadValuesFallBackWithANote) {
    // Each locale in the list uses a decimal comma, so "-42.5" reading back as -42.5 shows the
    // [ALARMS] values are parsed the same way whatever the process locale is.
    for (const char* locale : mirel::test::CommaLocales) {
        mirel::test::ScopedLocale l(locale);
        TempFolder dir;
        InstallPaths paths;
        ASSERT_TRUE(paths.UseSettingsDir(dir.Path()));
        // SILENCE_SECONDS=0 is a valid value and is kept. "abc" is not a number and -3 is
        // negative, so those two keys fall back to their defaults, and each fallback leaves a note
        // in the outcome.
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
        // Counts the notes that name each bad key with its raw text; exactly one note per bad key
        // is expected, so a fallback reported twice or not at all fails the test.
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
    // With no [ALARMS] section every field equals a value-initialised AlarmSettings, which pins
    // the defaults listed below: -50 dBFS, 30 s of silence, 60 s for a stream and 10 s for a
    // recording.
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
    // The journal lives in the settings folder under a fixed name, so its path follows
    // UseSettingsDir.
    const std::string path = AlarmJournalPath(paths);
    EXPECT_EQ(path, dir.Path() + "MirelRecAlarms.jsonl");
    AlarmJournal j(path);
    ASSERT_TRUE(j.Open(Day0));
    ASSERT_TRUE(j.Append(Event(Day0, true, AlarmKind::Silence, 0, "a")));
    // One second after the first event, a RecordingStopped raise on channel 2. It is never
    // cleared, unlike the Silence alarm "a", which is cleared four seconds later.
    ASSERT_TRUE(j.Append(Event(Day0 + 1.0 / 86400, true, AlarmKind::RecordingStopped, 2, "b")));
    ASSERT_TRUE(j.Append(Event(Day0 + 5.0 / 86400, false, AlarmKind::Silence, 0, "a")));
    // The journal file is expected to be created with mode 0644; only the permission bits are
    // compared.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Reading replays raises and clears by Id: "a" is raised and then cleared, so only "b" remains
    // in Active, while Events keeps all three lines in file order.
    const AlarmJournalContents c = ReadAlarmJournal(path);
    EXPECT_TRUE(c.Problem.empty());
    EXPECT_EQ(c.Skipped, 0u);
    ASSERT_EQ(c.Events.size(), 3u);
    EXPECT_FALSE(c.Events[2].Raised);
    ASSERT_EQ(c.Active.size(), 1u);
    EXPECT_EQ(c.Active[0].Id, "b");
    EXPECT_EQ(c.Active[0].Kind, AlarmKind::RecordingStopped);
    EXPECT_EQ(c.Active[0].Channel, 2);
    // The tolerance is one millisecond in days, so the time written to the journal must keep at
    // least millisecond precision.
    EXPECT_NEAR(c.Active[0].When, Day0 + 1.0 / 86400, 1e-3 / 86400);
}

TEST(AlarmJournal, TornAndForeignLinesAreSkipped) {
    TempFolder dir;
    const std::string path = dir.File("MirelRecAlarms.jsonl");
    AlarmJournal j(path);
    // Append works before any Open, so this line is written to a fresh file.
    ASSERT_TRUE(j.Append(Event(Day0, true, AlarmKind::Clipping, 0, "c")));
    {
        std::string text = mirel::test::ReadFile(path);
        text += "not json at all\n{\"kind\":\"nonsense\",\"event\":\"raised\"}\n";
        // The file now ends with three lines the reader cannot use: text that is not JSON, an
        // object with an unknown kind, and the first 30 characters of a valid event with no
        // newline after it.
        text += AlarmEventJson(Event(Day0, true, AlarmKind::DiskLow, 1, "d")).substr(0, 30); // torn
        mirel::test::WriteFile(path, text);
    }
    const AlarmJournalContents c = ReadAlarmJournal(path);
    // All three bad lines are counted in Skipped and none of them stops the read; the valid "c"
    // raise before them is still reported as active.
    EXPECT_EQ(c.Skipped, 3u);
    ASSERT_EQ(c.Active.size(), 1u);
    EXPECT_EQ(c.Active[0].Id, "c");

    // Opening drops the torn tail, so the next line stands on its own.
    ASSERT_TRUE(j.Open(Day0));
    ASSERT_TRUE(j.Append(Event(Day0, false, AlarmKind::Clipping, 0, "c")));
    const AlarmJournalContents after = ReadAlarmJournal(path);
    EXPECT_EQ(after.Skipped, 2u); // the foreign lines stay
    EXPECT_TRUE(after.Active.empty());
    // Only the "c" raise and its clear are left. If the torn tail had stayed, the new clear would
    // have been glued onto it and skipped, and "c" would still look active.
    ASSERT_EQ(after.Events.size(), 2u);
}

TEST(AlarmJournal, OpeningDropsEntriesOlderThan400Days) {
    TempFolder dir;
    const std::string path = dir.File("MirelRecAlarms.jsonl");
    AlarmJournal j(path);
    // "now" is 500 days after Day0. The entry at now-401 falls outside the 400-day window and the
    // entry at now-399 falls inside it.
    const TDateTime now = Day0 + 500;
    ASSERT_TRUE(j.Append(Event(now - 401, true, AlarmKind::Silence, 0, "old")));
    ASSERT_TRUE(j.Append(Event(now - 399, true, AlarmKind::Silence, 0, "kept")));
    ASSERT_TRUE(j.Append(Event(now - 1, false, AlarmKind::Silence, 0, "kept")));
    // The mode is changed before Open so the test can show that the pruned file is rewritten
    // without resetting its permissions to 0644.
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
    // A journal that does not exist is not an error: it reads as no events and an empty Problem.
    EXPECT_TRUE(ReadAlarmJournal(dir.File("none.jsonl")).Events.empty());
    EXPECT_TRUE(ReadAlarmJournal(dir.File("none.jsonl")).Problem.empty());
    // A folder with the journal's name makes the path unreadable as a file. Reading then fills
    // Problem, and Append returns false with a reason in its optional out string.
    ASSERT_EQ(::mkdir(dir.File("folder.jsonl").c_str(), 0700), 0);
    EXPECT_FALSE(ReadAlarmJournal(dir.File("folder.jsonl")).Problem.empty());
    std::string why;
    EXPECT_FALSE(
        AlarmJournal(dir.File("folder.jsonl")).Append(Event(Day0, true, AlarmKind::Silence, 0, "x"), &why));
    EXPECT_FALSE(why.empty());
}

// ----------------------------------------------------------------- detectors

namespace {

// Peak levels in dBFS: Loud is well above the default -50 silence threshold and Quiet is well
// below it.
constexpr double Loud = -6, Quiet = -70;

// One expected detector event, recorded by the tick at which Step returned it. The defaulted ==
// lets whole vectors be compared, and the << below lets gtest print them readably when they
// differ.
struct Expect {
    AlarmKind Kind;
    int Channel;
    bool Raised;
    int At; // seconds from the first tick
    bool operator==(const Expect&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Expect& e) {
    return os << AlarmKindName(e.Kind) << "/" << e.Channel << (e.Raised ? " raised" : " cleared") << " at "
              << e.At;
}

// One table row: a name for the trace, the last tick, a hook that changes the loud default
// snapshot at each tick, the events wanted in order, and the settings, which are the defaults
// unless the row gives its own.
struct DetectorCase {
    const char* Name;
    int Seconds; // ticks 0..Seconds
    std::function<void(int t, AlarmSnapshot& s)> At;
    std::vector<Expect> Want;
    AlarmSettings Settings = {};
};

// Tick t carries the highest peak of the second before it: a silence over
// [a, b) of the audio shows at the ticks a+1 .. b.
bool SilentTick(int t, int a, int b) {
    return t >= a + 1 && t <= b;
}

} // namespace

TEST(AlarmDetectors, Table) {
    // Decimal gigabyte, used by the disk rows for free space.
    const int64_t GB = 1000000000;
    // Silence rows at the defaults: quiet ticks 11..39 are only 29 s of silence, so nothing is
    // raised. Quiet ticks 11..41 raise at tick 40, the 30th second of silent audio counted from
    // second 10. Sound first shows at tick 42, and the clear comes at tick 46, after five loud
    // ticks.
    const std::vector<DetectorCase> cases = {
        {"29 s of silence: none",
         80,
         [](int t, AlarmSnapshot& s) { s.PeakDbL = s.PeakDbR = SilentTick(t, 10, 39) ? Quiet : Loud; },
         {}},
        {"31 s of silence: raised at 30 s, cleared 5 s after the sound",
         80,
         [](int t, AlarmSnapshot& s) { s.PeakDbL = s.PeakDbR = SilentTick(t, 10, 41) ? Quiet : Loud; },
         {{AlarmKind::Silence, 0, true, 40}, {AlarmKind::Silence, 0, false, 46}}},
        {"a short burst of sound does not clear a silence",
         80,
         [](int t, AlarmSnapshot& s) {
             // Quiet ticks are 11..50 except 45, then 48..60. The three loud ticks 45..47 are
             // fewer than the five needed to clear. The clear comes at 65, the fifth loud tick
             // from 61.
             s.PeakDbL = s.PeakDbR =
                 (SilentTick(t, 10, 50) && t != 45) || SilentTick(t, 47, 60) ? Quiet : Loud;
         },
         {{AlarmKind::Silence, 0, true, 40}, {AlarmKind::Silence, 0, false, 65}}},
        {"one dead side",
         80,
         [](int t, AlarmSnapshot& s) {
             // Only the right side goes quiet, so the detector reports OneSideSilent instead of
             // Silence, with the same 30 s raise at tick 40 and the same five-tick clear at 65.
             s.PeakDbL = Loud;
             s.PeakDbR = SilentTick(t, 10, 60) ? Quiet : Loud;
         },
         {{AlarmKind::OneSideSilent, 0, true, 40}, {AlarmKind::OneSideSilent, 0, false, 65}}},
        {"levels of a lost input say nothing",
         80,
         [](int t, AlarmSnapshot& s) {
             // While the input is lost its levels are not valid, so the 46 quiet ticks 5..50 raise
             // no Silence; InputLost itself is raised and cleared on the very tick it changes.
             s.LevelValid = t < 5 || t > 50;
             s.InputLost = !s.LevelValid;
             s.PeakDbL = s.PeakDbR = s.LevelValid ? Loud : Quiet;
         },
         {{AlarmKind::InputLost, 0, true, 5}, {AlarmKind::InputLost, 0, false, 51}}},
        {"clipping: raised over 30 blocks a minute, cleared after a minute without",
         140,
         [](int t, AlarmSnapshot& s) { s.ClippedBlocks = t >= 5 && t <= 44 ? 1 : 0; },
         {{AlarmKind::Clipping, 0, true, 35}, {AlarmKind::Clipping, 0, false, 133}}},
        {"30 clipped blocks a minute are allowed",
         140,
         [](int t, AlarmSnapshot& s) { s.ClippedBlocks = t % 2 == 0 ? 1 : 0; },
         {}},
        {"recording stalled: its file stops growing",
         60,
         [](int t, AlarmSnapshot& s) {
             // Clipping rows: one clipped block per tick for ticks 5..44 reaches 31 blocks by tick
             // 35, which is over the 30 allowed. A block on every even tick gives exactly 30 in
             // any 60 straight ticks, which is allowed, so nothing is raised. Stall row: the
             // channel is wanted and running.
             auto& c = s.Channel[1];
             c.Wanted = c.Running = true;
             // The written count grows up to tick 20, stays at 20000 for ticks 21..49 and grows
             // again at 50. So the raise comes at tick 30, ten ticks without growth, and the clear
             // comes at 50.
             c.Written = static_cast<uint64_t>(t <= 20 || t >= 50 ? t * 1000 : 20000);
         },
         {{AlarmKind::RecordingStopped, 1, true, 30}, {AlarmKind::RecordingStopped, 1, false, 50}}},
        {"recording stopped: the plan's period runs, the channel is idle",
         40,
         [](int t, AlarmSnapshot& s) { s.Channel[2].Wanted = t > 5 && t < 25; },
         {{AlarmKind::RecordingStopped, 2, true, 15}, {AlarmKind::RecordingStopped, 2, false, 25}}},
        {"stream off air for 60 s",
         100,
         [](int t, AlarmSnapshot& s) {
             // Channel 3 is wanted throughout but not running for ticks 11..79. The raise comes at
             // 70, the 60th tick down, and is reported as StreamDown, where channels 1 and 2 are
             // reported as RecordingStopped.
             s.Channel[3].Wanted = true;
             s.Channel[3].Running = t <= 10 || t >= 80;
         },
         {{AlarmKind::StreamDown, 3, true, 70}, {AlarmKind::StreamDown, 3, false, 80}}},
        {"disk low: fewer hours left than DISK_HOURS, then below 1 GB",
         100,
         [GB](int t, AlarmSnapshot& s) {
             // Disk figures are judged only on ticks where DiskChecked is set, every 10 ticks.
             // Before tick 30: 100 GB at 1e6 B/s lasts about 27.8 h, more than 24, so no alarm.
             // From 30: 80 GB at the same rate lasts about 22.2 h, so an alarm is raised. From 50:
             // 80 GB at 5e5 B/s lasts about 44.4 h, so it clears. From 70: GB - 1 bytes is under 1
             // GB even with no writing, so it is raised again.
             s.DiskChecked = t % 10 == 0;
             auto& c = s.Channel[1];
             c.Running = true;
             c.FreeBytes = t < 30 ? 100 * GB : t < 50 ? 80 * GB : t < 70 ? 80 * GB : GB - 1;
             c.BytesPerSecond = t < 50 ? 1e6 : t < 70 ? 5e5 : 0;
         },
         {{AlarmKind::DiskLow, 1, true, 30},
          {AlarmKind::DiskLow, 1, false, 50},
          {AlarmKind::DiskLow, 1, true, 70}}},
        {"a folder nothing records into is not watched",
         40,
         [GB](int t, AlarmSnapshot& s) {
             // Half a gigabyte free raises at the check on tick 0. Once the channel stops running,
             // its folder is no longer judged, so the check at tick 20 clears the alarm even
             // though space is still low.
             s.DiskChecked = t % 10 == 0;
             s.Channel[2].Running = t < 20;
             s.Channel[2].FreeBytes = GB / 2;
         },
         {{AlarmKind::DiskLow, 2, true, 0}, {AlarmKind::DiskLow, 2, false, 20}}},
        {"write failure and recovery",
         20,
         [](int t, AlarmSnapshot& s) {
             // A write failure is reported on the tick it starts (3) and cleared on the first tick
             // it stops (7), with no delay.
             auto& c = s.Channel[2];
             c.Running = true;
             c.WriteFailing = t >= 3 && t <= 6;
             c.WriteError = "No space left on device";
         },
         {{AlarmKind::WriteFailed, 2, true, 3}, {AlarmKind::WriteFailed, 2, false, 7}}},
        {"every detector switched off",
         200,
         [](int t, AlarmSnapshot& s) {
             // Every condition is held bad for 200 ticks: silence, 10 clipped blocks per tick,
             // wanted channels that are not running, and 1 byte free. With the row's zero settings
             // nothing may be raised, which shows that zero switches a detector off.
             s.PeakDbL = s.PeakDbR = Quiet;
             s.ClippedBlocks = 10;
             s.Channel[1].Wanted = true;
             s.Channel[3].Wanted = true;
             s.DiskChecked = t % 10 == 0;
             s.Channel[1].FreeBytes = 1;
         },
         {},
         AlarmSettings{-50, 0, 0, 0, 0, 0}},
        {"thresholds of the installation",
         60,
         [](int t, AlarmSnapshot& s) { s.PeakDbL = s.PeakDbR = t > 10 ? -45 : Loud; },
         {{AlarmKind::Silence, 0, true, 20}},
         AlarmSettings{-40, 10, 30, 60, 24, 10}},
    };
    // Last row: a -40 dBFS threshold and 10 s make -45 from tick 11 count as silence. The raise
    // comes at tick 20, the 10th quiet tick, which the default -50 threshold would never raise.
    const TDateTime t0 = EncodeDateTime(2026, 3, 4, 5, 6, 7);
    // Each case gets its own detectors, so state never carries over between rows. Each tick starts
    // from a fresh, loud snapshot one second after the last.
    for (const DetectorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        AlarmDetectors d(c.Settings);
        std::vector<Expect> got;
        std::vector<AlarmEvent> raises;
        for (int t = 0; t <= c.Seconds; ++t) {
            AlarmSnapshot s;
            s.Now = t0 + t / 86400.0;
            s.PeakDbL = s.PeakDbR = Loud;
            c.At(t, s);
            for (const AlarmEvent& e : d.Step(s)) {
                got.push_back({e.Kind, e.Channel, e.Raised, t});
                EXPECT_FALSE(e.Text.empty());
                // An event is stamped with the snapshot's Now; 1e-9 days is under 0.1 ms.
                EXPECT_NEAR(e.When, s.Now, 1e-9);
                if (e.Raised) {
                    raises.push_back(e);
                } else {
                    ASSERT_FALSE(raises.empty());
                    // Every row has at most one alarm raised at a time, so the newest raise is the
                    // one a clear must match.
                    EXPECT_EQ(e.Id, raises.back().Id); // a clear carries its raise's id
                }
            }
        }
        EXPECT_EQ(got, c.Want);
        // What is still raised is what Active() says.
        const bool open = !got.empty() && got.back().Raised;
        // Since at most one alarm is open at a time, Active holds one entry exactly when the last
        // event was a raise.
        EXPECT_EQ(d.Active().size(), open ? 1u : 0u);
    }
}

// Silence is raised in ticks 0..49 and 100..149, and InputLost is raised at tick 3, in each of two
// runs of new detectors 1000 s apart. That gives at least four raises, and no Id may repeat
// between raises or between a fresh detector set and the one before it.
TEST(AlarmDetectors, IdsAreUniqueAcrossRaisesAndRestarts) {
    std::vector<std::string> ids;
    const TDateTime t0 = EncodeDateTime(2026, 3, 4, 5, 6, 7);
    for (int run = 0; run < 2; ++run) {
        AlarmDetectors d;
        for (int t = 0; t <= 200; ++t) {
            AlarmSnapshot s;
            s.Now = t0 + (run * 1000 + t) / 86400.0;
            s.PeakDbL = s.PeakDbR = (t / 50) % 2 ? Loud : Quiet;
            s.InputLost = t == 3;
            for (const AlarmEvent& e : d.Step(s))
                if (e.Raised) ids.push_back(e.Id);
        }
    }
    ASSERT_GE(ids.size(), 4u);
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, any duplicate Id would sit next to its twin, so adjacent_find finds nothing
    // only if all are unique.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// ------------------------------------------------------------------- center

// The center: what a crashed run left raised is cleared at the opening; each
// raise and clear reaches the journal, the log (one line) and every sink; what
// is raised at the end is cleared by Close.
TEST(AlarmCenter, JournalLogAndSinksSeeEachRaiseAndClear) {
    TempFolder dir;
    const std::string path = dir.File("MirelRecAlarms.jsonl");
    // Written straight to the journal without the center, as a raise that was never cleared. It is
    // therefore not in the log, and it stands for an alarm left over by an earlier run.
    ASSERT_TRUE(AlarmJournal(path).Append(Event(Day0 - 1, true, AlarmKind::StreamDown, 3, "left-over")));
    ErrorLog log(dir.File("err.txt"));
    std::vector<AlarmEvent> a, b;
    AlarmCenter center(
        path, log,
        {[&a](const AlarmEvent& e) { a.push_back(e); }, [&b](const AlarmEvent& e) { b.push_back(e); }},
        AlarmSettings{});
    // Open clears the leftover from the journal and sends the clear to both sinks; that clear is
    // the first event sink a sees.
    center.Open(Day0);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_FALSE(a[0].Raised);
    EXPECT_EQ(a[0].Id, "left-over");
    for (int t = 1; t <= 40; ++t) {
        AlarmSnapshot s;
        s.Now = Day0 + t / 86400.0;
        // -90 dBFS from tick 1 raises Silence by tick 40 at the default 30 s.
        s.PeakDbL = s.PeakDbR = -90;
        center.Step(s);
    }
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].Kind, AlarmKind::Silence);
    EXPECT_EQ(center.Active().size(), 1u);
    center.Close(Day0 + 41 / 86400.0);
    // After Close, Step must add nothing; a default snapshot would otherwise be judged as new
    // input.
    center.Step(AlarmSnapshot{}); // closed: nothing more
    ASSERT_EQ(a.size(), 3u);
    EXPECT_FALSE(a[2].Raised);
    EXPECT_EQ(a[2].Id, a[1].Id);
    EXPECT_TRUE(center.Active().empty());
    ASSERT_EQ(b.size(), a.size());

    const AlarmJournalContents j = ReadAlarmJournal(path);
    // The four journal lines are the leftover raise, its clear, the silence raise and the Close
    // clear.
    ASSERT_EQ(j.Events.size(), 4u);
    EXPECT_TRUE(j.Active.empty());
    const std::string text = mirel::test::ReadFile(dir.File("err.txt"));
    size_t lines = 0;
    // Each center event writes one log line starting with "Alarm "; the leftover raise was never
    // logged, so three are expected.
    for (size_t p = text.find("Alarm "); p != std::string::npos; p = text.find("Alarm ", p + 1))
        ++lines;
    EXPECT_EQ(lines, 3u);
}

// ------------------------------------------------------------------ language

namespace {

// Numbers passed to LanguageFileName to pick the shipped Turkish and English files.
constexpr int TurkishFile = 1, EnglishFile = 2;

// Loads a shipped language file for one test and empties the table after it,
// so the other tests see no language (and the built-in English).
class ShippedLanguage {
public:
    explicit ShippedLanguage(int number) {
        // The path is built from the MIREL_BIN_DIR macro; Ok() reports whether ReadLanguageFile
        // returned LngOk.
        ok_ = ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/" + LanguageFileName(number)) == LngOk;
    }
    // The table is emptied even when loading failed; copying is deleted so the table is released
    // only once.
    ~ShippedLanguage() { ReleaseLanguageTable(); }
    ShippedLanguage(const ShippedLanguage&) = delete;
    ShippedLanguage& operator=(const ShippedLanguage&) = delete;
    bool Ok() const { return ok_; }

private:
    bool ok_ = false;
};

// Feeds the detectors 60 ticks and returns what they raised and cleared.
std::vector<AlarmEvent> RunTicks(const std::function<void(int t, AlarmSnapshot& s)>& at) {
    AlarmDetectors d;
    std::vector<AlarmEvent> events;
    const TDateTime t0 = EncodeDateTime(2026, 3, 4, 5, 6, 7);
    for (int t = 0; t <= 60; ++t) {
        AlarmSnapshot s;
        s.Now = t0 + t / 86400.0;
        s.PeakDbL = s.PeakDbR = Loud;
        at(t, s);
        for (AlarmEvent& e : d.Step(s))
            events.push_back(std::move(e));
    }
    return events;
}

} // namespace

// The texts follow the loaded language; the figures in them are written the
// same way under a locale with a decimal comma.
TEST(AlarmTexts, RaiseAndClearInTheWindowsLanguage) {
    // Each hook gives exactly one raise and one clear in 61 ticks: both sides, or only the right
    // side, quiet up to tick 35, or a channel that is wanted but only running from tick 20. In the
    // last hook the written count grows while running, so no stall follows.
    const auto silence = [](int t, AlarmSnapshot& s) { s.PeakDbL = s.PeakDbR = t <= 35 ? Quiet : Loud; };
    const auto deadSide = [](int t, AlarmSnapshot& s) { s.PeakDbR = t <= 35 ? Quiet : Loud; };
    const auto stopped = [](int t, AlarmSnapshot& s) {
        auto& c = s.Channel[1];
        c.Wanted = true;
        c.Running = t >= 20;
        c.Written = c.Running ? static_cast<uint64_t>(t) * 1000 : 0;
    };
    struct Case {
        int Language;
        std::function<void(int, AlarmSnapshot&)> At;
        AlarmKind Kind;
        int Channel;
        const char* Raise;
        const char* Clear;
    };
    const std::vector<Case> cases = {
        {EnglishFile, silence, AlarmKind::Silence, 0,
         "Silence: no sound on either side (below -50.0 dBFS) for 30 s", "Sound again"},
        {TurkishFile, silence, AlarmKind::Silence, 0,
         "Sessizlik: iki kanalda da ses yok (-50.0 dBFS altında), 30 saniyedir", "Ses geri geldi"},
        {EnglishFile, deadSide, AlarmKind::OneSideSilent, 0,
         "The right side has no sound (below -50.0 dBFS) for 30 s while the other has",
         "Sound again on both sides"},
        {TurkishFile, deadSide, AlarmKind::OneSideSilent, 0,
         "Sağ kanalda ses yok (-50.0 dBFS altında), 30 saniyedir; sol kanalda ses var",
         "İki kanalda da ses geri geldi"},
        {EnglishFile, stopped, AlarmKind::RecordingStopped, 1,
         "Ch=1: the plan says the channel records, but it does not record for 10 s",
         "Ch=1: the channel records again"},
        {TurkishFile, stopped, AlarmKind::RecordingStopped, 1,
         "Ch=1: plana göre kanal kayıtta olmalı, ama 10 saniyedir kayıt yapmıyor",
         "Ch=1: kanal yeniden kayıtta"},
    };
    // This locale writes decimals with a comma, yet the texts must show "-50.0"; the locale stays
    // set for every case.
    mirel::test::ScopedLocale locale("tr_TR.UTF-8");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(AlarmKindName(c.Kind)) +
                     (c.Language == TurkishFile ? " in Turkish" : " in English"));
        ShippedLanguage lang(c.Language);
        ASSERT_TRUE(lang.Ok());
        const std::vector<AlarmEvent> events = RunTicks(c.At);
        ASSERT_EQ(events.size(), 2u);
        for (const AlarmEvent& e : events) {
            // Only the human-readable Text is translated; the kind's name stays the same in every
            // language.
            EXPECT_EQ(AlarmKindName(e.Kind), std::string(AlarmKindName(c.Kind))); // the machine field stays
            EXPECT_EQ(e.Channel, c.Channel);
        }
        EXPECT_TRUE(events[0].Raised);
        EXPECT_EQ(events[0].Text, c.Raise);
        EXPECT_FALSE(events[1].Raised);
        EXPECT_EQ(events[1].Text, c.Clear);
    }
}

// Both shipped files hold every alarm text with placeholders that fit the
// English wording's; the English file says word for word what the program
// says without one. A language file without the alarms' texts (made before
// them) gives the English ones instead of empty texts.
TEST(AlarmTexts, ShippedFilesHoldEveryTextAndOlderFilesFallBackToEnglish) {
    using namespace alarmtext;
    // Collects the character after each '%', skipping the pair, so "%s for %d" gives "sd" and "%%"
    // gives "%". A lone '%' at the very end is ignored.
    const auto placeholders = [](const std::string& t) {
        std::string p;
        for (size_t i = 0; i + 1 < t.size(); ++i)
            if (t[i] == '%') p += t[++i];
        return p;
    };
    for (int number : {TurkishFile, EnglishFile}) {
        ShippedLanguage lang(number);
        ASSERT_TRUE(lang.Ok());
        for (const EnglishText& e : alarmtext::English) {
            SCOPED_TRACE(e.Number);
            const std::string t = GetText(e.Number);
            // The placeholders must match the English ones in order. The English file must be word
            // for word the built-in text, and every Turkish text must differ from it.
            EXPECT_EQ(placeholders(t), placeholders(e.Text)) << t;
            if (number == EnglishFile)
                EXPECT_EQ(t, e.Text);
            else
                EXPECT_NE(t, e.Text);
        }
    }
    // The Silence entry has the wrong placeholders, and InputBack is absent; both must come out in
    // built-in English, filled from the same arguments.
    mirel::test::LoadTestLanguage(
        {{14001, "Kayıt %s"}, {alarmtext::Silence, "Sessizlik %d"}}); // a broken one
    const std::vector<FmtArg> args{std::string("-50.0"), 30LL};
    EXPECT_EQ(Text(Silence, args), "Silence: no sound on either side (below -50.0 dBFS) for 30 s");
    EXPECT_EQ(Text(InputBack), "The audio input is back");
    // This table was loaded outside ShippedLanguage, so it is released here by hand.
    ReleaseLanguageTable();
}

// A Turkish text goes into the journal and comes back byte for byte, under
// the locale of a Turkish machine; the clears the center writes itself (a
// previous run's alarm, the recorder stopping) are in Turkish too.
TEST(AlarmTexts, TurkishTextsSurviveTheJournal) {
    mirel::test::ScopedLocale locale("tr_TR.UTF-8");
    ShippedLanguage lang(TurkishFile);
    ASSERT_TRUE(lang.Ok());
    TempFolder dir;
    const std::string path = dir.File("MirelRecAlarms.jsonl");
    // This raise stands for an alarm left by an earlier run, as in the center test, so Open has
    // one clear to write in Turkish.
    ASSERT_TRUE(AlarmJournal(path).Append(Event(Day0 - 1, true, AlarmKind::StreamDown, 3, "left-over")));
    ErrorLog log(dir.File("err.txt"));
    std::vector<AlarmEvent> sent;
    AlarmCenter center(path, log, {[&sent](const AlarmEvent& e) { sent.push_back(e); }}, AlarmSettings{});
    center.Open(Day0);
    for (int t = 1; t <= 40; ++t) {
        AlarmSnapshot s;
        s.Now = Day0 + t / 86400.0;
        s.PeakDbL = s.PeakDbR = Quiet;
        center.Step(s);
    }
    center.Close(Day0 + 41 / 86400.0);
    const std::string silence = "Sessizlik: iki kanalda da ses yok (-50.0 dBFS altında), 30 saniyedir";
    ASSERT_EQ(sent.size(), 3u);
    // The center's own clears say which case applies: a restart for the leftover alarm, or the
    // recorder stopping, in which case the silence text is kept after the prefix.
    EXPECT_EQ(sent[0].Text, "Kayıt programı yeniden başladı; önceki çalışmasından kalan bu alarm sona erdi");
    EXPECT_EQ(sent[1].Text, silence);
    EXPECT_EQ(sent[2].Text, "Kayıt programı duruyor; " + silence);

    const AlarmJournalContents j = ReadAlarmJournal(path);
    ASSERT_EQ(j.Events.size(), 4u);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        // Events[0] is the leftover raise written by hand, so journal entry i + 1 corresponds to
        // sink event i.
        EXPECT_EQ(j.Events[i + 1].Text, sent[i].Text);
        EXPECT_EQ(j.Events[i + 1].Id, sent[i].Id);
        // The JSON round trip alone, without a file, must also keep the Turkish text byte for
        // byte.
        const auto back = AlarmEventFromJson(AlarmEventJson(sent[i]));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Text, sent[i].Text);
    }
    // The journal holds the letters themselves, not escapes.
    EXPECT_NE(mirel::test::ReadFile(path).find("altında"), std::string::npos);
}
