// Alarms through the real engine: generated audio fed as the input delivers
// it, the engine's ticks on the audio's time, the alarms as its sinks, the
// journal and the log see them; and a replay of a file through MirelRec
// --headless --fast, whose journal has the silence at the file's times.
#include "RecHarness.h"

#include "alarms/AlarmJournal.h"
#include "settings/FileUtil.h"
#include "settings/FinishedJournal.h"
#include "settings/InstallPaths.h"
#include "settings/TextUtil.h"
#include "settings/rGlobals.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::rec;
using namespace mirel::test;

namespace {

const TDateTime Start = At(2026, 12, 14, 10, 0, 0);

// What each side plays in second t of the audio.
enum class Play { Tone, Quiet, Full };

std::vector<int16_t> Signal(int seconds, const std::function<Play(int t, int side)>& what) {
    std::vector<int16_t> pcm(static_cast<size_t>(seconds) * 44100 * 2);
    for (size_t f = 0; f < pcm.size() / 2; ++f) {
        const int t = static_cast<int>(f / 44100);
        for (int side = 0; side < 2; ++side) {
            int16_t v = 0;
            switch (what(t, side)) {
            case Play::Tone:
                v = static_cast<int16_t>(16000 *
                                         std::sin(2 * M_PI * 1000.0 * static_cast<double>(f) / 44100));
                break;
            case Play::Full:
                v = (f / 22) % 2 ? 32767 : -32768; // a square wave at full scale
                break;
            case Play::Quiet:
                break;
            }
            pcm[2 * f + static_cast<size_t>(side)] = v;
        }
    }
    return pcm;
}

// An engine fed 50 ms blocks with the 50 ms tick after each and the 1-second
// tick at every whole second of the audio, as a live input runs it.
class AlarmRun {
public:
    AlarmRun() : clock_(Start, false) {
        EngineOptions o;
        UseProcessValues(o, log_);
        // The [ALARMS] keys as ReadRecSettings reads them (the process's
        // copy of the settings keeps the channels and GENERAL keys only).
        RecSettings read;
        if (ReadRecSettings(ProcessPaths(), read).Ok()) o.Settings.Alarms = read.Alarms;
        o.Clock = &clock_;
        o.Reporter = &reporter_;
        o.Timers = false;
        o.CapturedFrames = [this] { return fed_; };
        o.AlarmSinks.push_back([this](const AlarmEvent& e) { Events.push_back(e); });
        engine_ = std::make_unique<TRecEngine>(std::move(o));
        engine_->Start();
        QCoreApplication::processEvents();
    }
    ~AlarmRun() { Stop(); }
    // onSecond(t) runs before the tick of second t.
    void Play(const std::vector<int16_t>& pcm, const std::function<void(int)>& onSecond = {}) {
        const uint64_t frames = pcm.size() / 2;
        for (uint64_t f = 0; f <= frames; f += 2205) {
            if (fed_ % 44100 == 0) {
                if (onSecond) onSecond(static_cast<int>(fed_ / 44100));
                engine_->Timer1Timer();
                QCoreApplication::processEvents();
            }
            const uint64_t n = std::min<uint64_t>(2205, frames - f);
            if (n == 0) break;
            engine_->RecordProc(reinterpret_cast<const uint8_t*>(pcm.data() + f * 2),
                                static_cast<int>(n * 4));
            fed_ += n;
            clock_.Set(Start + static_cast<double>(fed_) / 44100.0 / 86400.0);
            engine_->Timer2Timer();
            QCoreApplication::processEvents();
        }
    }
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        engine_->Shutdown();
        QCoreApplication::processEvents();
    }
    TRecEngine& Engine() { return *engine_; }
    std::vector<AlarmEvent> Events;

private:
    SettableClock clock_;
    ScriptedReporter reporter_;
    ProcessLog log_;
    std::unique_ptr<TRecEngine> engine_;
    uint64_t fed_ = 0;
    bool stopped_ = false;
};

struct Want {
    AlarmKind Kind;
    int Channel;
    bool Raised;
    int At; // second of the audio (+-1)
};

