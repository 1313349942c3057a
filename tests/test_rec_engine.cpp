// The recorder engine driven directly: fake clock, fed blocks, the real
// encoder plug-ins. What matters: every sample lands in exactly one file, in
// order; files are named and split as planned; headers are right after
// every stop; nothing existing is ever emptied.
#include "PulseDaemon.h"
#include "RecHarness.h"
#include "Signal.h"

#include "engine/Segment.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/Cleanup.h"
#include "settings/FinishedJournal.h"
#include "settings/TextUtil.h"

#include <gtest/gtest.h>

#include <QTimer>

#include "audio/AudioInput.h"

#include <fcntl.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {

// 2026-12-14 is a Monday (day 2).
constexpr int Y = 2026, M = 12, D = 14;

std::string AllWavData(const RecSetup& s, int ch) {
    std::string all;
    for (const std::string& f : s.Files(ch)) all += WavData(s.RecDir(ch) + f);
    return all;
}

std::string Ini(const std::string& a, const std::string& b = "AUTO_RECORD=0\n") {
    return "[RECORD_A]\n" + a + "\n[RECORD_B]\n" + b + "\n";
}

std::string Base(const RecSetup& s, int ch, int fmt) {
    return "PATH=" + s.RecDir(ch) + "\nOUT_PROP_ID=" + std::to_string(fmt) + "\nDELETE_PERIOD=0\n";
}

size_t LogLinesWith(const std::string& needle) {
    const std::string log = Exists(ErrorLogFile) ? ReadFile(ErrorLogFile) : std::string();
    size_t n = 0;
    for (size_t p = log.find(needle); p != std::string::npos; p = log.find(needle, p + 1)) ++n;
    return n;
}

} // namespace

// The default plan around its joints: hourly splits, the 12:00 stop+start and
// the 23:59:59 stop before 00:00. Splits land inside blocks (the capture runs
// ahead of delivery); the files' data put together is exactly what was fed.
TEST(RecEngine, DefaultPlanIsGaplessAtEveryJoint) {
    struct Case {
        TDateTime start;
        double seconds;
        int secondsToJoint;
        std::vector<std::string> names;
    } cases[] = {
        {At(Y, M, D, 10, 59, 57), 6, 3, {"A_20261214_105957.wav", "A_20261214_110000.wav"}},
        {At(Y, M, D, 11, 59, 56), 7, 4, {"A_20261214_115956.wav", "A_20261214_120000.wav"}},
        {At(Y, M, D, 23, 59, 55), 8, 5, {"A_20261214_235955.wav", "A_20261215_000000.wav"}},
    };
    const auto pcm = ProgrammeSignal(8.5);
    for (const Case& c : cases) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, 666)));
        {
            EngineRun run(c.start);
            // Every start and split lands 12345 frames into audio not yet delivered.
            run.ahead = 12345;
            run.Start();
            run.Run(pcm, c.seconds);
            run.Feed(pcm, 20000); // shut down in the middle of a block
            run.Shutdown();
            EXPECT_EQ(s.Files(1), c.names);
            const std::string all = AllWavData(s, 1);
            ASSERT_EQ(all.size(), (run.Fed() - run.ahead) * 4);
            EXPECT_TRUE(all == PcmBytes(pcm, run.ahead, run.Fed() - run.ahead)) << "data differs";
            // The first file ends exactly at the joint.
            EXPECT_EQ(WavData(s.RecDir(1) + c.names[0]).size(), static_cast<uint64_t>(c.secondsToJoint) * 44100 * 4);
        }
        // Every header is right: ffprobe reads the lengths from them.
        for (const std::string& f : s.Files(1)) {
            const std::string out = RunCommand("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" +
                                               s.RecDir(1) + f + "'");
            EXPECT_EQ(std::stoull(out) * 4, WavData(s.RecDir(1) + f).size()) << f;
        }
        // Each closed file is listed once, in order, in the finished-recordings
        // journal with its length and size (what the archiver copies).
        std::vector<FinishedRecording> listed;
        for (const FinishedRecording& r : ReadFinished(s.SetDir() + "MirelRecFinished.jsonl"))
            if (r.Channel == 1) listed.push_back(r);
        ASSERT_EQ(listed.size(), c.names.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].File, s.RecDir(1) + c.names[i]);
            EXPECT_EQ(static_cast<uint64_t>(listed[i].LengthSamples) * 4, WavData(listed[i].File).size());
            struct stat st {};
            ASSERT_EQ(::stat(listed[i].File.c_str(), &st), 0);
            EXPECT_EQ(listed[i].SizeBytes, st.st_size);
        }
    }
}

// Each format's split files decode cleanly, the last one closed in the middle
// of a block with its codec tail.
TEST(RecEngine, EveryFormatSplitsAndClosesCleanly) {
    struct Fmt {
        int id;
        const char* ext;
    } formats[] = {{380, "mp3"}, {165, "ogg"}, {420, "flac"}, {666, "wav"}, {45, "aac"}};
    const auto pcm = ProgrammeSignal(6);
    for (const Fmt& f : formats) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, f.id)));
        {
            EngineRun run(At(Y, M, D, 10, 59, 58));
            run.Start();
            run.Run(pcm, 5);
            run.Feed(pcm, 11111);
            run.Shutdown();
        }
        const auto files = s.Files(1);
        ASSERT_EQ(files.size(), 2u) << f.ext;
        const double expected[] = {2.0, 3.0 + 11111.0 / 44100};
        for (size_t i = 0; i < files.size(); ++i) {
            const std::string path = s.RecDir(1) + files[i];
            EXPECT_EQ(path.substr(path.size() - std::strlen(f.ext)), f.ext);
            EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "") << path;
            const double dur = std::stod(RunCommand("ffmpeg -v quiet -i '" + path +
                                                    "' -f s16le -ac 2 -ar 44100 - | wc -c")) / 4 / 44100;
            // Lossy codecs may add a frame or two of priming (ADTS has no gapless info).
            EXPECT_NEAR(dur, expected[i], f.id == 666 || f.id == 420 ? 1e-6 : 0.1) << path;
        }
    }
}

