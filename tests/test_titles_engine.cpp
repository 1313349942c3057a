// Titles in the recorder engine: each new song on a START_NEW_FILE channel
// starts a new file at once and, when the song announces its length, another
// one when it has passed, without losing or doubling a sample; the stream
// gets the shown title (also after a reconnect); a tag file inotify cannot
// see (another machine's share) is caught by the tick's stamp check.
#include "QtWait.h"
#include "RecHarness.h"
#include "Signal.h"

#include "engine/TitleWatch.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {

constexpr int Y = 2026, M = 12, D = 14;

// One second of the engine: the tick, then a second of audio, the steady
// clock moving with it.
void Second(EngineRun& run, const std::vector<int16_t>& pcm) {
    run.Tick1();
    run.Clock().Advance(1000);
    run.Feed(pcm, 44100, 11025);
}

std::string AllWavData(const RecSetup& s, int ch) {
    std::string all;
    for (const std::string& f : s.Files(ch)) all += WavData(s.RecDir(ch) + f);
    return all;
}

struct FakeSender : rec::IStreamSender {
    rec::StreamStatusFn status;
    std::function<void()> readyForTitle;
    std::vector<std::string> titles;
    int Connect(std::function<void()> f) override {
        readyForTitle = std::move(f);
        return 0;
    }
    int Put(const uint8_t*, int, int* counter) override {
        if (counter) ++*counter;
        return 0;
    }
    rec::StreamStatusInfo Status() override { return {}; }
    int SetTitle(int, const std::string& t) override {
        titles.push_back(t);
        return 0;
    }
    int SetNetworkTitle(const std::string&) override { return 0; }
    int ListenerCount() override { return 0; }
    int Close() override { return 0; }
};

} // namespace

TEST(TitlesInEngine, NewSongsSplitTheRecordingWithoutLosingASample) {
    RecSetup s;
    const std::string tag = s.Root() + "onair/now.txt";
    ASSERT_EQ(::mkdir((s.Root() + "onair").c_str(), 0755), 0);
    WriteFile(tag, "Opening Jingle\r\n");
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) + "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\nSTART_NEW_FILE=1\n" +
               "[RECORD_B]\nAUTO_RECORD=0\n[RECORD_NET]\nAUTO_RECORD=0\nPATH=" + tag + "\nTAG_FILE_TYPE=3\n");
    const auto pcm = ProgrammeSignal(30);
    EngineRun run(At(Y, M, D, 10, 20, 0));
    run.ahead = 12345; // splits land inside blocks not yet delivered
    run.Start();
    auto& titles = run.Engine().Titles();
    const auto reads = [&run] { return run.Fr(3).IdTag.ContentReads(); };
    // The title at start-up is read at once and starts no file.
    EXPECT_EQ(run.Engine().CurrentTitle, "Opening Jingle");
    Second(run, pcm);
    Second(run, pcm);
    ASSERT_EQ(s.Files(1).size(), 1u);

    // A song that announces 3 s: a new file now, another one 3 s later.
    WriteFile(tag, "Song A#@#[DurMSec=3000]\r\n");
    ASSERT_TRUE(WaitFor([&] { return run.Engine().CurrentTitle == "Song A"; }));
    EXPECT_EQ(s.Files(1).size(), 2u);
    EXPECT_EQ(run.Fr(1).StartNewFileEndTC, run.Engine().Clock().TickMs() + 3000);
    const uint64_t splitAt = run.Fed() + run.ahead;
    for (int i = 0; i < 5; ++i) Second(run, pcm);
    EXPECT_EQ(s.Files(1).size(), 3u);
    EXPECT_EQ(run.Fr(1).StartNewFileEndTC, 0u);

    // The same title again, a touch, a touch that keeps the times: no new file.
    uint64_t r0 = reads();
    WriteFile(tag, "Song A#@#[DurMSec=3000]\r\n");
    ASSERT_TRUE(WaitFor([&] { return reads() == r0 + 1; }));
    RunCommand("touch '" + tag + "'");
    ASSERT_TRUE(WaitFor([&] { return reads() == r0 + 2; }));
    RunCommand("touch -r '" + tag + "' '" + tag + "'");
    Drain();
    EXPECT_EQ(reads(), r0 + 2) << "a touch that changes no time reads nothing";
    Second(run, pcm);
    EXPECT_EQ(s.Files(1).size(), 3u);

    // An atomic replace; a length that is no number: a new file, no timed split.
    const unsigned notes = titles.LastNotificationPassCount;
    r0 = reads();
    WriteFile(tag + ".tmp", "Song B [DurMSec=abc]\r\n");
    ASSERT_EQ(::rename((tag + ".tmp").c_str(), tag.c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return run.Engine().CurrentTitle == "Song B [DurMSec=abc]"; }));
    EXPECT_EQ(reads(), r0 + 1);
    EXPECT_EQ(titles.LastNotificationPassCount, notes + 1);
    EXPECT_EQ(run.Fr(1).StartNewFileEndTC, 0u);
    for (int i = 0; i < 3; ++i) Second(run, pcm);
    EXPECT_EQ(s.Files(1).size(), 4u);
    run.Feed(pcm, 20000);
    run.Shutdown();

    const auto files = s.Files(1);
    ASSERT_EQ(files.size(), 4u);
    // Every sample in exactly one file, in order; the announced song is 3 s long.
    const std::string all = AllWavData(s, 1);
    ASSERT_EQ(all.size(), (run.Fed() - run.ahead) * 4);
    EXPECT_TRUE(all == PcmBytes(pcm, run.ahead, run.Fed() - run.ahead)) << "data differs";
    EXPECT_EQ(WavData(s.RecDir(1) + files[0]).size(), (splitAt - run.ahead) * 4);
    EXPECT_EQ(WavData(s.RecDir(1) + files[1]).size(), 3u * 44100 * 4);
}

