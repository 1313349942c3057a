// The day log: its lines (valid JSON whatever the locale), the writer's
// midnight rollover and kill -9 safety, the loudness meter against ffmpeg's
// ebur128 filter (an independent BS.1770 implementation), MirelPla's --find
// (Turkish matching, the recording and offset of a title, a location's
// folder) and --report, the titles of one recording for the player's window,
// and the titles of a tag file rewritten while MirelRec records in real time.
#include "ChildRun.h"
#include "TestUtil.h"
#include "core/DayLogRead.h"
#include "core/RecordingTitles.h"
#include "daylog/DayLog.h"
#include "daylog/DayLogLines.h"
#include "settings/JsonLine.h"

#include <gtest/gtest.h>

#include <ebur128.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::rec;
using namespace mirel::test;

namespace {

const std::string Pla = std::string(MIREL_BIN_DIR) + "/MirelPla";

// MirelPla and the tools run under the Turkish locale, the stations' own.
std::string RunArgs(const std::vector<std::string>& argv, int& rc,
                    const std::string& stderrFile = "/dev/null") {
    return RunChild(argv, rc, {stderrFile, "tr_TR.UTF-8", 120});
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) break;
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (;;) {
        const size_t at = line.find(sep, pos);
        out.push_back(line.substr(pos, at - pos));
        if (at == std::string::npos) return out;
        pos = at + 1;
    }
}

// Every complete line of the file checked by Python's json module (an
// independent reader): "ok N" or the first bad line.
std::string CheckJsonLines(const std::string& path) {
    int rc = 0;
    const std::string script = "import json,sys\n"
                               "data=open(sys.argv[1],'rb').read()\n"
                               "lines=data.split(b'\\n')[:-1]\n"
                               "for l in lines:\n"
                               "  o=json.loads(l.decode('utf-8'))\n"
                               "  assert isinstance(o,dict) and 't' in o and 'type' in o, l\n"
                               "print('ok',len(lines))\n";
    std::string out = RunArgs({"/usr/bin/python3", "-c", script, path}, rc);
    if (rc != 0) return "python failed: " + out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// 16-bit stereo 44.1 kHz WAV.
void WriteWav(const std::string& path, const std::vector<int16_t>& pcm) {
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    std::string h = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            h += static_cast<char>((v >> (8 * k)) & 0xff);
    };
    auto u16 = [&](uint16_t v) {
        h += static_cast<char>(v & 0xff);
        h += static_cast<char>(v >> 8);
    };
    u32(36 + data);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    h += "data";
    u32(data);
    h.append(reinterpret_cast<const char*>(pcm.data()), data);
    WriteFile(path, h);
}

// Programme material: pink noise (Paul Kellet's filter) with a 1 kHz tone
// beneath it, scaled so that libebur128 measures target LUFS over it.
std::vector<int16_t> Programme(double seconds, double targetLufs, uint32_t seed) {
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<double> x(frames * 2);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int c = 0; c < 2; ++c) {
        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
        for (size_t i = 0; i < frames; ++i) {
            const double w = u(rng);
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            const double pink = (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362) * 0.11;
            b6 = w * 0.115926;
            x[i * 2 + c] = pink + 0.1 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 44100.0);
        }
    }
    std::vector<int16_t> raw(frames * 2);
    auto toPcm = [&](double gain) {
        for (size_t i = 0; i < x.size(); ++i)
            raw[i] =
                static_cast<int16_t>(std::lround(std::clamp(x[i] * gain, -1.0, 32767.0 / 32768.0) * 32768.0));
    };
    toPcm(0.25);
    ebur128_state* st = ebur128_init(2, 44100, EBUR128_MODE_I);
    ebur128_add_frames_short(st, raw.data(), frames);
    double l = 0;
    ebur128_loudness_global(st, &l);
    ebur128_destroy(&st);
    toPcm(0.25 * std::pow(10.0, (targetLufs - l) / 20.0));
    return raw;
}

struct EbuFigures {
    double Integrated = NAN, Peak = NAN;
};
// ffmpeg -af ebur128=peak=true over a file: its summary's I and true peak.
EbuFigures Ffmpeg(const std::string& path, const std::string& errFile) {
    int rc = 0;
    RunArgs({"ffmpeg", "-nostats", "-hide_banner", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"},
            rc, errFile);
    EXPECT_EQ(rc, 0);
    const std::string log = ReadFile(errFile);
    EbuFigures f;
    const size_t sum = log.rfind("Summary:");
    if (sum == std::string::npos) return f;
    const size_t i = log.find("I:", sum);
    const size_t p = log.find("Peak:", sum);
    if (i != std::string::npos) f.Integrated = std::strtod(log.c_str() + i + 2, nullptr);
    if (p != std::string::npos) f.Peak = std::strtod(log.c_str() + p + 5, nullptr);
    return f;
}

// The value of "key":number in a JSON line written by us (null: NAN).
double Field(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return NAN;
    const char* p = line.c_str() + at + key.size() + 3;
    if (std::strncmp(p, "null", 4) == 0) return NAN;
    return std::strtod(p, nullptr);
}

} // namespace