// Two channels starting in the same second into one folder with one prefix,
// and a clock set back over existing recordings: nothing is emptied, the
// stamp moves on by a second.
TEST(RecEngine, NeverEmptiesAnExistingFile) {
    RecSetup s;
    const std::string shared = "PATH=" + s.RecDir(1) + "\nPREFIX=X_\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n";
    s.Settings(Ini(shared, shared));
    const auto pcm = ProgrammeSignal(4);
    for (int pass = 0; pass < 2; ++pass) {
        EngineRun run(At(Y, M, D, 11, 59, 58));
        run.Start();
        run.Run(pcm, 3);
        run.Shutdown();
    }
    // Pass 1: A and B at 11:59:58 -> 115958 and 115959; at 12:00 -> 120000, 120001.
    // Pass 2 (the clock set back): every name is taken, each moves on.
    const auto files = s.Files(1);
    ASSERT_EQ(files.size(), 8u);
    EXPECT_EQ(files.front(), "X_20261214_115958.wav");
    for (const std::string& f : files) {
        const std::string data = WavData(s.RecDir(1) + f);
        EXPECT_FALSE(data.empty()) << f;
        EXPECT_EQ(data.size() % (44100 * 4), 0u) << f << " holds whole seconds";
    }
    // Each pass recorded 3 s on two channels: nothing was lost to an overwrite.
    size_t total = 0;
    for (const std::string& f : files) total += WavData(s.RecDir(1) + f).size();
    EXPECT_EQ(total, 2u * 2u * 3u * 44100u * 4u);
}

// When an event is due, the late-tick window and the first pass.
TEST(RecEngine, PlanTimingTable) {
    const auto pcm = ProgrammeSignal(30);
    const double h8 = 8.0 / 24;
    struct Case {
        const char* what;
        double tickAt; // seconds after 07:59:50 of the first tick after a gap
        bool recordsAfter;
        const char* name;
    } cases[] = {
        {"on time", 10, true, "A_20261214_080000.wav"},
        {"three seconds late", 13, true, "A_20261214_080003.wav"},
        {"nine seconds late", 19, true, "A_20261214_080009.wav"},
        {"ten seconds late: missed", 20, false, nullptr},
    };
    for (const Case& c : cases) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, 666)));
        s.Plan(1, {{2, h8, h8 + 1.0 / 24, 0, 24, 0}});
        EngineRun run(At(Y, M, D, 7, 59, 50));
        run.Start();
        run.Run(pcm, 1);
        EXPECT_FALSE(run.Fr(1).IsRecording()) << c.what;
        // The machine was busy: the next tick comes at tickAt (a small gap,
        // no clock jump).
        run.Clock().Set(At(Y, M, D, 7, 59, 50 + c.tickAt));
        run.Tick1();
        EXPECT_EQ(run.Fr(1).IsRecording(), c.recordsAfter) << c.what;
        if (c.name) {
            EXPECT_EQ(run.Fr(1).OutputFN, s.RecDir(1) + c.name) << c.what;
        }
        if (!c.recordsAfter) {
            // Not executed, but the plan moves on to the next event (the
            // 09:00 stop) instead of waiting a week, and says so.
            EXPECT_EQ(SP_Options[1].Events[run.Fr(1).Plan.CurEventInx].EvType, 0) << c.what;
            EXPECT_EQ(LogLinesWith("a plan event was missed"), 1u) << c.what;
        }
        run.Shutdown();
    }
}

TEST(RecEngine, FirstPassResumesThePeriodAfterTheCountdown) {
    const auto pcm = ProgrammeSignal(3);
    for (int answer : {1, 0}) {
        RecSetup s;
        s.Settings("[GENERAL]\nSHOW_COUNTER_ON_START=1\n" + Ini(Base(s, 1, 666)));
        s.Plan(1, {{2, 6.0 / 24, 12.0 / 24, 0, 24, 380}});
        EngineRun run(At(Y, M, D, 9, 30, 0));
        run.Reporter().countdownAnswer = answer;
        run.Start();
        run.Run(pcm, 2);
        ASSERT_EQ(run.Reporter().countdowns.size(), 1u);
        EXPECT_EQ(run.Reporter().countdowns[0], GetTextFmt(14004, {1LL}) + " !");
        run.Shutdown();
        if (answer == 1) {
            // The 06:00 event's format, stamped with the first tick's time.
            EXPECT_EQ(s.Files(1), std::vector<std::string>{"A_20261214_093000.mp3"});
        } else {
            EXPECT_TRUE(s.Files(1).empty());
        }
    }
}

// The name is stamped with the last tick's time, not the moment of the start.
TEST(RecEngine, ManualStartTakesTheLastTicksStamp) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666) + "AUTO_RECORD=0\n"));
    const auto pcm = ProgrammeSignal(2);
    EngineRun run(At(Y, M, D, 6, 5, 9.1));
    run.Start();
    run.Tick1();
    run.Clock().Set(At(Y, M, D, 6, 5, 9.8));
    run.Fr(1).SB_StartClick();
    EXPECT_EQ(run.Fr(1).OutputFN, s.RecDir(1) + "A_20261214_060509.wav");
    EXPECT_TRUE(run.Engine().Encoding(1));
    run.Feed(pcm, 44100);
    run.Fr(1).SB_StopClick();
    EXPECT_FALSE(run.Engine().Encoding(1));
    EXPECT_TRUE(run.Fr(1).SB_Start_Enabled);
    run.Shutdown();
    EXPECT_EQ(WavData(s.RecDir(1) + "A_20261214_060509.wav").size(), 44100u * 4);
}