struct EngineCase {
    const char* Name;
    std::string Ini; // after [RECORD_A] PATH=... and [RECORD_B] PATH=...
    int Seconds;
    std::function<Play(int t, int side)> Audio;
    std::vector<Want> Wanted;
    std::function<void(RecSetup&, int)> OnSecond = {};
};

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1))
        ++n;
    return n;
}

int SecondOf(TDateTime t) {
    return static_cast<int>(std::lround((t - Start) * 86400.0));
}

} // namespace

TEST(AlarmEngine, DetectorsOnGeneratedAudio) {
    const std::string off = "AUTO_RECORD=0\n";
    const std::vector<EngineCase> cases = {
        {"29 s of silence: none",
         "[RECORD_A]\n" + off + "[RECORD_B]\n" + off,
         60,
         [](int t, int) { return t >= 10 && t < 39 ? Play::Quiet : Play::Tone; },
         {}},
        {"31 s of silence: raised at 30 s, cleared 5 s after the sound",
         "[RECORD_A]\n" + off + "[RECORD_B]\n" + off,
         60,
         [](int t, int) { return t >= 10 && t < 41 ? Play::Quiet : Play::Tone; },
         {{AlarmKind::Silence, 0, true, 40}, {AlarmKind::Silence, 0, false, 46}}},
        {"one dead side",
         "[RECORD_A]\n" + off + "[RECORD_B]\n" + off,
         70,
         [](int t, int side) { return side == 1 && t >= 10 && t < 50 ? Play::Quiet : Play::Tone; },
         {{AlarmKind::OneSideSilent, 0, true, 40}, {AlarmKind::OneSideSilent, 0, false, 55}}},
        {"clipping",
         "[RECORD_A]\n" + off + "[RECORD_B]\n" + off + "[ALARMS]\nCLIP_PER_MINUTE=30\n",
         135,
         [](int t, int) { return t >= 5 && t < 10 ? Play::Full : Play::Tone; },
         {{AlarmKind::Clipping, 0, true, 6}, {AlarmKind::Clipping, 0, false, 130}}},
        {"a planned recording that cannot start, then can",
         "[RECORD_B]\n" + off,
         30,
         [](int, int) { return Play::Tone; },
         {{AlarmKind::RecordingStopped, 1, true, 10}, {AlarmKind::RecordingStopped, 1, false, 21}},
         [](RecSetup& s, int t) {
             if (t == 20) {
                 ASSERT_TRUE(ForceDirectories(s.Root() + "later/", 0755));
             }
         }},
    };
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        RecSetup s;
        const bool missingFolder = c.OnSecond != nullptr;
        s.Settings("[RECORD_A]\nPATH=" + (missingFolder ? s.Root() + "later/" : s.RecDir(1)) +
                   "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n" + "[RECORD_B]\nPATH=" + s.RecDir(2) +
                   "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n" + c.Ini);
        s.Plan(1, {{2, 0, 0.999, 0, 24, 0}}); // Monday, all day
        const auto pcm = Signal(c.Seconds, c.Audio);
        AlarmRun run;
        run.Play(pcm, [&](int t) {
            if (c.OnSecond) c.OnSecond(s, t);
        });
        std::vector<AlarmEvent> got = run.Events;
        ASSERT_EQ(got.size(), c.Wanted.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Kind, c.Wanted[i].Kind) << i;
            EXPECT_EQ(got[i].Channel, c.Wanted[i].Channel) << i;
            EXPECT_EQ(got[i].Raised, c.Wanted[i].Raised) << i;
            EXPECT_NEAR(SecondOf(got[i].When), c.Wanted[i].At, 1) << i;
        }
        const bool open = !got.empty() && got.back().Raised;
        EXPECT_EQ(run.Engine().ActiveAlarms().size(), open ? 1u : 0u);
        run.Stop(); // clears what is still raised
        EXPECT_TRUE(run.Engine().ActiveAlarms().empty());

        // The journal has every raise and clear the sinks had, the log one line each.
        const AlarmJournalContents j = ReadAlarmJournal(AlarmJournalPath(ProcessPaths()));
        ASSERT_EQ(j.Events.size(), run.Events.size());
        for (size_t i = 0; i < j.Events.size(); ++i) {
            EXPECT_EQ(j.Events[i].Id, run.Events[i].Id);
            EXPECT_EQ(j.Events[i].Raised, run.Events[i].Raised);
        }
        EXPECT_TRUE(j.Active.empty());
        const std::string log = Exists(ErrorLogFile) ? ReadFile(ErrorLogFile) : std::string();
        size_t raises = 0;
        for (const AlarmEvent& e : run.Events)
            raises += e.Raised;
        EXPECT_EQ(Count(log, "Alarm raised ("), raises);
        EXPECT_EQ(Count(log, "Alarm cleared ("), run.Events.size() - raises);
    }
}