TEST(DayLogLines, AreValidJsonWhateverTheLocale) {
    TempFolder d;
    ScopedLocale tr("tr_TR.UTF-8");
    const TDateTime t = EncodeDateTime(2026, 12, 13, 10, 32, 5);
    MinuteLoudness m;
    m.Start = t;
    m.Seconds = 60;
    m.MomentaryMax = -12.25;
    m.ShortTermMax = -14.5;
    m.ShortTermMean = -23.04;
    m.TruePeakMax = -1.5;
    m.SilentSeconds = 2.5;
    m.Blocks[LoudnessBin(-23.0)] = {590, 590 * 0.005};
    m.ShortTerm[LoudnessBin(-23.2)] = 600;
    const std::string lines[] = {
        TitleLine(t, "Şarkı \"İSTANBUL\" \\ tab\there\x01 bad\xff end"),
        FileStartLine(t, "A_20261213_103205.mp3", 380),
        FileEndLine(t, "A_20261213_103205.mp3", 441000, -23.04, -1.25),
        FileEndLine(t, "A_20261213_103205.mp3", 0, std::nullopt, -HUGE_VAL),
        LoudnessLine(m),
        LoudnessLine(MinuteLoudness{}),
        AlarmLine(t, true, "silence", "id-1", "Sessizlik: 12,5 s"),
    };
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    WriteFile(d.File("x.jsonl"), all);
    EXPECT_EQ(CheckJsonLines(d.File("x.jsonl")), "ok 7");
    // Decimal points, not the locale's comma; -inf as null.
    EXPECT_NE(lines[2].find("\"lufs\":-23.0,\"tp\":-1.2"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\"lufs\":null,\"tp\":null"), std::string::npos) << lines[3];
    EXPECT_NE(lines[4].find("\"s_mean\":-23.0"), std::string::npos) << lines[4];
    EXPECT_NE(lines[5].find("\"m_max\":null"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[0].rfind("{\"t\":\"2026-12-13T10:32:05", 0), 0u) << lines[0];
}

// Titles with quotes, backslashes and tabs (escaped in the log) are found by
// queries with and without those characters, and only by matching ones.
TEST(DayLogFind, TitlesWithEscapedCharactersAreFoundAsShown) {
    TempFolder d;
    ASSERT_EQ(mkdir((d.Path() + "rec").c_str(), 0755), 0);
    DayLogWriter w;
    w.SetChannel(1, d.Path() + "rec", "A_");
    const TDateTime t = EncodeDateTime(2026, 12, 13, 10, 0, 0);
    ASSERT_TRUE(w.Append(1, t, TitleLine(t, "Rock \"N\" Roll \\ Gece\tYarısı")));
    ASSERT_TRUE(w.Append(1, t + 1.0 / 86400, TitleLine(t + 1.0 / 86400, "Plain Song")));
    struct Case {
        const char* Query;
        size_t Hits;
    };
    for (const Case& c :
         {Case{"roll", 1}, Case{"\"n\"", 1}, Case{"roll \\ gece", 1}, Case{"gece\tyarisi", 1},
          Case{"n\" roll", 1}, Case{"song", 1}, Case{"o", 2}, Case{"\\\"", 0}, Case{"rock n", 0}}) {
        EXPECT_EQ(player::FindTitles(d.File("rec"), "", 0, 99991231, c.Query).size(), c.Hits) << c.Query;
    }
}

TEST(DayLogWriter, TheEventsDayPicksTheFileAndTheReaderSkipsTornLines) {
    TempFolder d;
    DayLogWriter w;
    w.SetChannel(1, d.Path() + "rec", "A_");
    ASSERT_EQ(mkdir((d.Path() + "rec").c_str(), 0755), 0);
    const TDateTime before = EncodeDateTime(2026, 12, 13, 23, 59, 59, 500);
    const TDateTime after = EncodeDateTime(2026, 12, 14, 0, 0, 0);
    EXPECT_TRUE(w.Append(1, before, TitleLine(before, "Gece yarısı öncesi")));
    EXPECT_TRUE(w.Append(1, after, TitleLine(after, "Gece yarısı sonrası")));
    EXPECT_FALSE(w.Append(2, after, TitleLine(after, "no channel 2")));
    const std::string a = d.File("rec/A_20261213.jsonl"), b = d.File("rec/A_20261214.jsonl");
    ASSERT_TRUE(Exists(a));
    ASSERT_TRUE(Exists(b));
    EXPECT_NE(ReadFile(a).find("öncesi"), std::string::npos);
    EXPECT_NE(ReadFile(b).find("sonrası"), std::string::npos);
    // A torn last line and a foreign line: skipped, the rest found.
    WriteFile(b,
              ReadFile(b) +
                  "not json at all\n{\"t\":\"2026-12-14T00:00:01+03:00\",\"type\":\"title\",\"text\":\"Gece");
    const auto hits = player::FindTitles(d.File("rec"), "", 0, 99991231, "gece");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].Date, "2026-12-13");
    EXPECT_EQ(hits[1].Date, "2026-12-14");
    // A folder that cannot be written: a counted failure, no crash.
    w.SetChannel(2, d.File("missing/deeper"), "B_");
    EXPECT_FALSE(w.Append(2, after, TitleLine(after, "x")));
    EXPECT_EQ(w.Failures(), 1u);
    EXPECT_NE(w.LastError().find("missing/deeper/B_20261214.jsonl"), std::string::npos);
}