TEST(RecEngine, FlacQualityFromTheBitRateField) {
    EXPECT_EQ(rec::QualityOf(efFLAC, 700), 100);
    EXPECT_EQ(rec::QualityOf(efFLAC, 800), 50);
    EXPECT_EQ(rec::QualityOf(efFLAC, 900), 0);
    EXPECT_EQ(rec::QualityOf(efFLAC, 123), 50);
    EXPECT_EQ(rec::QualityOf(efMP3, 800), 0);
}

// A period in MP3 followed by one in OGG: the switch changes the plug-in.
TEST(RecEngine, FormatChangesBetweenPeriods) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666)));
    s.Plan(1, {{2, 10.0 / 24, 11.0 / 24, 0, 24, 380}, {2, 11.0 / 24, 12.0 / 24, 0, 24, 165}});
    const auto pcm = ProgrammeSignal(5);
    EngineRun run(At(Y, M, D, 10, 59, 58));
    run.Start();
    run.Run(pcm, 4);
    run.Shutdown();
    EXPECT_EQ(s.Files(1), (std::vector<std::string>{"A_20261214_105958.mp3", "A_20261214_110000.ogg"}));
    for (const std::string& f : s.Files(1))
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + s.RecDir(1) + f + "' -f null - 2>&1"), "") << f;
}

// The sound rule: 4096 is neither sound nor silence, one loud side starts,
// more than 5 s of silence on both sides stops; the operator's stop of a
// recording the sound started is refused with a box, the plan's silently.
TEST(RecEngine, SoundSensitiveRule) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666) + "SOUND_SENSITIVE_RECORD=1\n"));
    s.Plan(1, {});
    auto level = [](int l, int r, double seconds) {
        std::vector<int16_t> p(static_cast<size_t>(seconds * 44100) * 2);
        for (size_t i = 0; i < p.size(); i += 2) {
            p[i] = static_cast<int16_t>(l);
            p[i + 1] = static_cast<int16_t>(r);
        }
        return p;
    };
    EngineRun run(At(Y, M, D, 12, 0, 0));
    run.Start();
    run.Run(level(4096, 4096, 3), 3);
    EXPECT_FALSE(run.Fr(1).IsRecording()) << "4096 is not sound";
    EngineRun* r = &run;
    auto more = [&](const std::vector<int16_t>& p, double seconds) {
        // Feed from the start of p: the harness reads source frames by position.
        std::vector<int16_t> src(r->Fed() * 2, 0);
        src.insert(src.end(), p.begin(), p.end());
        r->Run(src, seconds);
    };
    more(level(0, 5000, 2), 2);
    EXPECT_TRUE(run.Fr(1).IsRecording()) << "one loud side starts";
    EXPECT_EQ(run.Fr(1).SB_Start_Tag, 0);

    run.Fr(1).SB_StopClick(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(run.Fr(1).IsRecording());
    ASSERT_EQ(run.Reporter().boxes.size(), 1u);
    EXPECT_NE(run.Reporter().boxes[0].find("\r\n"), std::string::npos);
    run.Fr(1).SB_StopClick(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(run.Reporter().boxes.size(), 1u) << "automatic refusals open no box";

    more(level(4000, 4000, 5), 5);
    EXPECT_TRUE(run.Fr(1).IsRecording()) << "5 s of silence is not yet more than 5 s";
    more(level(0, 0, 2), 2);
    EXPECT_FALSE(run.Fr(1).IsRecording());
    run.Shutdown();
    ASSERT_EQ(s.Files(1).size(), 1u);
}

// A disk that refuses writes: reported once per file, the other channel
// records on; once the backlog is full the failing channel's file ends and
// the channel goes on in a new file (here the folder has room: at once).
TEST(RecEngine, WriteFailureIsReportedOnceAndIsolated) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666), Base(s, 2, 666)));
    const auto pcm = ProgrammeSignal(6);
    EngineRun run(At(Y, M, D, 10, 0, 0.5));
    run.Start();
    run.Run(pcm, 1);
    ASSERT_TRUE(run.Fr(1).IsRecording());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ASSERT_GE(::dup2(full, run.Fr(1).CurrentSegment()->Fd()), 0);
    ::close(full);
    run.Run(pcm, 4);
    EXPECT_EQ(LogLinesWith("cannot write the recording"), 1u);
    // The system's text in the user's language (LC_MESSAGES), as the log has it.
    EXPECT_NE(ReadFile(ErrorLogFile).find(ErrnoMessage(ENOSPC)), std::string::npos);
    EXPECT_TRUE(run.Fr(1).IsRecording());
    EXPECT_EQ(LogLinesWith("the disk takes no more of the recording"), 1u);
    run.Shutdown();
    EXPECT_EQ(s.Files(1).size(), 2u);
    EXPECT_EQ(LogLinesWith("is incomplete"), 1u);
    EXPECT_EQ(WavData(s.RecDir(2) + s.Files(2).at(0)).size(), run.Fed() * 4);
}

// A disk that refuses writes for a moment: what it refused waits and is
// written, in order, as soon as it takes bytes again; nothing is lost.
TEST(RecEngine, ShortWriteRefusalLosesNothing) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666), Base(s, 2, 666)));
    const auto pcm = ProgrammeSignal(6);
    EngineRun run(At(Y, M, D, 10, 0, 0.5));
    run.Start();
    run.Run(pcm, 1);
    ASSERT_TRUE(run.Fr(1).IsRecording());
    const int fd = run.Fr(1).CurrentSegment()->Fd();
    const int saved = ::dup(fd); // shares the file position
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ASSERT_GE(::dup2(full, fd), 0);
    run.Run(pcm, 1);
    ASSERT_GE(::dup2(saved, fd), 0);
    ::close(full);
    ::close(saved);
    run.Run(pcm, 2);
    EXPECT_EQ(LogLinesWith("cannot write the recording"), 1u);
    EXPECT_EQ(LogLinesWith("works again"), 1u);
    EXPECT_EQ(run.Fr(1).CurrentSegment()->LostBytes(), 0u);
    run.Shutdown();
    const std::string data = WavData(s.RecDir(1) + s.Files(1).at(0));
    EXPECT_EQ(data.size(), run.Fed() * 4);
    EXPECT_TRUE(data == WavData(s.RecDir(2) + s.Files(2).at(0))) << "the same audio as the channel that never failed";
}