// A channel writing into a folder that fills within DISK_HOURS at its write
// rate: raised at the first check that knows the rate.
TEST(AlarmEngine, DiskLowAtTheChannelsWriteRate) {
    RecSetup s;
    struct statvfs st {};
    ASSERT_EQ(::statvfs(s.RecDir(1).c_str(), &st), 0);
    if (static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize) < 2e9)
        GTEST_SKIP() << "less than 2 GB free here";
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) +
               "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nAUTO_RECORD=0\n" +
               "[ALARMS]\nDISK_HOURS=100000\n");
    s.Plan(1, {{2, 0, 0.999, 0, 24, 0}});
    AlarmRun run;
    run.Play(Signal(25, [](int, int) { return Play::Tone; }));
    ASSERT_EQ(run.Events.size(), 1u) << AlarmEventJson(run.Events.back());
    EXPECT_EQ(run.Events[0].Kind, AlarmKind::DiskLow);
    EXPECT_EQ(run.Events[0].Channel, 1);
    EXPECT_NEAR(SecondOf(run.Events[0].When), 10, 1);
    EXPECT_NE(run.Events[0].Text.find("hours at the current write rate"), std::string::npos);
    run.Stop(); // the engine's end clears what is raised
    ASSERT_EQ(run.Events.size(), 2u);
    EXPECT_FALSE(run.Events[1].Raised);
    EXPECT_TRUE(run.Engine().ActiveAlarms().empty());
}

// A disk that refuses the channel's writes for two seconds (the file's
// descriptor pointed at /dev/full): write-failed raised, and cleared once the
// refused bytes are written.
TEST(AlarmEngine, WriteFailureAndRecovery) {
    RecSetup s;
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) +
               "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nAUTO_RECORD=0\n");
    s.Plan(1, {{2, 0, 0.999, 0, 24, 0}});
    AlarmRun run;
    int saved = -1;
    run.Play(Signal(12, [](int, int) { return Play::Tone; }), [&](int t) {
        RecordingSegment* seg = run.Engine().Fr(1).CurrentSegment();
        if (!seg) return;
        if (t == 3) {
            saved = ::dup(seg->Fd()); // shares the file position
            const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
            ASSERT_GE(full, 0);
            ASSERT_GE(::dup2(full, seg->Fd()), 0);
            ::close(full);
        } else if (t == 5) {
            ASSERT_GE(::dup2(saved, seg->Fd()), 0);
            ::close(saved);
        }
    });
    ASSERT_EQ(run.Events.size(), 2u);
    EXPECT_EQ(run.Events[0].Kind, AlarmKind::WriteFailed);
    EXPECT_EQ(run.Events[0].Channel, 1);
    EXPECT_TRUE(run.Events[0].Raised);
    EXPECT_NEAR(SecondOf(run.Events[0].When), 4, 1);
    EXPECT_NE(run.Events[0].Text.find(ErrnoMessage(ENOSPC)), std::string::npos);
    EXPECT_FALSE(run.Events[1].Raised);
    EXPECT_EQ(run.Events[1].Id, run.Events[0].Id);
    EXPECT_NEAR(SecondOf(run.Events[1].When), 6, 1);
}

