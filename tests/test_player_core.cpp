// The player's core: recording names, the day list of a folder, the rule that
// says which recording continues another, the display texts, the locations.
#include "TestUtil.h"
#include "core/DayList.h"
#include "core/Locations.h"
#include "core/RecordingName.h"
#include "core/TimeText.h"
#include "settings/IniFile.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace mirel;
using namespace mirel::player;
using mirel::test::TempFolder;
using mirel::test::WriteFile;

namespace {

// Runs the test body in a time zone, restoring the old one after.
class ZoneGuard {
public:
    // Saves TZ, remembering whether it was set at all, then sets the zone; tzset makes the C
    // library's local-time conversions such as mktime pick up the new value at once.
    explicit ZoneGuard(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the exact old state: an unset TZ is unset again rather than set to an empty value.
    ~ZoneGuard() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    // had_ separates an unset TZ from a set one, which old_ alone cannot tell from an empty value.
    bool had_ = false;
    std::string old_;
};

// Reads the fields as local time in the current zone; isdst -1 lets mktime decide whether daylight
// saving applies. Under UTC, 2020-01-01 23:59:59 gives 1577923199000.
int64_t UnixMs(int y, int mo, int d, int h, int mi, int s, int isdst = -1) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = isdst;
    return static_cast<int64_t>(mktime(&t)) * 1000;
}

// Reduces a list to its names so a whole ordered day is compared in one EXPECT_EQ.
std::vector<std::string> Names(const std::vector<Recording>& list) {
    std::vector<std::string> r;
    r.reserve(list.size());
    for (const auto& x : list) r.push_back(x.Name);
    return r;
}

} // namespace

TEST(PlayerRecordingName, ReadsTheStampFromTheEnd) {
    struct Case {
        const char* name;
        bool ok;
        const char* prefix;
        StartStamp stamp;
    };
    // The cases show the stamp is read from the end: an eight-digit date, one separator of any
    // character, a six-digit time, then an extension, where three and four letters pass and five
    // fail. Whatever precedes the stamp, folders excluded, is the prefix, spaces and non-ASCII
    // bytes included.
    const Case cases[] = {
        {"A_20200101_123000.mp3", true, "A_", {2020, 1, 1, 12, 30, 0}},
        {"/some/folder/B_20200229_235959.flac", true, "B_", {2020, 2, 29, 23, 59, 59}},
        {"20200101-000000.wav", true, "", {2020, 1, 1, 0, 0, 0}},        // no prefix, any separator
        {"Kayıt A 20201231x010203.ogg", true, "Kayıt A ", {2020, 12, 31, 1, 2, 3}},
        {"A_20200101_123000.mp3.part", false, "", {}},                   // stamp not at the end
        {"notes20200101.txt", false, "", {}},
        {"A_20200101_123000.mpeg4", false, "", {}},                      // five-letter extension
        {"A_20200101_123000", false, "", {}},                            // no extension
        {"A_20200101_123000.", false, "", {}},
        {"A_20190229_120000.mp3", false, "", {}},                        // no such day
        {"A_20200101_246000.mp3", false, "", {}},
        {"A_20200101_12300a.mp3", false, "", {}},
        {"A_2020+101_123000.mp3", false, "", {}},                        // not a digit
        {"0101_123000.mp3", false, "", {}},                              // too short
    };
    for (const Case& c : cases) {
        RecordingName n;
        EXPECT_EQ(ParseRecordingName(c.name, n), c.ok) << c.name;
        // Dates and times are checked as values, not only as digits: 2019-02-29 fails but
        // 2020-02-29, a leap day, passes, and hour 24 fails.
        if (!c.ok) continue;
        EXPECT_EQ(n.Prefix, c.prefix) << c.name;
        EXPECT_EQ(n.Stamp.Year, c.stamp.Year);
        EXPECT_EQ(n.Stamp.Month, c.stamp.Month);
        EXPECT_EQ(n.Stamp.Day, c.stamp.Day);
        // Packs each time as HHMMSS, 12:30:00 becoming 123000, so one comparison covers hour,
        // minute and second.
        EXPECT_EQ(n.Stamp.Hour * 10000 + n.Stamp.Min * 100 + n.Stamp.Sec,
                  c.stamp.Hour * 10000 + c.stamp.Min * 100 + c.stamp.Sec) << c.name;
    }
}