// The one-day cleanup runs when a file opens in the channel's delete hour,
// once a day; a recording in progress is never deleted.
TEST(RecEngine, DailyCleanupTriggerSparesFilesInUse) {
    RecSetup s;
    // Period 1 day: the cut-off is yesterday; yesterday's recordings go.
    s.Settings(Ini("PATH=" + s.RecDir(1) + "\nOUT_PROP_ID=666\nDELETE_PERIOD=1\nDELETE_HOUR=3\n"));
    WriteFile(s.RecDir(1) + "A_20261213_020000.wav", "old");
    WriteFile(s.RecDir(1) + "notes.txt", "keep");
    const std::string inUse = s.RecDir(1) + "A_20261213_230000.wav";
    WriteFile(inUse, "being written");
    MarkFileInUse(inUse);
    const auto pcm = ProgrammeSignal(3);
    {
        EngineRun run(At(Y, M, D, 2, 59, 58));
        run.Start();
        // The start-up run already cleaned; allow the one-day run again.
        WaitForCleanups(std::chrono::seconds(5));
        WriteFile(s.RecDir(1) + "A_20261213_020000.wav", "old");
        run.Fr(1).LastDeleteDT->store(0);
        run.Run(pcm, 3); // 03:00 opens a new file inside the delete hour
        WaitForCleanups(std::chrono::seconds(5));
        EXPECT_EQ(run.Fr(1).LastDeletedDate, static_cast<int>(EncodeDate(Y, M, D)));
        run.Shutdown();
    }
    ReleaseFileInUse(inUse);
    EXPECT_FALSE(Exists(s.RecDir(1) + "A_20261213_020000.wav"));
    EXPECT_TRUE(Exists(inUse));
    EXPECT_TRUE(Exists(s.RecDir(1) + "notes.txt"));
}

namespace {

struct FakeSender : rec::IStreamSender {
    rec::TStreamEncoderParams params;
    rec::StreamStatusFn status;
    std::atomic<int> puts{0}, connects{0}, listenerAsks{0};
    std::atomic<bool> closed{false}, putAfterClose{false};
    std::vector<std::string> titles;
    rec::StreamStatusInfo info;
    int Connect(std::function<void()>) override {
        ++connects;
        return 0;
    }
    int Put(const uint8_t*, int, int* counter) override {
        if (closed) putAfterClose = true;
        ++puts;
        if (counter) ++*counter;
        return 0;
    }
    rec::StreamStatusInfo Status() override { return info; }
    int SetTitle(int, const std::string& t) override {
        titles.push_back(t);
        return 0;
    }
    int SetNetworkTitle(const std::string&) override { return 0; }
    int ListenerCount() override {
        ++listenerAsks;
        return 7;
    }
    int Close() override {
        closed = true;
        return 0;
    }
};

// What the engine gets: it deletes its sender when the stream stops, while
// the test keeps the fake behind it to look at afterwards.
struct SenderRef : rec::IStreamSender {
    explicit SenderRef(FakeSender& fake) : f(fake) {}
    FakeSender& f;
    int Connect(std::function<void()> ready) override { return f.Connect(std::move(ready)); }
    int Put(const uint8_t* pcm, int bytes, int* counter) override { return f.Put(pcm, bytes, counter); }
    rec::StreamStatusInfo Status() override { return f.Status(); }
    int SetTitle(int ms, const std::string& t) override { return f.SetTitle(ms, t); }
    int SetNetworkTitle(const std::string& t) override { return f.SetNetworkTitle(t); }
    int ListenerCount() override { return f.ListenerCount(); }
    int Close() override { return f.Close(); }
};

} // namespace