TEST(TitlesInEngine, StreamGetsTheShownTitleOnce) {
    RecSetup s;
    const std::string tag = s.Root() + "now.xml";
    WriteFile(tag, "<cue DateTime=\"x\" IdType=\"1\" Id=\"1\" ArtistName=\"Intro\" SongName=\"Jingle#@#[DurMSec=5000]\"/>");
    s.Settings("[RECORD_A]\nAUTO_RECORD=0\n[RECORD_B]\nAUTO_RECORD=0\n"
               "[RECORD_NET]\nAUTO_RECORD=1\nCAPTION=http://127.0.0.1:8000/\nMOUNT_POINT=live\n"
               "SERVER_TYPE=4\nOUT_PROP_ID=380\nSHOW_LISTENER_COUNT=0\nTAG_FILE_TYPE=1\nPATH=" + tag + "\n");
    std::vector<FakeSender*> made;
    auto factory = [&made](const rec::TStreamEncoderParams&, rec::StreamStatusFn st) {
        auto f = std::make_unique<FakeSender>();
        f->status = std::move(st);
        made.push_back(f.get());
        return std::unique_ptr<rec::IStreamSender>(std::move(f));
    };
    const auto pcm = ProgrammeSignal(10);
    EngineRun run(At(Y, M, D, 12, 0, 0), factory);
    run.Start();
    run.Run(pcm, 2);
    ASSERT_EQ(made.size(), 1u);
    FakeSender& f = *made[0];
    std::thread([&f] { f.status(0, 1); }).join();
    QCoreApplication::processEvents();
    ASSERT_TRUE(run.Engine().Encoding(3));
    EXPECT_EQ(f.titles, std::vector<std::string>{"Intro - Jingle"});

    WriteFile(tag, "<cue DateTime=\"y\" IdType=\"1\" Id=\"2\" ArtistName=\"Müslüm Gürses\" SongName=\"Affet#@#a\"/>");
    ASSERT_TRUE(WaitFor([&] { return f.titles.size() == 2; }));
    EXPECT_EQ(f.titles.back(), "Müslüm Gürses - Affet");
    const uint64_t r0 = run.Fr(3).IdTag.ContentReads();
    WriteFile(tag, "<cue DateTime=\"y\" IdType=\"1\" Id=\"2\" ArtistName=\"Müslüm Gürses\" SongName=\"Affet#@#a\"/>");
    ASSERT_TRUE(WaitFor([&] { return run.Fr(3).IdTag.ContentReads() == r0 + 1; }));
    Drain(200);
    EXPECT_EQ(f.titles.size(), 2u) << "the same title is sent once";

    // After a reconnect the sender asks for the title from its own thread.
    ASSERT_TRUE(f.readyForTitle);
    std::thread([&f] { f.readyForTitle(); }).join();
    ASSERT_TRUE(WaitFor([&] { return f.titles.size() == 3; }));
    EXPECT_EQ(f.titles.back(), "Müslüm Gürses - Affet");
    run.Shutdown();
}