TEST(PlayerDayList, ListsOneDaySortedByStart) {
    TempFolder dir;
    // Each file holds only "x", so which day a file belongs to is settled by its name alone here.
    for (const char* f : {"A_20200101_123000.mp3", "B_20200101_120000.ogg", "A_20200101_130000.wav",
                          "C_20200101_120000.mp3",            // same start as B_: its own entry
                          "notes20200101.txt",                // stamp inside, no recording name
                          "A_20200101_140000.mpeg4",          // five-letter extension
                          "A_20200102_000000.mp3",            // next day
                          "X20200101_20200102_010000.mp3",    // contains the day, starts the next day
                          "A_20191231_235959.mp3"})
        WriteFile(dir.File(f), "x");
    ::mkdir(dir.File("D_20200101_110000.mp3").c_str(), 0755); // a folder, not a recording

    struct Case {
        int y, m, d;
        std::vector<std::string> names;
    };
    // Entries sort by start; B_ and C_ share 12:00:00 and both appear, B_ first. The X file's
    // stamp is the one at its end, so it belongs to 2 January at 01:00, after A_ at midnight. The
    // day-before file and the folder D_ never appear.
    const Case cases[] = {
        {2020, 1, 1, {"B_20200101_120000.ogg", "C_20200101_120000.mp3", "A_20200101_123000.mp3", "A_20200101_130000.wav"}},
        {2020, 1, 2, {"A_20200102_000000.mp3", "X20200101_20200102_010000.mp3"}},
        {2019, 12, 31, {"A_20191231_235959.mp3"}},
        {2020, 1, 3, {}},
    };
    for (const Case& c : cases) {
        const auto list = ListDay(dir.Path(), c.y, c.m, c.d);
        EXPECT_EQ(Names(list), c.names) << c.y << "-" << c.m << "-" << c.d;
        // Each Path is the searched folder joined with the entry's Name.
        for (const auto& r : list) EXPECT_EQ(r.Path, dir.File(r.Name));
    }
    const auto day = ListDay(dir.Path(), 2020, 1, 1);
    ASSERT_EQ(day.size(), 4u);
    EXPECT_EQ(day[0].Prefix, "B_");
    EXPECT_EQ(day[0].Extension, "ogg");

    // The optional error out-parameter is set non-zero when the folder cannot be read, while the
    // result is only an empty list.
    int err = 0;
    EXPECT_TRUE(ListDay(dir.File("missing"), 2020, 1, 1, &err).empty());
    EXPECT_NE(err, 0);
}

TEST(PlayerNextRecording, SamePrefixWithinThreeSeconds) {
    // UTC makes every stamp a fixed instant, so the gaps below are plain seconds.
    ZoneGuard utc("UTC");
    TempFolder dir;
    for (const char* f : {"A_20200101_100000.mp3", "A_20200101_110002.mp3", "B_20200101_110000.mp3",
                          "A_20200101_120004.mp3", "A_20200101_125957.mp3", "A_20200101_235959.mp3",
                          "A_20200102_000000.mp3", "A_20200102_000001.mp3", "A_20200102_000002.mp3"})
        WriteFile(dir.File(f), "x");
    struct Case {
        const char* current;
        int64_t lengthMs;
        const char* next; // "" none
    };
    // A recording follows when it shares the prefix and starts less than 3 s from the current end,
    // before or after it. Worked: 11:00:02 plus 3598000 ms ends at 12:00:00, 4 s before 12:00:04,
    // so none; plus 3599001 ms ends at 12:00:01.001, 2.999 s before, so it follows; 12:00:04 plus
    // 3595000 ms ends at 12:59:59, 2 s after 12:59:57.
    const Case cases[] = {
        {"A_20200101_100000.mp3", 3600000, "A_20200101_110002.mp3"}, // 2 s gap; B_ at 0 s is another channel
        {"A_20200101_110002.mp3", 3598000, ""},                      // 4 s gap
        {"A_20200101_110002.mp3", 3599000, ""},                      // exactly 3 s: a break
        {"A_20200101_110002.mp3", 3599001, "A_20200101_120004.mp3"}, // 2.999 s
        {"A_20200101_110002.mp3", 3601000, "A_20200101_120004.mp3"}, // 1 s gap
        {"A_20200101_120004.mp3", 3595000, "A_20200101_125957.mp3"}, // 2 s overlap
        {"A_20200101_235959.mp3", 1000, "A_20200102_000000.mp3"},    // across midnight
        {"A_20200102_000000.mp3", 1000, "A_20200102_000001.mp3"},    // 1-second files: the nearest, never itself
        {"A_20200102_000002.mp3", 1000, ""},                         // the last one
        {"A_20200102_000002.mp3", 0, ""},                            // an earlier file never follows
    };
    for (const Case& c : cases) {
        const auto cur = RecordingFromPath(dir.File(c.current));
        ASSERT_TRUE(cur);
        // Start.Early is in seconds; the current start goes in as milliseconds, beside the length.
        const auto next = NextRecording(dir.Path(), *cur, static_cast<int64_t>(cur->Start.Early) * 1000, c.lengthMs);
        // An empty result stands for no follower and is compared as the empty name.
        EXPECT_EQ(next ? next->Next.Name : std::string(), c.next) << c.current << " + " << c.lengthMs;
    }
}