// The network channel over a fake sender: opened with the channel's
// settings on the first tick, fed every block, on air and off again by the
// sender's status, restarted after 30 s without audio, closed on stop.
TEST(RecEngine, NetworkChannelDrivesItsSender) {
    RecSetup s;
    s.Settings(Ini("AUTO_RECORD=0\n") + "[RECORD_NET]\nAUTO_RECORD=1\nCAPTION=http://127.0.0.1:8000/\nMOUNT_POINT=live\n"
               "SERVER_TYPE=4\nOUT_PROP_ID=380\nSHOW_LISTENER_COUNT=0\nPREFIX=" + ScramblePassword("s3cret") + "\n");
    std::vector<std::unique_ptr<FakeSender>> fakes; // outlive the engine's senders
    std::vector<FakeSender*> made;
    auto factory = [&made, &fakes](const rec::TStreamEncoderParams& p, rec::StreamStatusFn st) {
        auto f = std::make_unique<FakeSender>();
        f->params = p;
        f->status = std::move(st);
        made.push_back(f.get());
        fakes.push_back(std::move(f));
        return std::unique_ptr<rec::IStreamSender>(std::make_unique<SenderRef>(*made.back()));
    };
    const auto pcm = ProgrammeSignal(40);
    EngineRun run(At(Y, M, D, 12, 0, 0), factory);
    run.Start();
    run.Run(pcm, 2);
    ASSERT_EQ(made.size(), 1u);
    FakeSender& f = *made[0];
    EXPECT_EQ(f.params.SrvAddress, "http://127.0.0.1:8000");
    EXPECT_EQ(f.params.Password, "s3cret");
    EXPECT_EQ(f.params.MountPoint, "live");
    EXPECT_EQ(f.params.EncFmt, efMP3);
    EXPECT_EQ(f.params.Bitrate, 128);
    EXPECT_EQ(f.params.HostAppName, "MirelRec 3.97.4");
    EXPECT_EQ(f.connects.load(), 1);
    EXPECT_GT(f.puts.load(), 0);
    EXPECT_FALSE(run.Engine().Encoding(3)) << "connecting is not on air";

    std::thread([&f] { f.status(0, 1); }).join(); // from the sender's thread
    QCoreApplication::processEvents();
    EXPECT_TRUE(run.Engine().Encoding(3));
    EXPECT_EQ(run.Fr(3).TabImage, 1);
    EXPECT_EQ(f.titles, std::vector<std::string>{" "}) << "no title known yet: a blank";
    EXPECT_EQ(run.Reporter().lines.back(), GetText(18530));

    std::thread([&f] { f.status(-30, 1); }).join();
    QCoreApplication::processEvents();
    EXPECT_FALSE(run.Engine().Encoding(3));
    EXPECT_EQ(run.Fr(3).TabImage, 0);
    EXPECT_EQ(run.Reporter().lines.back(), GetText(18538));

    // No audio handed over for more than 30 s: stop, and a second later a start.
    f.info.UnsentPeriodMs = 31000;
    f.info.SrvBusyTC = 5;
    run.Run(pcm, 24);
    EXPECT_EQ(LogLinesWith("ReconnectNeededForStreamEncoder is handled (UnSentPeriod: 31000  SrvBusyTC: 5  IsClosing: 0)"), 1u);
    EXPECT_TRUE(f.closed.load());
    for (int i = 0; i < 150 && made.size() < 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(made.size(), 2u);
    run.Feed(pcm, 44100);
    run.Fr(3).SB_StopClick();
    EXPECT_TRUE(made[1]->closed.load());
    run.Feed(pcm, 44100);
    EXPECT_FALSE(f.putAfterClose.load());
    EXPECT_FALSE(made[1]->putAfterClose.load());
    run.Shutdown();
}

// The listener count is asked for every 30 s only of a server that gives
// one (SHOUTcast), never of Icecast; the asking itself puts no line in the
// window or the journal.
TEST(RecEngine, ListenerCountAskedOnlyWhereThereIsOne) {
    for (int type : {4, 1}) {
        SCOPED_TRACE(type);
        RecSetup s;
        s.Settings(Ini("AUTO_RECORD=0\n") + "[RECORD_NET]\nAUTO_RECORD=1\nCAPTION=http://127.0.0.1:8000/\nMOUNT_POINT=live\n"
                   "SERVER_TYPE=" + std::to_string(type) + "\nOUT_PROP_ID=380\nSHOW_LISTENER_COUNT=1\n");
        std::vector<std::unique_ptr<FakeSender>> fakes;
        auto factory = [&fakes](const rec::TStreamEncoderParams& p, rec::StreamStatusFn st) {
            auto f = std::make_unique<FakeSender>();
            f->params = p;
            f->status = std::move(st);
            fakes.push_back(std::move(f));
            return std::unique_ptr<rec::IStreamSender>(std::make_unique<SenderRef>(*fakes.back()));
        };
        const auto pcm = ProgrammeSignal(40);
        EngineRun run(At(Y, M, D, 12, 0, 0), factory);
        run.Start();
        run.Run(pcm, 2);
        ASSERT_EQ(fakes.size(), 1u);
        std::thread([&fakes] { fakes[0]->status(0, 1); }).join();
        QCoreApplication::processEvents();
        run.Run(pcm, 62);
        QCoreApplication::processEvents();
        if (type == 4) {
            EXPECT_EQ(fakes[0]->listenerAsks.load(), 0);
        } else {
            EXPECT_GE(fakes[0]->listenerAsks.load(), 2);
        }
        for (const std::string& l : run.Reporter().lines)
            EXPECT_EQ(l.find(GetText(14010)), std::string::npos) << "no line for the asking: " << l;
        run.Shutdown();
    }
}

// The sound server goes away under a running recording: the error line says
// so, the engine tries the input again every 10 s, and when the server is
// back the recording goes on in a new file. Both files are whole.
TEST(RecEngine, LostInputComesBackInANewFile) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.Start());
    auto input = audio::AudioInput::Open(audio::AudioInput::Choice::Pulse);
    int dev = -1;
    for (size_t i = 0; i < input->Devices().size(); ++i)
        if (input->Devices()[i].id == "test.monitor") dev = static_cast<int>(i);
    ASSERT_GE(dev, 0);
    ASSERT_TRUE(input->SelectDevice(dev, nullptr));

    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666)));
    rec::SettableClock clock(At(Y, M, D, 10, 0, 0.5), true);
    ScriptedReporter reporter;
    ProcessLog log;
    rec::EngineOptions o;
    UseProcessValues(o, log);
    o.Clock = &clock;
    o.Reporter = &reporter;
    o.Input = input.get();
    rec::TRecEngine engine(std::move(o));
    auto pumpUntil = [](const std::function<bool()>& done, int seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    };
    ASSERT_TRUE(engine.Start());
    ASSERT_TRUE(pumpUntil([&] { return engine.Fr(1).IsRecording(); }, 5));
    pumpUntil([] { return false; }, 1);
    pa.Kill();
    auto lostShown = [&] {
        for (const auto& l : reporter.lines)
            if (l.find("Audio input stopped") != std::string::npos) return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil(lostShown, 10));
    ASSERT_TRUE(pa.Start());
    ASSERT_TRUE(pumpUntil([&] { return s.Files(1).size() == 2; }, 20))
        << "a new file after the input is back\n" << ReadFile(ErrorLogFile);
    EXPECT_TRUE(pumpUntil([&] { return engine.Fr(1).CurrentSegment()->EncodedFrames() > 0; }, 10));
    engine.Shutdown();
    const auto files = s.Files(1);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_LT(files[0], files[1]);
    for (const auto& f : files) {
        EXPECT_GT(WavData(s.RecDir(1) + f).size(), 0u) << f;
        EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + s.RecDir(1) + f + "' -f null - 2>&1"), "") << f;
    }
    EXPECT_EQ(LogLinesWith("The audio input records again"), 1u);
}