// A tag file that inotify does not see change (here: a link into a folder
// that is not watched, as a file on another machine's share): the tick's
// stamp check reads it. A tag file that is missing at start is found by the
// tick's retry every 20 seconds.
TEST(TitlesInEngine, TickFindsChangesInotifyCannotSee) {
    RecSetup s;
    ASSERT_EQ(::mkdir((s.Root() + "share").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((s.Root() + "local").c_str(), 0755), 0);
    const std::string real = s.Root() + "share/now.txt", tag = s.Root() + "local/now.txt";
    WriteFile(real, "First\r\n");
    ASSERT_EQ(::symlink(real.c_str(), tag.c_str()), 0);
    s.Settings("[RECORD_A]\nAUTO_RECORD=0\n[RECORD_B]\nAUTO_RECORD=0\n[RECORD_NET]\nAUTO_RECORD=0\nTAG_FILE_TYPE=3\nPATH=" +
               tag + "\n");
    EngineRun run(At(Y, M, D, 12, 0, 0));
    run.Start();
    EXPECT_EQ(run.Engine().CurrentTitle, "First");
    run.Tick1();
    WriteFile(real, "Second song\r\n");
    Drain(300);
    EXPECT_EQ(run.Engine().CurrentTitle, "First") << "inotify saw the change after all";
    run.Tick1();
    EXPECT_EQ(run.Engine().CurrentTitle, "Second song");
    const uint64_t reads = run.Fr(3).IdTag.ContentReads();
    run.Tick1();
    run.Tick1();
    EXPECT_EQ(run.Fr(3).IdTag.ContentReads(), reads);
    run.Shutdown();

    // Missing at start: no watch; the tick starts it once the file is there.
    // (A path written with backslashes means the same file.)
    const std::string later = s.Root() + "local/later.txt";
    s.Settings("[RECORD_A]\nAUTO_RECORD=0\n[RECORD_B]\nAUTO_RECORD=0\n[RECORD_NET]\nAUTO_RECORD=0\nTAG_FILE_TYPE=3\nPATH=" +
               s.Root() + "local\\later.txt\n");
    EngineRun run2(At(Y, M, D, 12, 0, 0));
    run2.Start();
    EXPECT_EQ(run2.Engine().CurrentTitle, "");
    EXPECT_EQ(run2.Engine().Titles().FFolderMon, nullptr);
    WriteFile(later, "Found\r\n");
    for (int i = 0; i < 20; ++i) run2.Tick1();
    EXPECT_EQ(run2.Engine().CurrentTitle, "Found");
    ASSERT_NE(run2.Engine().Titles().FFolderMon, nullptr);
    EXPECT_TRUE(run2.Engine().Titles().FFolderMon->IsActive());
    EXPECT_EQ(run2.Engine().Titles().AbsPathForTagFile, later);
    run2.Shutdown();
}