// A station that copies off-site: a finished recording the archiver has not
// confirmed for longer than ARCHIVE_BEHIND_HOURS raises archive-behind at the
// first check; once the archive journal names it, the next check (a minute
// later) clears it.
TEST(AlarmEngine, ArchiveBehindUntilTheArchiverConfirmsTheCopy) {
    RecSetup s;
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) + "\nAUTO_RECORD=0\n[RECORD_B]\nAUTO_RECORD=0\n[ALARMS]\n" +
               "ARCHIVE_BEHIND_HOURS=2\nSILENCE_SECONDS=0\n[ARCHIVE]\nREMOTE=offsite:station/\n");
    const std::string file = s.RecDir(1) + "A_20261214_060000.wav";
    WriteFile(file, std::string(1000, 'x'));
    // Recorded 06:00-07:00; at 10:00 it has waited three hours.
    FinishedRecording done{file, 1, At(2026, 12, 14, 6, 0, 0), "", int64_t{3600} * 44100, 1000};
    ASSERT_TRUE(AppendFinished(s.SetDir(), done));
    AlarmRun run;
    run.Play(Signal(70, [](int, int) { return Play::Tone; }), [&](int t) {
        if (t == 5) {
            ASSERT_TRUE(AppendArchived(s.SetDir(), {file, "offsite:station/x", 1000, "md5", "now"}, nullptr));
        }
    });
    std::string all;
    for (const AlarmEvent& e : run.Events)
        all += AlarmEventJson(e) + "\n";
    ASSERT_EQ(run.Events.size(), 2u) << all;
    EXPECT_EQ(run.Events[0].Kind, AlarmKind::ArchiveBehind);
    EXPECT_TRUE(run.Events[0].Raised);
    EXPECT_EQ(run.Events[0].Channel, 0);
    EXPECT_NEAR(SecondOf(run.Events[0].When), 0, 1.5);
    EXPECT_NE(run.Events[0].Text.find("1 finished recording(s) wait, the oldest ended 3.0 h ago"),
              std::string::npos)
        << run.Events[0].Text;
    EXPECT_FALSE(run.Events[1].Raised);
    EXPECT_EQ(run.Events[1].Id, run.Events[0].Id);
    EXPECT_NEAR(SecondOf(run.Events[1].When), 60, 1.5);
}

// MirelRec replays a file with a silence at a known time at full speed: the
// journal has the raise and the clear at the file's times.
TEST(AlarmEngine, FastReplayJournalsTheSilenceAtTheFilesTimes) {
    RecSetup s;
    s.Settings("[RECORD_A]\nAUTO_RECORD=0\n[RECORD_B]\nAUTO_RECORD=0\n");
    // Silence over [20 s, 55 s) of the file: raised at 50 s, cleared at 60 s.
    WriteWav(s.Root() + "in.wav",
             Signal(70, [](int t, int) { return t >= 20 && t < 55 ? Play::Quiet : Play::Tone; }));
    const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + s.Root(),
                                          "PULSE_SERVER=unix:/nonexistent",
                                          "ALSA_CONFIG_PATH=/nonexistent",
                                          "LANG=C",
                                          "HOME=" + s.Root(),
                                          "PATH=/usr/bin:/bin"};
    const pid_t pid =
        SpawnRecorder({"--headless", "--settings-dir", s.SetDir(), "--input-file", s.Root() + "in.wav",
                       "--input-once", "--fast", "--clock", "2026-12-14 10:00:00"},
                      env, s.Root() + "out.txt", s.Root() + "err.txt");
    ASSERT_GT(pid, 0);
    int status = -1;
    for (int i = 0; i < 12000; ++i) { // 120 s at most
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        status = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "MirelRec did not end";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(s.Root() + "err.txt");
    const AlarmJournalContents j = ReadAlarmJournal(s.SetDir() + "MirelRecAlarms.jsonl");
    ASSERT_EQ(j.Events.size(), 2u) << ReadFile(s.Root() + "err.txt");
    EXPECT_EQ(j.Events[0].Kind, AlarmKind::Silence);
    EXPECT_TRUE(j.Events[0].Raised);
    EXPECT_NEAR(SecondOf(j.Events[0].When), 50, 1);
    EXPECT_FALSE(j.Events[1].Raised);
    EXPECT_EQ(j.Events[1].Id, j.Events[0].Id);
    EXPECT_NEAR(SecondOf(j.Events[1].When), 60, 1);
    EXPECT_TRUE(j.Active.empty());
    // The raise and the clear are said on stderr, once each.
    const std::string err = ReadFile(s.Root() + "err.txt");
    EXPECT_EQ(Count(err, "Alarm raised (silence"), 1u);
    EXPECT_EQ(Count(err, "Alarm cleared (silence"), 1u);
}