// A split whose new file cannot be made (the folder is gone) keeps the old
// file recording and says why; nothing is lost.
TEST(RecEngine, FailedSplitKeepsTheRunningFile) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666)));
    const auto pcm = ProgrammeSignal(5);
    EngineRun run(At(Y, M, D, 10, 59, 58));
    run.Start();
    run.Run(pcm, 1);
    const std::string moved = s.Root() + "moved/";
    ASSERT_EQ(::rename(s.RecDir(1).c_str(), moved.c_str()), 0);
    run.Run(pcm, 3); // 11:00 asks for a new file
    EXPECT_TRUE(run.Fr(1).IsRecording());
    EXPECT_EQ(LogLinesWith(GetTextFmt(18196, {s.RecDir(1) + "A_20261214_110000.wav"})), 1u);
    ASSERT_FALSE(run.Reporter().lines.empty());
    EXPECT_NE(run.Reporter().lines.back().find(ErrnoMessage(ENOENT)), std::string::npos)
        << run.Reporter().lines.back();
    run.Shutdown();
    EXPECT_TRUE(WavData(moved + "A_20261214_105958.wav") == PcmBytes(pcm, 0, run.Fed()));
}

namespace {

// The virtual input playing a WAV file of pcm once, as fast as it is taken
// (what --input-file --input-once --fast runs on) or in real time.
std::unique_ptr<audio::AudioInput> FileInputOnce(const std::string& path, const std::vector<int16_t>& pcm,
                                                 bool unpaced = true) {
    WriteWav(path, pcm);
    audio::VirtualOptions vo;
    vo.once = true;
    vo.unpaced = unpaced;
    auto input = audio::AudioInput::Open(audio::AudioInput::Choice::Virtual, path, vo);
    for (size_t i = 0; i < input->Devices().size(); ++i)
        if (input->Devices()[i].id == "file" && input->SelectDevice(static_cast<int>(i), nullptr)) return input;
    return nullptr;
}

} // namespace

// The whole threaded path at full speed: a file played once through the
// virtual input (its own capture thread), the delivery thread stopping at
// every second of audio for the tick on the main thread, splits handed over
// by the plan, the closer finishing the files, the network channel's sender
// fed by the delivery thread while the main thread stops it. Exactly the
// planned slices land in the files, and the end of the input ends the run.
TEST(RecEngine, FastRunFromAFileSplitsExactlyAndEnds) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666), Base(s, 2, 666)) +
               "[RECORD_NET]\nAUTO_RECORD=1\nCAPTION=http://127.0.0.1:8000/\nMOUNT_POINT=live\n"
               "SERVER_TYPE=4\nOUT_PROP_ID=380\nSHOW_LISTENER_COUNT=0\n");
    const auto secs = [](int sec) { return (10 * 3600 + sec) / 86400.0; };
    s.Plan(1, {{2, secs(5), secs(12), 0, 24, 0}, {2, secs(15), secs(21), 0, 24, 0}});
    s.Plan(2, {{2, secs(0), secs(30), 0, 24, 0}});
    const auto pcm = ProgrammeSignal(32.4);
    auto input = FileInputOnce(s.Root() + "in.wav", pcm);
    ASSERT_TRUE(input);

    std::vector<std::unique_ptr<FakeSender>> made;
    rec::AudioClock clock(At(Y, M, D, 10, 0, 0));
    ScriptedReporter reporter;
    bool ended = false;
    ProcessLog log;
    rec::EngineOptions o;
    UseProcessValues(o, log);
    o.Clock = &clock;
    o.Reporter = &reporter;
    o.Input = input.get();
    o.Fast = true;
    o.SenderFactory = [&made](const rec::TStreamEncoderParams&, const rec::StreamStatusFn&) {
        made.push_back(std::make_unique<FakeSender>());
        return std::unique_ptr<rec::IStreamSender>(std::make_unique<SenderRef>(*made.back()));
    };
    o.OnInputEnded = [&ended] { ended = true; };
    rec::TRecEngine engine(std::move(o));
    ASSERT_TRUE(engine.Start());
    bool netStopped = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!ended && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // The stream stops while the delivery thread is putting audio into it.
        if (!netStopped && !made.empty() && made[0]->puts.load() > 40) {
            engine.Fr(3).SB_StopClick(false);
            netStopped = true;
        }
    }
    ASSERT_TRUE(ended) << "the end of the input ends the run";
    EXPECT_EQ(engine.DeliveredFrames(), pcm.size() / 2);
    EXPECT_EQ(s.Files(1), (std::vector<std::string>{"A_20261214_100005.wav", "A_20261214_100015.wav"}));
    EXPECT_EQ(s.Files(2), (std::vector<std::string>{"B_20261214_100000.wav"}));
    struct Slice {
        int ch;
        std::string name;
        int from, to; // seconds of the input
    } slices[] = {{1, "A_20261214_100005.wav", 5, 12}, {1, "A_20261214_100015.wav", 15, 21},
                  {2, "B_20261214_100000.wav", 0, 30}};
    for (const Slice& sl : slices) {
        const std::string data = WavData(s.RecDir(sl.ch) + sl.name);
        EXPECT_EQ(data.size(), static_cast<size_t>(sl.to - sl.from) * 44100 * 4) << sl.name;
        EXPECT_TRUE(data == PcmBytes(pcm, static_cast<uint64_t>(sl.from) * 44100,
                                     static_cast<uint64_t>(sl.to - sl.from) * 44100))
            << sl.name;
    }
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(netStopped);
    EXPECT_TRUE(made[0]->closed.load());
    EXPECT_FALSE(made[0]->putAfterClose.load());
}