TEST(DayLogWriter, KillNineLeavesOnlyWholeLines) {
    TempFolder d;
    const std::string path = d.File("A_20261213.jsonl");
    const pid_t pid = fork();
    if (pid == 0) {
        DayLogWriter w;
        w.SetChannel(1, d.Path(), "A_");
        const TDateTime t = EncodeDateTime(2026, 12, 13, 12, 0, 0);
        const std::string text(3000, 'x');
        for (uint64_t n = 0;; ++n)
            w.Append(1, t, TitleLine(t, std::to_string(n) + " İ " + text));
    }
    ASSERT_GT(pid, 0);
    struct stat st {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((stat(path.c_str(), &st) != 0 || st.st_size < 2000000) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string result = CheckJsonLines(path);
    EXPECT_EQ(result.rfind("ok ", 0), 0u) << result;
    EXPECT_GT(std::atoi(result.c_str() + 3), 100);
}

// The meter's per-file integrated loudness and true peak, and the report's
// hour, against ffmpeg over the same samples.
TEST(LoudnessMeter, AgreesWithFfmpegPerFileAndPerHour) {
    TempFolder d;
    const std::string rec = d.Path() + "rec/";
    ASSERT_EQ(mkdir(rec.c_str(), 0755), 0);
    // File 1: 2 s of silence, 25 s at -23 LUFS. File 2: 15 s at -16 LUFS, 15 s at -23.
    std::vector<int16_t> f1(2 * 44100 * 2, 0), f2;
    auto append = [](std::vector<int16_t>& to, const std::vector<int16_t>& what) {
        to.insert(to.end(), what.begin(), what.end());
    };
    append(f1, Programme(25, -23, 1));
    append(f2, Programme(15, -16, 2));
    append(f2, Programme(15, -23, 3));
    const std::string n1 = "A_20261213_100005.wav", n2 = "A_20261213_100032.wav";
    WriteWav(rec + n1, f1);
    WriteWav(rec + n2, f2);
    std::vector<int16_t> all = f1;
    append(all, f2);
    WriteWav(d.File("all.wav"), all);

    {
        DayLog log;
        log.SetChannel(1, rec, "A_");
        const uint64_t origin = 1000000; // the input's frame numbers need not start at 0
        const TDateTime t0 = EncodeDateTime(2026, 12, 13, 10, 0, 5);
        auto timeAt = [&](uint64_t frames) { return t0 + static_cast<double>(frames) / 44100.0 / 86400.0; };
        log.Start(origin, t0);
        const uint64_t len1 = f1.size() / 2, len2 = f2.size() / 2;
        log.OnFileStart(1, t0, n1, 666, origin);
        // Fed in blocks of odd sizes, as a capture device delivers them.
        size_t pos = 0;
        bool secondBegun = false;
        while (pos < all.size() / 2) {
            if (!secondBegun && pos + 3000 > len1) {
                log.OnFileEnd(1, timeAt(len1), n1, len1);
                log.OnFileStart(1, timeAt(len1), n2, 666, origin + len1);
                secondBegun = true;
            }
            const size_t n = std::min<size_t>(1777, all.size() / 2 - pos);
            log.Feed(all.data() + pos * 2, n, origin + pos);
            pos += n;
            // Give the worker time now and then: the ring holds about 12 s.
            while (log.Meter().MeasuredFrames() + 44100 * 5 < origin + pos)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        log.OnFileEnd(1, timeAt(len1 + len2), n2, len2);
        log.Stop();
        EXPECT_EQ(log.Meter().Dropped(), 0u);
    }
    const std::string day = ReadFile(rec + "A_20261213.jsonl");
    EXPECT_EQ(CheckJsonLines(rec + "A_20261213.jsonl").rfind("ok ", 0), 0u);
    std::map<std::string, std::string> ends;
    int minutes = 0;
    for (const std::string& l : Lines(day)) {
        if (l.find("\"event\":\"end\"") != std::string::npos)
            ends[l.find(n1) != std::string::npos ? n1 : n2] = l;
        if (l.find("\"type\":\"loudness\"") != std::string::npos) ++minutes;
    }
    ASSERT_EQ(ends.size(), 2u) << day;
    EXPECT_GE(minutes, 2); // 10:00:05 .. 10:01:17: two minutes begun
    for (const auto& [name, line] : ends) {
        const EbuFigures ref = Ffmpeg(rec + name, d.File(name + ".log"));
        SCOPED_TRACE(name);
        SCOPED_TRACE(line);
        EXPECT_NEAR(Field(line, "lufs"), ref.Integrated, 0.2);
        EXPECT_NEAR(Field(line, "tp"), ref.Peak, 0.3);
        const size_t frames = (name == n1 ? f1.size() : f2.size()) / 2; // stereo
        EXPECT_EQ(Field(line, "samples"), static_cast<double>(frames));
        std::printf("  %s: ours %.2f LUFS, %.2f dBTP; ffmpeg %.2f LUFS, %.2f dBTP\n", name.c_str(),
                    Field(line, "lufs"), Field(line, "tp"), ref.Integrated, ref.Peak);
    }
    // The report's hour 10 is the whole programme.
    const EbuFigures whole = Ffmpeg(d.File("all.wav"), d.File("all.log"));
    int rc = 0;
    const std::string csv = RunArgs({Pla, "--report", "--folder", rec, "--date", "2026-12-13", "--csv"}, rc);
    ASSERT_EQ(rc, 0) << csv;
    const auto rows = Lines(csv);
    ASSERT_EQ(rows.size(), 3u) << csv; // header, 10:00, day
    const auto hour = Split(rows[1], ',');
    ASSERT_EQ(hour.size(), 7u);
    EXPECT_EQ(hour[0], "A_");
    EXPECT_EQ(hour[1], "10:00");
    EXPECT_NEAR(std::strtod(hour[2].c_str(), nullptr), whole.Integrated, 0.2) << csv;
    EXPECT_NEAR(std::strtod(hour[4].c_str(), nullptr), whole.Peak, 0.3) << csv;
    EXPECT_NEAR(std::strtod(hour[5].c_str(), nullptr), 2.0, 0.5) << csv; // the silence at the start
    std::printf("  hour 10: ours %s LUFS, %s dBTP; ffmpeg %.2f LUFS, %.2f dBTP\n", hour[2].c_str(),
                hour[4].c_str(), whole.Integrated, whole.Peak);
}

// MirelRec replays programme at full speed into two WAV files (split by the
// plan at 11:00): the day log beside them has both files' starts and ends,
// each end with the file's loudness as ffmpeg measures the file, and the
// minutes' loudness lines.
TEST(DayLogRecorder, AReplayLogsEachFileWithItsLoudness) {
    TempFolder dir;
    const std::string set = dir.Path() + "set/", rec = dir.Path() + "rec/";
    ASSERT_EQ(::mkdir(set.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(rec.c_str(), 0700), 0);
    WriteFile(set + "MirelRec.ini", "[GENERAL]\nSHOW_COUNTER_ON_START=0\n[RECORD_A]\nPATH=" + rec +
                                        "\nOUT_PROP_ID=666\n[RECORD_B]\nAUTO_RECORD=0\n");
    std::vector<int16_t> pcm = Programme(40, -23, 1);
    const std::vector<int16_t> loud = Programme(40, -16, 2);
    pcm.insert(pcm.end(), loud.begin(), loud.end());
    WriteWav(dir.File("in.wav"), pcm);
    int rc = -1;
    RunArgs({std::string(MIREL_BIN_DIR) + "/MirelRec", "--headless", "--settings-dir", set, "--input-file",
             dir.File("in.wav"), "--input-once", "--fast", "--clock", "2026-12-14 10:59:20"},
            rc, dir.File("err.txt"));
    ASSERT_EQ(rc, 0) << ReadFile(dir.File("err.txt"));
    const std::string log = rec + "A_20261214.jsonl";
    EXPECT_EQ(CheckJsonLines(log).rfind("ok ", 0), 0u) << CheckJsonLines(log);
    std::vector<std::string> starts, ends;
    int minutes = 0;
    for (const std::string& line : Lines(ReadFile(log))) {
        if (line.find("\"type\":\"file\"") != std::string::npos)
            (line.find("\"event\":\"start\"") != std::string::npos ? starts : ends).push_back(line);
        if (line.find("\"type\":\"loudness\"") != std::string::npos) ++minutes;
    }
    ASSERT_EQ(starts.size(), 2u) << ReadFile(log);
    ASSERT_EQ(ends.size(), 2u) << ReadFile(log);
    EXPECT_GE(minutes, 2); // 10:59 and 11:00
    const char* names[] = {"A_20261214_105920.wav", "A_20261214_110000.wav"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_NE(starts[i].find(names[i]), std::string::npos) << starts[i];
        ASSERT_NE(ends[i].find(names[i]), std::string::npos) << ends[i];
        EXPECT_EQ(Field(ends[i], "samples"), 40.0 * 44100) << ends[i];
        const EbuFigures f = Ffmpeg(rec + names[i], dir.File("ffmpeg.txt"));
        EXPECT_NEAR(Field(ends[i], "lufs"), f.Integrated, 0.2) << ends[i];
        EXPECT_NEAR(Field(ends[i], "tp"), f.Peak, 0.3) << ends[i];
    }
}

// A link planted under the day log's name is not followed; the recorder
// says once why its day log cannot be written and records on.
TEST(DayLogRecorder, APlantedLinkIsNotFollowedAndIsSaidOnce) {
    TempFolder dir;
    const std::string set = dir.Path() + "set/", rec = dir.Path() + "rec/";
    ASSERT_EQ(::mkdir(set.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(rec.c_str(), 0700), 0);
    WriteFile(set + "MirelRec.ini", "[GENERAL]\nSHOW_COUNTER_ON_START=0\n[RECORD_A]\nPATH=" + rec +
                                        "\nOUT_PROP_ID=666\n[RECORD_B]\nAUTO_RECORD=0\n");
    WriteFile(dir.File("target"), "untouched");
    ASSERT_EQ(::symlink(dir.File("target").c_str(), (rec + "A_20261214.jsonl").c_str()), 0);
    WriteWav(dir.File("in.wav"), Programme(20, -23, 3));
    int rc = -1;
    RunArgs({std::string(MIREL_BIN_DIR) + "/MirelRec", "--headless", "--settings-dir", set, "--input-file",
             dir.File("in.wav"), "--input-once", "--fast", "--clock", "2026-12-14 10:00:00"},
            rc, dir.File("err.txt"));
    ASSERT_EQ(rc, 0) << ReadFile(dir.File("err.txt"));
    EXPECT_EQ(ReadFile(dir.File("target")), "untouched");
    const std::string err = ReadFile(dir.File("err.txt"));
    size_t said = 0;
    for (size_t at = err.find("The day log cannot be written"); at != std::string::npos;
         at = err.find("The day log cannot be written", at + 1))
        ++said;
    EXPECT_EQ(said, 1u) << err;
    EXPECT_TRUE(Exists(rec + "A_20261214_100000.wav"));
}

TEST(DayLogFind, FoldsAsTurkishUsersExpect) {
    struct Case {
        const char* Query;
        const char* Title;
        bool Match;
    };
    const Case cases[] = {
        {"istanbul", "İSTANBUL HATIRASI", true},
        {"İstanbul", "istanbul hatırası", true},
        {"ılık", "ILIK RÜZGAR", true},
        {"ILIK", "ılık rüzgar", true},
        {"ilik", "ILIK", true},         // the four i's read alike
        {"sarki", "Şarkı Söyle", true}, // ş ı stripped
        {"SÖYLE", "soyle", true},
        {"çağrı", "CAGRI MERKEZI", true},
        {"güneş", "GÜNEŞ", true},
        {"cafe", "Café de Flore", true},        // Latin-1 accents
        {"istanbul", "I\xcc\x87STANBUL", true}, // İ written as I + combining dot
        {"ankara", "İSTANBUL", false},
        {"ğ", "gece", true},
        {"rüzgâr", "ruzgar", true},
        {"x", "", false},
    };
    for (const Case& c : cases) {
        const bool got =
            player::FoldForSearch(c.Title).find(player::FoldForSearch(c.Query)) != std::string::npos;
        EXPECT_EQ(got, c.Match) << c.Query << " in " << c.Title;
    }
}

TEST(DayLogFind, NamesTheRecordingAndTheOffsetOfATitle) {
    TempFolder d;
    const std::string rec = d.Path() + "rec/";
    ASSERT_EQ(mkdir(rec.c_str(), 0755), 0);
    const std::vector<int16_t> tiny(2 * 4410, 0);
    for (const char* n :
         {"A_20261212_230000.wav", "A_20261213_100000.wav", "A_20261213_110000.wav", "B_20261213_100000.wav"})
        WriteWav(rec + n, tiny);
    DayLogWriter w;
    w.SetChannel(1, rec, "A_");
    w.SetChannel(2, rec, "B_");
    auto at = [](int y, int mo, int dd, int h, int mi, int s) { return EncodeDateTime(y, mo, dd, h, mi, s); };
    // A's files: 23:00 (to 01:00 the next day), 10:00 - 10:45, 11:00 - open.
    w.Append(1, at(2026, 12, 12, 23, 0, 0),
             FileStartLine(at(2026, 12, 12, 23, 0, 0), "A_20261212_230000.wav", 666));
    w.Append(1, at(2026, 12, 13, 1, 0, 0),
             FileEndLine(at(2026, 12, 13, 1, 0, 0), "A_20261212_230000.wav", 1, std::nullopt, std::nullopt));
    w.Append(
        1, at(2026, 12, 13, 10, 45, 0),
        FileEndLine(at(2026, 12, 13, 10, 45, 0), "A_20261213_100000.wav", 1, std::nullopt, std::nullopt));
    const struct {
        int Ch, H, M, S;
        const char* Text;
    } titles[] = {
        {1, 0, 15, 0, "Gece İSTANBUL"},     // in yesterday's 23:00 file
        {1, 9, 0, 0, "Sabah İstanbul"},     // before any of the day's files, after the night's ended
        {1, 10, 32, 5, "İSTANBUL reklamı"}, // 10:00 file, 00:32:05
        {1, 10, 50, 0, "istanbul arası"},   // after the 10:00 file ended
        {1, 11, 2, 3, "ILIK İstanbul"},     // 11:00 file, open (its length decides: too short)
        {1, 11, 0, 0, "ılık"},              // 11:00 file at 00:00:00
        {2, 10, 1, 0, "İstanbul B"},
    };
    for (const auto& t : titles) {
        const TDateTime when = at(2026, 12, 13, t.H, t.M, t.S);
        w.Append(t.Ch, when, TitleLine(when, t.Text));
    }
    w.Append(1, at(2026, 11, 1, 10, 0, 0), TitleLine(at(2026, 11, 1, 10, 0, 0), "İstanbul in November"));

    int rc = 0;
    const std::string out =
        RunArgs({Pla, "--find", "istanbul", "--folder", rec, "--prefix", "A_", "--from", "2026-12-01"}, rc);
    ASSERT_EQ(rc, 0) << out;
    const auto lines = Lines(out);
    const std::vector<std::vector<std::string>> want = {
        {"2026-12-13", "00:15:00", "A_", "Gece İSTANBUL", rec + "A_20261212_230000.wav", "01:15:00"},
        {"2026-12-13", "09:00:00", "A_", "Sabah İstanbul", "-", "-"},
        {"2026-12-13", "10:32:05", "A_", "İSTANBUL reklamı", rec + "A_20261213_100000.wav", "00:32:05"},
        {"2026-12-13", "10:50:00", "A_", "istanbul arası", "-", "-"},
        {"2026-12-13", "11:02:03", "A_", "ILIK İstanbul", "-", "-"},
    };
    ASSERT_EQ(lines.size(), want.size()) << out;
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(Split(lines[i], '\t'), want[i]) << lines[i];

    // "ılık" finds "ILIK" and "ılık"; the file's first second is offset 0.
    const std::string ilik = RunArgs({Pla, "--find", "ılık", "--folder", rec}, rc);
    ASSERT_EQ(rc, 0);
    const auto il = Lines(ilik);
    ASSERT_EQ(il.size(), 2u) << ilik;
    EXPECT_EQ(Split(il[0], '\t')[4], rec + "A_20261213_110000.wav");
    EXPECT_EQ(Split(il[0], '\t')[5], "00:00:00");
    // Every prefix without --prefix; --to limits.
    const auto both = Lines(RunArgs({Pla, "--find", "İSTANBUL", "--folder", rec, "--to", "2026-12-13"}, rc));
    EXPECT_EQ(both.size(), 7u);
    EXPECT_EQ(RunArgs({Pla, "--find", "ankara", "--folder", rec}, rc), "");
    EXPECT_EQ(rc, 2);
    RunArgs({Pla, "--find", "x", "--folder", rec, "--from", "2026-13-01"}, rc);
    EXPECT_EQ(rc, 1);
    RunArgs({Pla, "--find", "x", "--folder", d.File("nope")}, rc);
    EXPECT_EQ(rc, 3);
}

TEST(DayLogReport, HoursAndTheDayAsTextAndCsv) {
    TempFolder d;
    DayLogWriter w;
    w.SetChannel(1, d.Path(), "A_");
    auto energy = [](double l) { return std::pow(10.0, (l + 0.691) / 10.0); };
    // Hour 10: 30 minutes at -23 LUFS; hour 11: 30 minutes at -16 with 3 s silent each.
    for (int h : {10, 11})
        for (int m = 0; m < 30; ++m) {
            MinuteLoudness ml;
            ml.Start = EncodeDateTime(2026, 12, 13, h, m, 0);
            ml.Seconds = 60;
            const double l = h == 10 ? -23.0 : -16.0;
            ml.Blocks[LoudnessBin(l)] = {600, 600 * energy(l)};
            ml.ShortTerm[LoudnessBin(l - 2)] = 100;
            ml.ShortTerm[LoudnessBin(l + 2)] = 500;
            ml.TruePeakMax = h == 10 ? -6.0 : -1.0 - m * 0.01;
            ml.SilentSeconds = h == 10 ? 0 : 3;
            w.Append(1, ml.Start, LoudnessLine(ml));
        }
    w.Append(1, EncodeDateTime(2026, 12, 13, 10, 5, 0),
             TitleLine(EncodeDateTime(2026, 12, 13, 10, 5, 0), "a"));
    w.Append(1, EncodeDateTime(2026, 12, 13, 11, 5, 0),
             TitleLine(EncodeDateTime(2026, 12, 13, 11, 5, 0), "b"));
    w.Append(1, EncodeDateTime(2026, 12, 13, 11, 6, 0),
             TitleLine(EncodeDateTime(2026, 12, 13, 11, 6, 0), "c"));
    int rc = 0;
    const std::string csv =
        RunArgs({Pla, "--report", "--folder", d.Path(), "--date", "2026-12-13", "--csv"}, rc);
    ASSERT_EQ(rc, 0);
    // The day: the relative gate lies at -28.2 (10 LU under the mean energy's
    // -18.2), so both hours count: -18.2. LRA: the short-term values lie at
    // -24.75 and -20.75 (bin centres) in hour 10, 4 LU apart; across the day
    // the 10th percentile is -20.75, the 95th -13.75.
    EXPECT_EQ(csv, "channel,hour,lufs,lra_lu,true_peak_dbtp,silent_s,titles\n"
                   "A_,10:00,-23.0,4.0,-6.0,0.0,1\n"
                   "A_,11:00,-16.0,4.0,-1.0,90.0,2\n"
                   "A_,day,-18.2,7.0,-1.0,90.0,3\n");
    const std::string text = RunArgs({Pla, "--report", "--folder", d.Path(), "--date", "2026-12-13"}, rc);
    ASSERT_EQ(rc, 0);
    const auto lines = Lines(text);
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines[0], "Channel A_");
    EXPECT_EQ(Split(lines[2], ' ').front(), "10:00");
    EXPECT_NE(lines[3].find("-16.0"), std::string::npos);
    EXPECT_NE(lines[4].find("-18.2"), std::string::npos);
    EXPECT_EQ(lines[1].size(), lines[2].size()); // aligned columns
    EXPECT_EQ(lines[2].size(), lines[4].size());
    RunArgs({Pla, "--report", "--folder", d.Path(), "--date", "2026-12-14"}, rc);
    EXPECT_EQ(rc, 2);
    RunArgs({Pla, "--report", "--folder", d.Path()}, rc);
    EXPECT_EQ(rc, 1);
}

// The titles of one recording for the player's window: only those that
// recording holds (not before its start, not after its end, not another
// channel's), across midnight from both days' logs, torn and foreign lines skipped.
TEST(DayLogTitles, ARecordingsTitlesWithTheirOffsets) {
    TempFolder d;
    const std::string rec = d.Path() + "rec/";
    ASSERT_EQ(mkdir(rec.c_str(), 0755), 0);
    const std::string night = rec + "A_20261213_235900.wav", next = rec + "A_20261214_000100.wav",
                      other = rec + "B_20261213_235900.wav";
    // Silence as long as each file's time (8 kHz mono keeps them small).
    for (const auto& [path, seconds] :
         {std::pair{night, "120"}, std::pair{next, "60"}, std::pair{other, "30"}}) {
        int rc = -1;
        RunArgs({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", seconds,
                 path},
                rc);
        ASSERT_EQ(rc, 0) << path;
    }
    DayLogWriter w;
    w.SetChannel(1, rec, "A_");
    w.SetChannel(2, rec, "B_");
    auto at = [](int dd, int h, int mi, int s) { return EncodeDateTime(2026, 12, dd, h, mi, s); };
    auto end = [&](int ch, TDateTime t, const char* name) {
        w.Append(ch, t, FileEndLine(t, name, 1, std::nullopt, std::nullopt));
    };
    // The night's file: 23:59 to 00:01 (its end in the next day's log); the next: 00:01 to 00:02.
    w.Append(1, at(13, 23, 59, 0), FileStartLine(at(13, 23, 59, 0), "A_20261213_235900.wav", 666));
    end(1, at(14, 0, 1, 0), "A_20261213_235900.wav");
    end(1, at(14, 0, 2, 0), "A_20261214_000100.wav");
    end(2, at(13, 23, 59, 30), "B_20261213_235900.wav");
    const struct {
        int Ch, D, H, M, S;
        const char* Text;
    } titles[] = {
        {1, 13, 23, 58, 59, "before"},       {1, 13, 23, 59, 0, "at the start"},
        {2, 13, 23, 59, 5, "channel B"},     {1, 13, 23, 59, 40, "evening"},
        {1, 14, 0, 0, 30, "after midnight"}, {1, 14, 0, 1, 30, "next file"},
        {1, 14, 0, 2, 30, "after the end"},
    };
    for (const auto& t : titles) {
        const TDateTime when = at(t.D, t.H, t.M, t.S);
        w.Append(t.Ch, when, TitleLine(when, t.Text));
    }
    const std::string log14 = rec + "A_20261214.jsonl";
    const std::string torn = TitleLine(at(14, 0, 0, 45), "torn");
    WriteFile(log14, "garbage\n" + ReadFile(log14) + torn.substr(0, torn.size() - 3));

    struct Want {
        std::string Date, Time, Text;
        int64_t OffsetMs;
    };
    auto check = [](const std::vector<player::RecordingTitle>& got, const std::vector<Want>& want) {
        std::string all;
        for (const auto& g : got)
            all += g.Date + " " + g.Time + " " + g.Text + " " + std::to_string(g.OffsetMs) + "\n";
        ASSERT_EQ(got.size(), want.size()) << all;
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i].Date, want[i].Date) << i;
            EXPECT_EQ(got[i].Time, want[i].Time) << i;
            EXPECT_EQ(got[i].Text, want[i].Text) << i;
            EXPECT_EQ(got[i].OffsetMs, want[i].OffsetMs) << i;
        }
    };
    check(player::RecordingTitles(night), {{"2026-12-13", "23:59:00", "at the start", 0},
                                           {"2026-12-13", "23:59:40", "evening", 40000},
                                           {"2026-12-14", "00:00:30", "after midnight", 90000}});
    // A length that ends before midnight: the next day's log is not read.
    check(player::RecordingTitles(night, 30 * 1000),
          {{"2026-12-13", "23:59:00", "at the start", 0}, {"2026-12-13", "23:59:40", "evening", 40000}});
    check(player::RecordingTitles(next), {{"2026-12-14", "00:01:30", "next file", 30000}});
    check(player::RecordingTitles(other), {{"2026-12-13", "23:59:05", "channel B", 5000}});
    EXPECT_TRUE(player::RecordingTitles(rec + "A_20261215_100000.wav").empty()); // no log that day
    EXPECT_TRUE(player::RecordingTitles(rec + "notes.txt").empty());
    EXPECT_TRUE(player::RecordingTitles(d.File("missing/A_20261213_235900.wav")).empty());
}

// --find with the folder of a location of the recorder's settings file; a
// location without a folder and a missing file are told apart from a usage error.
TEST(DayLogFind, ReadsTheFolderOfALocation) {
    TempFolder d;
    const std::string a = d.Path() + "a/", b = d.Path() + "b/";
    ASSERT_EQ(mkdir(a.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(b.c_str(), 0755), 0);
    const std::vector<int16_t> tiny(2 * 44100, 0);
    WriteWav(a + "A_20261213_100000.wav", tiny);
    WriteWav(b + "B_20261213_100000.wav", tiny);
    DayLogWriter w;
    w.SetChannel(1, a, "A_");
    w.SetChannel(2, b, "B_");
    const TDateTime t = EncodeDateTime(2026, 12, 13, 10, 0, 0);
    w.Append(1, t, FileEndLine(t + 60.0 / 86400, "A_20261213_100000.wav", 1, std::nullopt, std::nullopt));
    w.Append(2, t, FileEndLine(t + 60.0 / 86400, "B_20261213_100000.wav", 1, std::nullopt, std::nullopt));
    w.Append(1, t + 5.0 / 86400, TitleLine(t + 5.0 / 86400, "Haber A"));
    w.Append(2, t + 7.0 / 86400, TitleLine(t + 7.0 / 86400, "Haber B"));
    const std::string recIni = d.File("MirelRec.ini");
    WriteFile(recIni, "[RECORD_A]\nPATH=" + a + "\nPREFIX=A_\n[RECORD_B]\nPATH=" + b + "\nPREFIX=B_\n");
    const struct {
        std::vector<std::string> Args;
        int Rc;
        std::string Line; // the one line expected (rc 0)
    } cases[] = {
        {{"--location", "1", "--settings", recIni},
         0,
         "2026-12-13\t10:00:05\tA_\tHaber A\t" + a + "A_20261213_100000.wav\t00:00:05"},
        {{"--location", "2", "--settings", recIni},
         0,
         "2026-12-13\t10:00:07\tB_\tHaber B\t" + b + "B_20261213_100000.wav\t00:00:07"},
        {{"--location", "3", "--settings", recIni}, 3, ""}, // no folder there
        {{"--location", "1", "--settings", d.File("none.ini")}, 3, ""},
        {{"--location", "0", "--settings", recIni}, 1, ""},
        {{"--location", "1", "--folder", a}, 1, ""},
        {{"--settings", recIni}, 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {Pla, "--find", "haber"};
        argv.insert(argv.end(), c.Args.begin(), c.Args.end());
        int rc = -1;
        const std::string out = RunArgs(argv, rc);
        SCOPED_TRACE(c.Args[0] + " " + c.Args[1]);
        EXPECT_EQ(rc, c.Rc) << out;
        if (c.Rc == 0) {
            EXPECT_EQ(out, c.Line + "\n");
        }
    }
}

namespace {

// MirelRec started in the background (no shell), its output in logFile.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        setenv("LANG", "tr_TR.UTF-8", 1);
        setenv("LC_ALL", "tr_TR.UTF-8", 1);
        std::vector<char*> a;
        a.reserve(argv.size() + 1);
        for (const std::string& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        execvp(a[0], a.data());
        _exit(127);
    }
    return pid;
}

// SIGTERM, then up to 20 s for the exit (SIGKILL after that); true for exit code 0.
bool Terminate(pid_t pid) {
    kill(pid, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

template <typename F> bool Until(F cond, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// "2026-12-13T10:32:05+03:00" as POSIX seconds (-1 when malformed).
int64_t IsoSeconds(const std::string& t) {
    int y, mo, d, h, mi, s, oh, om;
    char sign;
    if (t.size() != 25 || std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%2d:%2d", &y, &mo, &d, &h, &mi, &s,
                                      &sign, &oh, &om) != 9)
        return -1;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return static_cast<int64_t>(timegm(&tm)) - (sign == '-' ? -1 : 1) * (oh * 3600 + om * 60);
}

double UnixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// All the day logs of a folder, one after the other.
std::string AllDayLogs(const std::string& folder) {
    std::string all;
    for (const player::DayLogFile& f : player::ListDayLogs(folder, "", 0, 99991231))
        all += ReadFile(f.Path);
    return all;
}

} // namespace

// MirelRec records in real time while the automation's tag file is rewritten
// three times, two seconds apart: the day log has each title at the moment
// it was written (±1 s), and --find on the recorder's location names the
// recording and the offset of each in it (±1 s).
TEST(DayLogRecorder, TitlesOfARewrittenTagFileAreFoundAtTheirTimes) {
    TempFolder dir;
    const std::string set = dir.Path() + "set/", rec = dir.Path() + "rec/", tag = dir.File("now.txt");
    ASSERT_EQ(::mkdir(set.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(rec.c_str(), 0700), 0);
    WriteFile(tag, "Açılış\r\n");
    WriteFile(set + "MirelRec.ini",
              "[GENERAL]\nSHOW_COUNTER_ON_START=0\n[RECORD_A]\nPATH=" + rec +
                  "\nPREFIX=A_\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nAUTO_RECORD=0\n"
                  "[RECORD_NET]\nAUTO_RECORD=0\nTAG_FILE_TYPE=3\nPATH=" +
                  tag + "\n");
    WriteWav(dir.File("in.wav"), Programme(10, -23, 5)); // looped by the input
    const pid_t pid = Spawn({std::string(MIREL_BIN_DIR) + "/MirelRec", "--headless", "--settings-dir", set,
                             "--input-file", dir.File("in.wav")},
                            dir.File("rec.log"));
    ASSERT_GT(pid, 0);
    // Recording: its start line is in the day log.
    const bool recording =
        Until([&] { return AllDayLogs(rec).find("\"event\":\"start\"") != std::string::npos; },
              std::chrono::seconds(30));
    if (!recording) Terminate(pid);
    ASSERT_TRUE(recording) << ReadFile(dir.File("rec.log"));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const std::string written[] = {"Birinci Şarkı", "İkinci ŞARKI", "Üçüncü şarkı#@#[DurMSec=3000]"};
    const std::string shown[] = {"Birinci Şarkı", "İkinci ŞARKI", "Üçüncü şarkı"};
    double when[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::seconds(2));
        when[i] = UnixNow();
        WriteFile(tag, written[i] + "\r\n");
        EXPECT_TRUE(Until([&] { return AllDayLogs(rec).find(JsonQuote(shown[i])) != std::string::npos; },
                          std::chrono::seconds(10)))
            << shown[i];
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(Terminate(pid)) << ReadFile(dir.File("rec.log"));

    // The day log: each title once, at its moment.
    const std::string log = AllDayLogs(rec);
    std::map<std::string, std::vector<int64_t>> titles;
    for (const std::string& line : Lines(log)) {
        const std::optional<JsonValue> j = ParseJson(line);
        ASSERT_TRUE(j) << line;
        if (JsonString(*j, "type") == "title")
            titles[JsonString(*j, "text")].push_back(IsoSeconds(JsonString(*j, "t")));
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(shown[i]);
        ASSERT_EQ(titles[shown[i]].size(), 1u) << log;
        EXPECT_NEAR(static_cast<double>(titles[shown[i]][0]), when[i], 1.0) << log;
    }

    // --find on the recorder's location: the one recording and each title's offset in it.
    std::vector<std::string> files;
    for (const player::Recording& r : player::ListDay(rec, Now()))
        files.push_back(r.Path);
    if (files.empty()) // begun just before midnight
        for (const player::Recording& r : player::ListDay(rec, Now() - 1))
            files.push_back(r.Path);
    ASSERT_EQ(files.size(), 1u);
    const int64_t start = player::RecordingFromPath(files[0])->Start.Early;
    int rc = -1;
    const std::string out =
        RunArgs({Pla, "--find", "şarkı", "--location", "1", "--settings", set + "MirelRec.ini"}, rc);
    ASSERT_EQ(rc, 0) << out;
    const auto lines = Lines(out);
    ASSERT_EQ(lines.size(), 3u) << out;
    for (int i = 0; i < 3; ++i) {
        const auto f = Split(lines[static_cast<size_t>(i)], '\t');
        ASSERT_EQ(f.size(), 6u) << lines[static_cast<size_t>(i)];
        EXPECT_EQ(f[2], "A_");
        EXPECT_EQ(f[3], shown[i]);
        EXPECT_EQ(f[4], files[0]);
        int h = 0, m = 0, s = 0;
        ASSERT_EQ(std::sscanf(f[5].c_str(), "%d:%d:%d", &h, &m, &s), 3) << f[5];
        EXPECT_NEAR(h * 3600 + m * 60 + s, when[i] - static_cast<double>(start), 1.0)
            << lines[static_cast<size_t>(i)];
    }
}