TEST(PlayerNextRecording, DaylightSavingSwitchesStayContinuous) {
    ZoneGuard berlin("Europe/Berlin");
    TempFolder dir;
    // Spring: 01:00 CET + 1 h is 03:00 CEST. Autumn: 02:00 CEST + 1 h is 02:00 CET,
    // so the recorder's next name is taken and moves on by one second.
    for (const char* f : {"A_20200329_010000.mp3", "A_20200329_030000.mp3", "A_20201025_020000.mp3",
                          "A_20201025_020001.mp3", "A_20201025_030000.mp3"})
        WriteFile(dir.File(f), "x");

    // Spring: 01:00 CET is 00:00 UTC, one hour later is 01:00 UTC, which Berlin shows as 03:00
    // CEST, a gap of zero.
    const auto spring = RecordingFromPath(dir.File("A_20200329_010000.mp3"));
    auto next = NextRecording(dir.Path(), *spring, spring->Start.Early * 1000LL, 3600000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Next.Name, "A_20200329_030000.mp3");
    // The display never shows the skipped hour: one second before the end is 01:59:59, the end 03:00:00.
    EXPECT_EQ(PositionDisplay(spring->Start.Early * 1000LL, 3599000, 3600000).Time, "01:59:59");
    EXPECT_EQ(PositionDisplay(next->StartUnixMs, 0, 3600000).Time, "03:00:00");

    const auto autumn = RecordingFromPath(dir.File("A_20201025_020000.mp3"));
    // 02:00 on 25 October happens twice in Berlin, so the stamp keeps both readings: Early in CEST
    // and Late one hour later in CET.
    ASSERT_TRUE(autumn->Start.Ambiguous());
    EXPECT_EQ(autumn->Start.Early, 1603584000); // 02:00 CEST = 00:00 UTC
    EXPECT_EQ(autumn->Start.Late, 1603584000 + 3600); // 02:00 CET
    next = NextRecording(dir.Path(), *autumn, autumn->Start.Early * 1000LL, 3600000);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->Next.Name, "A_20201025_020001.mp3");
    // Read as CEST, 02:00:01 would start 3599 s before the current end; read as CET it starts 1 s
    // after it, and that reading is used, so the next start is Early plus 3601 s.
    EXPECT_EQ(next->StartUnixMs, autumn->Start.Early * 1000LL + 3601000); // its second reading (CET)
    // Within the repeated hour the wall clock goes 02:59:59 (CEST), then 02:00:00 (CET) again.
    EXPECT_EQ(PositionDisplay(autumn->Start.Early * 1000LL, 3599000, 3600000).Time, "02:59:59");
    // 01:00:01 UTC, shown in CET.
    EXPECT_EQ(PositionDisplay(next->StartUnixMs, 0, 3600000).Time, "02:00:01");
    // The follower ends at 01:00:01 UTC plus 3599 s, that is 02:00:00 UTC, exactly when 03:00 CET
    // starts.
    const auto later = NextRecording(dir.Path(), next->Next, next->StartUnixMs, 3599000);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->Next.Name, "A_20201025_030000.mp3");
}