// The input restarted (another device chosen) in the middle of a fast run:
// the main thread stops the input while the delivery thread may be waiting
// for the main thread's tick; neither waits for the other, and every frame
// delivered, before and after the restart, is in the one file.
TEST(RecEngine, FastRunRestartsItsInputWithoutHanging) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666)));
    s.Plan(1, {{2, 10 * 3600 / 86400.0, (10 * 3600 + 600) / 86400.0, 0, 24, 0}});
    const auto pcm = ProgrammeSignal(30);
    auto input = FileInputOnce(s.Root() + "in.wav", pcm);
    ASSERT_TRUE(input);
    rec::AudioClock clock(At(Y, M, D, 10, 0, 0));
    ScriptedReporter reporter;
    bool ended = false;
    ProcessLog log;
    rec::EngineOptions o;
    UseProcessValues(o, log);
    o.Clock = &clock;
    o.Reporter = &reporter;
    o.Input = input.get();
    o.Fast = true;
    o.OnInputEnded = [&ended] { ended = true; };
    rec::TRecEngine engine(std::move(o));
    ASSERT_TRUE(engine.Start());
    auto pumpUntil = [](const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
        while (!done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };
    ASSERT_TRUE(pumpUntil([&] { return engine.DeliveredFrames() >= 3 * 44100; }));
    bool changed = false;
    EXPECT_TRUE(engine.RestartInput([&changed] { changed = true; }));
    EXPECT_TRUE(changed);
    ASSERT_TRUE(pumpUntil([&] { return ended; })) << "the input played to its end after the restart";
    const auto files = s.Files(1);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(WavData(s.RecDir(1) + files[0]).size(), engine.DeliveredFrames() * 4);
    EXPECT_GT(engine.DeliveredFrames(), pcm.size() / 2) << "the file played again from its start";
}

// Splits in real time: the ticks on their timers hand new files over while
// the delivery thread is encoding (a file played once at its own pace), and
// the closer finishes the old ones meanwhile. The files put together hold
// the input exactly from where the recording began to its end.
TEST(RecEngine, RealTimeSplitsUnderALiveInputLoseNothing) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666)));
    const auto secs = [](double sec) { return (10 * 3600 + sec) / 86400.0; };
    s.Plan(1, {{2, secs(0), secs(3), 0, 24, 0}, {2, secs(3), secs(5), 0, 24, 0}, {2, secs(5), secs(60), 0, 24, 0}});
    const auto pcm = ProgrammeSignal(7);
    auto input = FileInputOnce(s.Root() + "in.wav", pcm, false);
    ASSERT_TRUE(input);
    input->SetCompressor(false);
    rec::SettableClock clock(At(Y, M, D, 10, 0, 0.5), true);
    ScriptedReporter reporter;
    bool ended = false;
    ProcessLog log;
    rec::EngineOptions o;
    UseProcessValues(o, log);
    o.Clock = &clock;
    o.Reporter = &reporter;
    o.Input = input.get();
    o.OnInputEnded = [&ended] { ended = true; };
    rec::TRecEngine engine(std::move(o));
    ASSERT_TRUE(engine.Start());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!ended && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_TRUE(ended) << "the end of the input ends the run";
    EXPECT_GE(s.Files(1).size(), 2u) << "split while recording";
    const std::string all = AllWavData(s, 1);
    const std::string input7 = PcmBytes(pcm, 0, pcm.size() / 2);
    ASSERT_GT(all.size(), 0u);
    ASSERT_LE(all.size(), input7.size());
    EXPECT_TRUE(all == input7.substr(input7.size() - all.size())) << "no gap, nothing twice, up to the input's end";
}

namespace {

// Answers the start-up countdown a while after it was shown, as an operator
// (or the count running out) does.
struct LateCountdownReporter : ScriptedReporter {
    int answerAfterMs = 0;
    void Countdown(int, const std::string& message, std::function<void(int)> done) override {
        countdowns.push_back(message);
        QTimer::singleShot(answerAfterMs, [done = std::move(done)] { done(1); });
    }
};

std::string Stamped(const std::string& prefix, TDateTime t) {
    return prefix + FileTimeStamp(t) + ".wav";
}

} // namespace

// Started in real time inside a period of both channels: the first files hold
// the input from its very first frame (not from the first tick a second later,
// nor from the end of the countdown), A and B begin at the same frame, and
// the names carry the time of that frame.
TEST(RecEngine, StartInsideAPeriodRecordsFromTheFirstFrame) {
    struct Case {
        const char* what;
        bool countdown;
    } cases[] = {{"no countdown", false}, {"countdown answered 2 s later", true}};
    const auto pcm = ProgrammeSignal(4);
    for (const Case& c : cases) {
        RecSetup s;
        s.Settings(std::string("[GENERAL]\nSHOW_COUNTER_ON_START=") + (c.countdown ? "1" : "0") + "\n" +
                   Ini(Base(s, 1, 666), Base(s, 2, 666)));
        for (int ch : {1, 2})
            s.Plan(ch, {{2, 9.0 / 24, 11.0 / 24, 0, 24, 0}});
        auto input = FileInputOnce(s.Root() + "in.wav", pcm, false);
        ASSERT_TRUE(input);
        input->SetCompressor(false);
        const TDateTime t0 = At(Y, M, D, 10, 0, 0.2);
        rec::SettableClock clock(t0, true);
        LateCountdownReporter reporter;
        reporter.answerAfterMs = 2000;
        bool ended = false;
        ProcessLog log;
        rec::EngineOptions o;
        UseProcessValues(o, log);
        o.Clock = &clock;
        o.Reporter = &reporter;
        o.Input = input.get();
        o.OnInputEnded = [&ended] { ended = true; };
        rec::TRecEngine engine(std::move(o));
        const TDateTime before = clock.Now();
        ASSERT_TRUE(engine.Start());
        const TDateTime after = clock.Now(); // the input's first frame was captured in between
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ended && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(ended) << c.what;
        EXPECT_EQ(reporter.countdowns.size(), c.countdown ? 1u : 0u) << c.what;
        const std::string all = PcmBytes(pcm, 0, pcm.size() / 2);
        for (int ch : {1, 2}) {
            const auto files = s.Files(ch);
            ASSERT_EQ(files.size(), 1u) << c.what;
            const std::string prefix = ch == 1 ? "A_" : "B_";
            EXPECT_TRUE(files[0] == Stamped(prefix, before) || files[0] == Stamped(prefix, after))
                << c.what << ": " << files[0];
            const std::string data = WavData(s.RecDir(ch) + files[0]);
            EXPECT_EQ(data.size(), all.size()) << c.what << ", channel " << ch;
            EXPECT_TRUE(data == all) << c.what << ", channel " << ch << ": the input from its first frame";
        }
        EXPECT_EQ(s.Files(1)[0].substr(2), s.Files(2)[0].substr(2)) << c.what;
    }
}

