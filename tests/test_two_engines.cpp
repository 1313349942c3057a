// Two recorder engines in one process, each with its own settings value,
// clock and error log, fed the same audio: each records its own files (its
// folders, prefixes, formats and plan) and logs into its own file. No
// settings file is written and no settings folder is chosen: the engines get
// their settings as values.
#include "RecHarness.h"
#include "Signal.h"
#include "TestUtil.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"
#include "settings/Plan.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <dirent.h>
#include <sstream>

using namespace mirel;
using namespace mirel::test;

namespace {

constexpr int Y = 2026, M = 12, D = 14; // a Monday
constexpr int Monday = 2;               // the plan's day numbers start on Sunday

double Secs(int h, int m, int s) {
    return (h * 3600 + m * 60 + s) / 86400.0;
}

// Channel ch records into folder with prefix in format id along the plan
// periods (Monday, start, end; the channel's own format).
tOption Recording(const std::string& folder, const std::string& prefix, int formatId,
                  const std::vector<std::pair<double, double>>& periods) {
    tOption o;
    o.Path = folder;
    o.FNamePrefix = prefix;
    o.OutPropId = formatId;
    o.OutPropInx = FindOutPropInx(formatId);
    o.pOP = OutPropOfInx(o.OutPropInx);
    o.AutoRecord = true;
    tBelts b;
    for (int d = 1; d <= 7; ++d)
        b(d, 1).OutPropId = BeltEndMark;
    int slot = 0;
    for (const auto& [start, end] : periods) {
        tBelt& t = b(Monday, ++slot);
        t.StartTm = start;
        t.EndTm = end;
        t.MaxSize = 24;
        t.OutPropId = 0;
        b(Monday, slot + 1) = tBelt{};
        b(Monday, slot + 1).OutPropId = BeltEndMark;
    }
    BuildEvents(b, o.Events);
    return o;
}

RecSettings Settings(const tOption& a, const tOption& b) {
    RecSettings s;
    s.ShowCounterOnStart = false;
    s[1] = a;
    s[2] = b;
    s[3].AutoRecord = false;
    return s;
}

std::vector<std::string> Files(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            const bool dayLog = name.size() > 6 && name.compare(name.size() - 6, 6, ".jsonl") == 0;
            if (name[0] != '.' && !dayLog) out.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

size_t LinesWith(const std::string& file, const std::string& text) {
    std::istringstream in(FileExists(file) ? ReadFile(file) : std::string());
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++n;
    return n;
}

// One engine as the program makes it: its settings, the build's plug-ins, its
// own clock, reporter and log; ticks called by the test.
struct Engine {
    rec::SettableClock clock;
    ScriptedReporter reporter;
    ErrorLog log;
    std::unique_ptr<rec::TRecEngine> engine;
    uint64_t fed = 0;
    TDateTime start;

    Engine(TDateTime at, const RecSettings& s, const std::string& logFile, const std::string& tempDir)
        : clock(at, false), log(logFile, "date\ttime\ttext"), start(at) {
        rec::EngineOptions o;
        o.Clock = &clock;
        o.Reporter = &reporter;
        o.Log = &log;
        o.Settings = s;
        o.Paths.ProgramDir = std::string(MIREL_BIN_DIR) + "/";
        o.Paths.TempDir = tempDir;
        o.Paths.Plugins = PluginSet::Find(MIREL_BIN_DIR);
        o.Timers = false;
        o.CapturedFrames = [this] { return fed; };
        engine = std::make_unique<rec::TRecEngine>(std::move(o));
    }
    // A block of the audio: given to the engine, its clock moved on, its 50 ms tick.
    void Feed(const std::vector<int16_t>& block) {
        engine->RecordProc(reinterpret_cast<const uint8_t*>(block.data()),
                           static_cast<int>(block.size() * 2));
        fed += block.size() / 2;
        clock.Set(start + static_cast<double>(fed) / 44100.0 / 86400.0);
        engine->Timer2Timer();
    }
};

} // namespace

TEST(TwoEngines, EachRecordsAndLogsAlongItsOwnSettings) {
    ASSERT_EQ(ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng"), 0);
    TempFolder dir;
    const std::string recA = dir.Path() + "a/", recB = dir.Path() + "b/", missing = dir.Path() + "none/";
    ForceDirectories(recA, 0755);
    ForceDirectories(recB, 0755);
    // A: WAV files, "A_", 10:00:02-10:00:05. B: FLAC files, "Bee_",
    // 10:00:03-10:00:07, and a second channel whose folder is not there.
    const RecSettings a = Settings(Recording(recA, "A_", 666, {{Secs(10, 0, 2), Secs(10, 0, 5)}}),
                                   Recording(recA, "A2_", 666, {}));
    const RecSettings b = Settings(Recording(recB, "Bee_", 420, {{Secs(10, 0, 3), Secs(10, 0, 7)}}),
                                   Recording(missing, "B2_", 666, {{Secs(10, 0, 1), Secs(10, 0, 8)}}));
    const std::string logA = dir.Path() + "a.log", logB = dir.Path() + "b.log";
    Engine ea(At(Y, M, D, 10, 0, 0), a, logA, dir.Path());
    Engine eb(At(Y, M, D, 10, 0, 0), b, logB, dir.Path());
    ea.engine->Start();
    eb.engine->Start();
    QCoreApplication::processEvents();

    // Nine seconds of the same programme to both, the 1-second tick at each
    // whole second, a block of a quarter second at a time.
    const auto pcm = ProgrammeSignal(9.0);
    constexpr uint64_t Block = 11025;
    for (uint64_t at = 0; at < 9 * 44100; at += Block) {
        if (at % 44100 == 0) {
            ea.engine->Timer1Timer();
            eb.engine->Timer1Timer();
            QCoreApplication::processEvents();
        }
        const std::vector<int16_t> block(pcm.begin() + static_cast<long>(at * 2),
                                         pcm.begin() + static_cast<long>((at + Block) * 2));
        ea.Feed(block);
        eb.Feed(block);
        QCoreApplication::processEvents();
    }
    ea.engine->Shutdown();
    eb.engine->Shutdown();
    QCoreApplication::processEvents();

    ASSERT_EQ(Files(recA), std::vector<std::string>{"A_20261214_100002.wav"}) << ReadFile(logA);
    ASSERT_EQ(Files(recB), std::vector<std::string>{"Bee_20261214_100003.flac"});
    // Each channel's day log lies beside its recordings, under its own prefix.
    EXPECT_NE(ReadFile(recA + "A_20261214.jsonl").find("A_20261214_100002.wav"), std::string::npos);
    EXPECT_NE(ReadFile(recB + "Bee_20261214.jsonl").find("Bee_20261214_100003.flac"), std::string::npos);
    EXPECT_EQ(WavData(recA + "A_20261214_100002.wav"), PcmBytes(pcm, 2 * 44100, 3 * 44100))
        << "A's file holds exactly its period";
    EXPECT_EQ(ReadFile(recB + "Bee_20261214_100003.flac").substr(0, 4), "fLaC");
    EXPECT_FALSE(FileExists(missing)) << "a missing folder is never made";

    // Each engine's lines in its own log, none in the other's.
    for (const std::string& f : {logA, logB}) {
        EXPECT_EQ(LinesWith(f, "MirelRec v3.97.4 is started!"), 1u) << f;
        EXPECT_EQ(LinesWith(f, "MirelRec is closed!"), 1u) << f;
    }
    EXPECT_GE(LinesWith(logB, missing + "B2_20261214_100001"), 1u) << ReadFile(logB);
    EXPECT_EQ(LinesWith(logA, missing), 0u);
    EXPECT_EQ(LinesWith(logA, "Ch=2"), 0u) << "A's second channel has no plan";
    // The lines are stamped with each engine's own time (its clock's day).
    EXPECT_EQ(LinesWith(logA, "2026.12.14\t10:00:"), LinesWith(logA, "\t") - 1) << ReadFile(logA);
}