TEST(PlayerTimeText, WallClockAcrossMidnight) {
    ZoneGuard utc("UTC");
    // One second before midnight UTC; every case uses a length of 120000 ms.
    const int64_t start = UnixMs(2020, 1, 1, 23, 59, 59);
    struct Case {
        int64_t pos;
        const char *date, *time, *left;
    };
    // Clock time and remaining time are both cut to whole seconds: at 999 ms the clock still reads
    // 23:59:59 and the 119001 ms left show as 00:01:59. At 1000 ms the date follows the clock into
    // 2 January. Dates read day.month.year.
    const Case cases[] = {
        {0, "01.01.2020", "23:59:59", "00:02:00"},
        {999, "01.01.2020", "23:59:59", "00:01:59"},
        {1000, "02.01.2020", "00:00:00", "00:01:59"},
        {90000, "02.01.2020", "00:01:29", "00:00:30"},
        {120000, "02.01.2020", "00:01:59", "00:00:00"},
    };
    for (const Case& c : cases) {
        const PositionTexts t = PositionDisplay(start, c.pos, 120000);
        EXPECT_EQ(t.Date, c.date) << c.pos;
        EXPECT_EQ(t.Time, c.time) << c.pos;
        EXPECT_EQ(t.Remaining, c.left) << c.pos;
    }
    // DurationText takes milliseconds, 90000000 ms being 25 h; negative input shows as zero, and
    // DurationTextMs adds the milliseconds, 3723456 being 1 h 2 min 3.456 s.
    EXPECT_EQ(DurationText(90000000), "25:00:00"); // 24 h and more are not wrapped
    EXPECT_EQ(DurationTextMs(3723456), "01:02:03.456");
    EXPECT_EQ(DurationText(-5), "00:00:00");
}

TEST(PlayerLocations, ReadsEveryKindOfSettingsFile) {
    TempFolder dir;
    // The fallback captions expected below ("Channel A", "Channel B", "Recordings") come from
    // these text ids.
    mirel::test::LoadTestLanguage({{14021, "Channel A"}, {14022, "Channel B"}, {18528, "Recordings"}});
    const std::string own = dir.File("MirelPla.ini");
    // The player's own file uses numbered sections and PLAY_ keys.
    WriteFile(own, "[GENERAL]\nOUTPUT_SOUNDCARD=2\n[RECORD_1]\nPLAY_CAPTION=Studio\nPLAY_PATH=/rec/a\nPLAY_PREFIX=S_\n"
                   "[RECORD_5]\nPLAY_CAPTION=Archive\nPLAY_PATH=/arc/\n[RECORD_6]\nPLAY_PATH=/only/path\n");
    ::mkdir(dir.File("rec").c_str(), 0755);
    const std::string rec = dir.File("rec/MirelRec.ini");
    // The recorder's file names sections by letter, with A and B becoming locations 1 and 2. Its
    // OUTPUT_SOUNDCARD is not a number and reads as 0, and the count stays at 2 with RECORD_NET
    // present.
    WriteFile(rec, "[GENERAL]\nOUTPUT_SOUNDCARD=x\n[RECORD_A]\nCAPTION=Kayıt A\nPATH=/r/a\nPREFIX=A_\n"
                   "[RECORD_B]\nPATH=/r/b\nPREFIX=B_\n[RECORD_NET]\nCAPTION=http://h:8000\nPATH=/tags.txt\n");
    const std::string sib = dir.File("Tivon.ini");
    WriteFile(sib, "[GENERAL]\nOUTPUT_SOUNDCARD=3\n[RECORD_2]\nCAPTION=Two\nPATH=/t/2\nPREFIX=T_\n");
    const std::string other = dir.File("other.ini");
    // A file of no known kind: its device number is still read, but its RECORD_1 is ignored in
    // favour of one default location.
    WriteFile(other, "[GENERAL]\nOUTPUT_SOUNDCARD=4\n[RECORD_1]\nCAPTION=Ignored\nPATH=/x\n");
    const std::string empty = dir.File("rec/empty/MirelRec.ini");
    ::mkdir(dir.File("rec/empty").c_str(), 0755);
    WriteFile(empty, "[RECORD_C]\nPATH=/only/path\n"); // location 3 with a folder only: not usable

    struct Loc {
        int i;
        const char *name, *path, *prefix;
    };
    struct Case {
        std::string file;
        LocationsKind kind;
        int sound, count;
        std::vector<Loc> locs;
    };
    // Default locations point at the home folder, compared exactly as HomeFolder returns it.
    const std::string home = HomeFolder();
    // Paths gain a trailing slash where they lack one, as /rec/a and /t/2 show; a missing file
    // gives device 1 and two default channels.
    const Case cases[] = {
        {own, LocationsKind::PlayerFile, 2, 2, {{1, "Studio", "/rec/a/", "S_"}, {5, "Archive", "/arc/", ""}, {6, "", "/only/path/", ""}}},
        {rec, LocationsKind::RecorderFile, 0, 2, {{1, "Kayıt A", "/r/a/", "A_"}, {2, "", "/r/b/", "B_"}}},
        {sib, LocationsKind::SiblingFile, 3, 1, {{2, "Two", "/t/2/", "T_"}}},
        {other, LocationsKind::OtherFile, 4, 1, {{1, "Recordings", home.c_str(), "A_"}}},
        {dir.File("none.ini"), LocationsKind::Missing, 1, 2, {{1, "Channel A", home.c_str(), "A_"}, {2, "Channel B", home.c_str(), "B_"}}},
        {empty, LocationsKind::RecorderFile, 0, 1, {{1, "Recordings", home.c_str(), "A_"}, {3, "", "/only/path/", ""}}},
    };
    for (const Case& c : cases) {
        // The second argument is the player's own file, passed even when another file is the one
        // loaded.
        const LocationsData d = LoadLocations(c.file, own);
        EXPECT_EQ(d.Kind, c.kind) << c.file;
        EXPECT_EQ(d.OutputSoundCard, c.sound) << c.file;
        EXPECT_EQ(d.LocationCount, c.count) << c.file;
        for (const Loc& l : c.locs) {
            // PlayLocations is indexed by location number, starting at 1.
            EXPECT_EQ(d.PlayLocations[l.i].Name, l.name) << c.file << " " << l.i;
            EXPECT_EQ(d.PlayLocations[l.i].FilePath, l.path) << c.file << " " << l.i;
            EXPECT_EQ(d.PlayLocations[l.i].Prefix, l.prefix) << c.file << " " << l.i;
        }
    }
}