namespace {

// A capture the test drives from its own thread: it puts what the test
// gives and fails when told. On a start it first puts what it holds in
// atStart at once: a device delivers from the moment it starts, before the
// recorder has its new files ready.
struct ScriptedCapture : audio::CaptureBackend {
    std::atomic<Sink*> sink{nullptr};
    std::vector<int16_t> atStart;
    std::string Name() const override { return "Scripted"; }
    std::vector<audio::CaptureDevice> Devices() override { return {{"Desk", false, "desk"}}; }
    bool SelectDevice(const audio::CaptureDevice&, std::string*) override { return true; }
    std::vector<audio::InputLine> Lines() override { return {}; }
    bool SetLine(int, bool, float, int* code) override {
        if (code) *code = 0;
        return true;
    }
    bool Start(Sink* s, std::string*) override {
        sink = s;
        if (!atStart.empty()) s->Put(atStart.data(), static_cast<int>(atStart.size() / 2));
        atStart.clear();
        return true;
    }
    void Stop() override { sink = nullptr; }
    void Put(const std::vector<int16_t>& pcm, uint64_t from, uint64_t frames) {
        sink.load()->Put(pcm.data() + from * 2, static_cast<int>(frames));
    }
};

} // namespace

// The input is lost under two running recordings and comes back: each
// channel's first file holds exactly what was captured before the loss, and
// the files they go on in begin with the first frame captured again (the
// second the device delivered before the new files were ready included),
// both channels at the same frame.
TEST(RecEngine, LostInputGoesOnFromItsFirstFrameAgain) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666), Base(s, 2, 666)));
    for (int ch : {1, 2})
        s.Plan(ch, {{2, 9.0 / 24, 11.0 / 24, 0, 24, 0}});
    const auto pcm = ProgrammeSignal(3);
    auto backend = std::make_unique<ScriptedCapture>();
    ScriptedCapture& cap = *backend;
    std::vector<std::unique_ptr<audio::CaptureBackend>> list;
    list.push_back(std::move(backend));
    audio::AudioInput input(std::move(list));
    input.SetCompressor(false);
    rec::SettableClock clock(At(Y, M, D, 10, 0, 0), false);
    ScriptedReporter reporter;
    ProcessLog log;
    rec::EngineOptions o;
    UseProcessValues(o, log);
    o.Clock = &clock;
    o.Reporter = &reporter;
    o.Input = &input;
    o.Timers = false;
    rec::TRecEngine engine(std::move(o));
    ASSERT_TRUE(engine.Start());
    engine.Timer1Timer(); // the period is running: A and B start
    QCoreApplication::processEvents();
    ASSERT_TRUE(engine.Fr(1).IsRecording());
    ASSERT_TRUE(engine.Fr(2).IsRecording());

    const uint64_t lostAt = 66150, backWith = 44100, total = pcm.size() / 2;
    cap.Put(pcm, 0, lostAt);
    cap.sink.load()->Fail("unplugged");
    // The loss is handled once the delivery thread has handed over the rest and ended.
    for (int i = 0; i < 1000 && input.Running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 500 && engine.InputRunning(); ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(engine.InputRunning());

    cap.atStart.assign(pcm.begin() + static_cast<long>(lostAt * 2),
                       pcm.begin() + static_cast<long>((lostAt + backWith) * 2));
    clock.Advance(10000); // the retry is due
    engine.Timer1Timer();
    QCoreApplication::processEvents();
    ASSERT_TRUE(engine.InputRunning());
    cap.Put(pcm, lostAt + backWith, total - lostAt - backWith);
    engine.Shutdown();

    for (int ch : {1, 2}) {
        const std::string prefix = ch == 1 ? "A_" : "B_";
        EXPECT_EQ(s.Files(ch),
                  (std::vector<std::string>{prefix + "20261214_100000.wav", prefix + "20261214_100010.wav"}));
        EXPECT_TRUE(WavData(s.RecDir(ch) + prefix + "20261214_100000.wav") == PcmBytes(pcm, 0, lostAt))
            << "channel " << ch << ": what was captured before the loss";
        const std::string back = WavData(s.RecDir(ch) + prefix + "20261214_100010.wav");
        EXPECT_EQ(back.size(), (total - lostAt) * 4) << "channel " << ch;
        EXPECT_TRUE(back == PcmBytes(pcm, lostAt, total - lostAt))
            << "channel " << ch << ": from the first frame captured again";
    }
    EXPECT_EQ(LogLinesWith("The audio input records again"), 1u);
}