TEST(PlayerLocations, WritesTheDeviceKeepingTheRecorderFile) {
    TempFolder dir;
    const std::string rec = dir.File("MirelRec.ini");
    // CRLF endings, a comment line and keys around the target check that the rewrite keeps all of
    // them.
    const std::string text = "; station\r\n[GENERAL]\r\nLANGUAGE_ID=1\r\nOUTPUT_SOUNDCARD=1\r\n[RECORD_A]\r\nPATH=/r/a/\r\n";
    WriteFile(rec, text);
    ::chmod(rec.c_str(), 0600);
    ASSERT_TRUE(WriteOutputSoundCard(rec, 3));
    IniFile ini;
    ASSERT_TRUE(ini.Load(rec));
    EXPECT_EQ(ini.ReadString("GENERAL", "OUTPUT_SOUNDCARD", ""), "3");
    EXPECT_EQ(ini.ReadString("GENERAL", "LANGUAGE_ID", ""), "1");
    EXPECT_EQ(ini.ReadString("RECORD_A", "PATH", ""), "/r/a/");
    EXPECT_NE(mirel::test::ReadFile(rec).find("; station"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(rec.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    tPlayLocations locs;
    locs[1] = {"One", "/one", "O_"};
    const std::string own = dir.File("MirelPla.ini");
    ASSERT_TRUE(SaveLocations(own, locs));
    IniFile pla;
    ASSERT_TRUE(pla.Load(own));
    // Saving adds the trailing slash to /one and writes a section for every location up to
    // MaxLocations, filled or not.
    EXPECT_EQ(pla.ReadString("RECORD_1", "PLAY_PATH", ""), "/one/");
    for (int i = 1; i <= MaxLocations; ++i) EXPECT_TRUE(pla.SectionExists("RECORD_" + std::to_string(i))) << i;
}

TEST(PlayerLocations, OutputDeviceRule) {
    struct Case {
        int wanted, count, expect;
    };
    // ClampOutputDevice keeps the wanted index inside the list, where 0 is "No sound": values past
    // the end become the last index, 0 or below becomes 1 when a real device exists and 0
    // otherwise, and an empty list gives 0.
    const Case cases[] = {
        {5, 3, 2},  // above the last: the last
        {0, 3, 1},  // no sound while a real device exists: device 1
        {0, 1, 0},  // only "No sound"
        {2, 3, 2},
        {-4, 3, 1},
        {1, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ClampOutputDevice(c.wanted, c.count), c.expect) << c.wanted << "/" << c.count;
}
