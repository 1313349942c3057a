// The web service's archive with real folders: day lists kept between
// requests yet never stale, recordings looked up by their name alone in a
// folder of many files, and level overviews worked out in the background,
// once per file however many ask.
#include "Archive.h"
#include "Overview.h"
#include "TestUtil.h"
#include "WavFile.h"

#include "core/RecordingName.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace mirel;
using namespace mirel::web;

namespace {

std::vector<std::string> Names(const std::vector<player::Recording>& list) {
    std::vector<std::string> out;
    out.reserve(list.size());
    for (const player::Recording& r : list)
        out.push_back(r.Name);
    return out;
}

// Puts a file's or folder's modification time back by the given seconds (a
// folder last changed a while ago, or a change within one step of the file
// system's clock when set back to the time it had before).
void SetMtime(const std::string& path, time_t sec, long nsec = 0) {
    timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), t, 0), 0) << path;
}

timespec Mtime(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mtim;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
        channel_ = WebChannel{1, "News", Folder(), "A_"};
    }
    std::string Folder() const { return root_.Path() + "a/"; }
    void Add(const std::string& name, const std::string& bytes = "x") {
        test::WriteFile(Folder() + name, bytes);
    }
    // The folder as one last changed an hour ago.
    void Settle() { SetMtime(Folder(), ::time(nullptr) - 3600); }

    test::TempFolder root_;
    WebChannel channel_;
};

// A kept day list follows the folder: files added, removed and renamed show
// at once, and an unchanged folder is not read again.
TEST_F(ArchiveTest, TheKeptDayListFollowsEveryChangeOfTheFolder) {
    Add("A_20261212_090000.mp3");
    Add("A_20261212_100000.mp3");
    Add("B_20261212_100000.mp3");
    Settle();
    EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)),
              (std::vector<std::string>{"A_20261212_090000.mp3", "A_20261212_100000.mp3"}));
    const uint64_t reads = DayListReads();
    EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)).size(), 2u);
    EXPECT_EQ(DayListReads(), reads) << "an unchanged folder was read again";

    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> listed;
    } steps[] = {
        {"a file added",
         [&] { Add("A_20261212_110000.mp3"); },
         {"A_20261212_090000.mp3", "A_20261212_100000.mp3", "A_20261212_110000.mp3"}},
        {"a file removed",
         [&] { ASSERT_EQ(::unlink((Folder() + "A_20261212_090000.mp3").c_str()), 0); },
         {"A_20261212_100000.mp3", "A_20261212_110000.mp3"}},
        {"a file renamed",
         [&] {
             ASSERT_EQ(::rename((Folder() + "A_20261212_100000.mp3").c_str(),
                                (Folder() + "A_20261212_080000.mp3").c_str()),
                       0);
         },
         {"A_20261212_080000.mp3", "A_20261212_110000.mp3"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)), s.listed);
        Settle(); // kept again from here on
        EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)), s.listed);
    }
}

// The folder's time moves in steps: a file added within the step of the
// listing leaves it as it was. A list read just after a change is not kept.
TEST_F(ArchiveTest, AChangeWithinOneStepOfTheFolderClockIsNotMissed) {
    Add("A_20261212_090000.mp3");
    const timespec before = Mtime(Folder());
    EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)), (std::vector<std::string>{"A_20261212_090000.mp3"}));
    Add("A_20261212_100000.mp3");
    SetMtime(Folder(), before.tv_sec, before.tv_nsec); // the same step of the clock
    EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)),
              (std::vector<std::string>{"A_20261212_090000.mp3", "A_20261212_100000.mp3"}));
}

// A link is checked each time: its target may change elsewhere without
// the recording folder changing.
TEST_F(ArchiveTest, AKeptLinkWhoseTargetNowLeadsOutIsDropped) {
    ASSERT_EQ(::mkdir((Folder() + "sub").c_str(), 0700), 0);
    test::WriteFile(Folder() + "sub/take.mp3", "inside");
    test::WriteFile(root_.Path() + "outside.mp3", "Secret");
    ASSERT_EQ(::symlink("sub/take.mp3", (Folder() + "A_20261212_090000.mp3").c_str()), 0);
    Add("A_20261212_100000.mp3");
    Settle();
    EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)).size(), 2u);
    EXPECT_TRUE(FindRecording(channel_, "A_20261212_090000.mp3"));
    // The target becomes a link out of the folder; the recording folder itself is unchanged.
    ASSERT_EQ(::unlink((Folder() + "sub/take.mp3").c_str()), 0);
    ASSERT_EQ(::symlink((root_.Path() + "outside.mp3").c_str(), (Folder() + "sub/take.mp3").c_str()), 0);
    EXPECT_EQ(Names(ChannelDay(channel_, 2026, 12, 12)), (std::vector<std::string>{"A_20261212_100000.mp3"}));
    EXPECT_FALSE(FindRecording(channel_, "A_20261212_090000.mp3"));
}

// In a folder of a song-per-file station a request's recording is found by
// its name alone, without reading the day list, and is exactly that file.
TEST_F(ArchiveTest, ARecordingIsFoundByItsNameInAFolderOfManyFiles) {
    const char* prefixes[] = {"A_", "B_", "A", "A_x_"};
    const char* extensions[] = {"mp3", "wav", "flac"};
    size_t ofTheDay = 0;
    for (int i = 0; i < 2000; ++i) {
        ofTheDay += i % 4 == 0 && i % 7 != 0 ? 1 : 0;
        char name[64];
        std::snprintf(name, sizeof name, "%s%s_%02d%02d%02d.%s", prefixes[i % 4],
                      i % 7 == 0 ? "20261213" : "20261212", (i / 60 / 60) % 24, (i / 60) % 60, i % 60,
                      extensions[i % 3]);
        Add(name, name); // each file holds its own name
    }
    Settle();
    const uint64_t reads = DayListReads();
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"A_20261212_000004.wav", true},    {"A_20261212_000008.flac", true},
        {"A_20261213_000000.mp3", true},    {"A_20261212_003304.wav", true},
        {"A_20261212_000012.mp3", true},    {"A_20261212_000005.flac", false}, // a B_ file's stamp
        {"B_20261212_000001.wav", false},                                      // another channel's
        {"A_x_20261212_000003.mp3", false}, // another prefix that starts the same
        {"A_20261212_000004.WAV", false},   {"A_20261212_000004.mp3", false},
        {"A_20261212_235959.mp3", false},   {"../a/A_20261212_000004.wav", false},
        {"A_20261212_000004.wav/", false},  {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rec = FindRecording(channel_, c.name);
        ASSERT_EQ(rec.has_value(), c.found);
        if (!rec) continue;
        EXPECT_EQ(rec->Name, c.name);
        EXPECT_EQ(rec->Path, Folder() + c.name);
        EXPECT_EQ(test::ReadFile(rec->Path), c.name);
        EXPECT_EQ(rec->Prefix, "A_");
        const player::AbsoluteStart start = player::StampToUnix(rec->Stamp);
        EXPECT_EQ(rec->Start.Early, start.Early);
        EXPECT_EQ(rec->Start.Late, start.Late);
        const auto bare = FindRecording(channel_, c.name, false);
        ASSERT_TRUE(bare);
        EXPECT_EQ(bare->Path, rec->Path);
    }
    EXPECT_EQ(DayListReads(), reads) << "a lookup by name read the day list";
    // The day list of the channel holds the same files.
    const auto day = ChannelDay(channel_, 2026, 12, 12);
    for (const player::Recording& r : day)
        ASSERT_EQ(r.Prefix, "A_");
    EXPECT_EQ(day.size(), ofTheDay);
}

// Playing on by the player's rule, from the kept day lists: across midnight,
// within the tolerance only, the channel's own recordings only; the same
// answer as the player's, and an unchanged folder is not read again.
TEST_F(ArchiveTest, TheNextRecordingIsThePlayersFromTheKeptDayLists) {
    Add("A_20261212_230000.mp3");
    Add("A_20261213_000000.mp3");
    Add("B_20261213_010000.mp3");
    Add("A_20261213_010002.mp3");
    Settle();
    const auto at = [&](const std::string& name) { return *FindRecording(channel_, name); };
    struct Case {
        const char* current;
        int64_t lengthMs;
        const char* next; // nullptr: none
    } cases[] = {
        {"A_20261212_230000.mp3", 3600000, "A_20261213_000000.mp3"}, // across midnight
        {"A_20261212_230000.mp3", 3598000, "A_20261213_000000.mp3"}, // a gap of 2 s
        {"A_20261212_230000.mp3", 3596000, nullptr},                 // 4 s: a break
        {"A_20261213_000000.mp3", 3600000, "A_20261213_010002.mp3"}, // not the other channel's
        {"A_20261213_010002.mp3", 3600000, nullptr},
    };
    for (int round = 0; round < 2; ++round) {
        const uint64_t reads = DayListReads();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.current);
            const player::Recording cur = at(c.current);
            const int64_t startMs = static_cast<int64_t>(cur.Start.Early) * 1000;
            const auto next = NextInChannel(channel_, cur, startMs, c.lengthMs);
            ASSERT_EQ(next.has_value(), c.next != nullptr);
            const auto players = player::NextRecording(Folder(), cur, startMs, c.lengthMs);
            EXPECT_EQ(players.has_value(), next.has_value());
            if (!next) continue;
            EXPECT_EQ(next->Next.Name, c.next);
            EXPECT_EQ(next->Next.Path, Folder() + c.next);
            ASSERT_TRUE(players);
            EXPECT_EQ(next->Next.Path, players->Next.Path);
            EXPECT_EQ(next->StartUnixMs, players->StartUnixMs);
        }
        if (round == 1) {
            EXPECT_EQ(DayListReads(), reads) << "an unchanged folder was read again";
        }
    }
}

// A recording's length is worked out again when the file changes.
TEST_F(ArchiveTest, AKeptLengthFollowsTheFile) {
    const std::string file = Folder() + "A_20261212_090000.wav";
    test::WriteFile(file, "not audio");
    EXPECT_EQ(CachedLengthMs(file), -1);
    // A WAV header and one second of 8 kHz mono silence.
    std::string w = test::WavHeader(16000, 8000, 1);
    w.append(16000, '\0');
    test::WriteFile(file, w);
    EXPECT_NEAR(static_cast<double>(CachedLengthMs(file)), 1000.0, 30.0);
    EXPECT_EQ(CachedLengthMs(Folder() + "A_20261212_100000.wav"), -1);
}

// A decoder that counts its runs and holds each until let go.
struct GatedDecoder {
    std::mutex M;
    std::condition_variable Cv;
    bool Open = false;
    std::atomic<int> Runs{0};
    bool Result = true;
    OverviewWorker::Decoder Get() {
        return [this](const std::string&, Overview& o, const std::function<bool()>& stop) {
            ++Runs;
            std::unique_lock<std::mutex> g(M);
            while (!Open && !stop())
                Cv.wait_for(g, std::chrono::milliseconds(20));
            if (stop()) return false;
            o.Peaks = {1, 2, 3};
            return Result;
        };
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(M);
            Open = true;
        }
        Cv.notify_all();
    }
};

// Waits (without a time limit of its own; the test's time-out ends a hang)
// until the worker's answer is no longer Pending.
OverviewWorker::State Settled(OverviewWorker& w, const std::string& path, Overview& o) {
    for (;;) {
        const OverviewWorker::State s = w.Get(path, o);
        if (s != OverviewWorker::State::Pending) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// However many ask at once, a file is decoded once; the askers are told it
// is pending without waiting, and all get the one result.
TEST_F(ArchiveTest, ManyAskingForOneOverviewAtOnceCauseOneDecode) {
    const std::string file = Folder() + "A_20261212_090000.mp3";
    Add("A_20261212_090000.mp3", "audio");
    OverviewCache cache(root_.Path() + "cache/");
    GatedDecoder gate;
    OverviewWorker worker(cache, 2, gate.Get());
    std::vector<std::thread> askers;
    askers.reserve(8);
    std::atomic<int> pending{0};
    for (int i = 0; i < 8; ++i)
        askers.emplace_back([&] {
            Overview o;
            if (worker.Get(file, o) == OverviewWorker::State::Pending) ++pending;
        });
    for (std::thread& t : askers)
        t.join();
    EXPECT_EQ(pending.load(), 8);
    gate.Release();
    Overview o;
    ASSERT_EQ(Settled(worker, file, o), OverviewWorker::State::Ready);
    EXPECT_EQ(o.Peaks, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(gate.Runs.load(), 1);
    worker.Prefetch(file); // current already: nothing to do
    EXPECT_EQ(worker.Get(file, o), OverviewWorker::State::Ready);
    EXPECT_EQ(gate.Runs.load(), 1);
    EXPECT_EQ(worker.Get(Folder() + "A_20261212_100000.mp3", o), OverviewWorker::State::Missing);
}

// A file that cannot be decoded is tried once, not at every request, until it changes.
TEST_F(ArchiveTest, AnUndecodableFileIsTriedOnceUntilItChanges) {
    const std::string file = Folder() + "A_20261212_090000.mp3";
    Add("A_20261212_090000.mp3", "junk");
    SetMtime(file, ::time(nullptr) - 3600);
    OverviewCache cache(root_.Path() + "cache/");
    GatedDecoder gate;
    gate.Result = false;
    gate.Release();
    OverviewWorker worker(cache, 1, gate.Get());
    Overview o;
    EXPECT_EQ(Settled(worker, file, o), OverviewWorker::State::Undecodable);
    EXPECT_EQ(worker.Get(file, o), OverviewWorker::State::Undecodable);
    EXPECT_EQ(gate.Runs.load(), 1);
    gate.Result = true;
    Add("A_20261212_090000.mp3", "audio now");
    SetMtime(file, ::time(nullptr) - 1800);
    EXPECT_EQ(Settled(worker, file, o), OverviewWorker::State::Ready);
    EXPECT_EQ(gate.Runs.load(), 2);
}

// A file being recorded: the overview worked out a moment ago serves until
// it is a while old, rather than a decode of the whole file per request; a
// file changed long ago is worked out again at once.
TEST_F(ArchiveTest, AFileBeingRecordedIsNotDecodedForEveryRequest) {
    const std::string file = Folder() + "A_20261212_090000.mp3";
    Add("A_20261212_090000.mp3", "audio");
    OverviewCache cache(root_.Path() + "cache/");
    GatedDecoder gate;
    gate.Release();
    OverviewWorker worker(cache, 1, gate.Get());
    Overview o;
    ASSERT_EQ(Settled(worker, file, o), OverviewWorker::State::Ready);
    Add("A_20261212_090000.mp3", "audio, more of it"); // grows now
    EXPECT_EQ(worker.Get(file, o), OverviewWorker::State::Ready);
    EXPECT_EQ(o.Peaks, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(gate.Runs.load(), 1);
    SetMtime(file, ::time(nullptr) - 3600); // finished long ago
    EXPECT_EQ(worker.Get(file, o), OverviewWorker::State::Pending);
    EXPECT_EQ(o.Peaks, (std::vector<uint8_t>{1, 2, 3})) << "the earlier overview is shown meanwhile";
    EXPECT_EQ(Settled(worker, file, o), OverviewWorker::State::Ready);
    EXPECT_EQ(gate.Runs.load(), 2);
}

// Entries of recordings that are gone are dropped by the worker, not in a request.
TEST_F(ArchiveTest, TheWorkerDropsTheEntriesOfGoneRecordings) {
    const std::string file = Folder() + "A_20261212_090000.mp3";
    Add("A_20261212_090000.mp3", "audio");
    OverviewCache cache(root_.Path() + "cache/");
    GatedDecoder gate;
    gate.Release();
    OverviewWorker worker(cache, 1, gate.Get());
    Overview o;
    ASSERT_EQ(Settled(worker, file, o), OverviewWorker::State::Ready);
    const std::string entry = cache.EntryPath(file);
    ASSERT_TRUE(test::Exists(entry));
    ASSERT_EQ(::unlink(file.c_str()), 0);
    worker.DropGoneSoon();
    while (test::Exists(entry))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(worker.Get(file, o), OverviewWorker::State::Missing);
}

// seconds of 8 kHz 16-bit mono WAV, loud (a square wave) from 5 s to 13 s.
std::string LoudInTheMiddleWav(int seconds) {
    std::string w = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](uint16_t v) {
        for (int i = 0; i < 2; ++i)
            w.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    const uint32_t frames = static_cast<uint32_t>(seconds) * 8000;
    u32(36 + frames * 2);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(8000);
    u32(16000);
    u16(2);
    u16(16);
    w += "data";
    u32(frames * 2);
    for (uint32_t f = 0; f < frames; ++f) {
        const bool loud = f >= 5 * 8000 && f < 13 * 8000;
        u16(static_cast<uint16_t>(loud ? (f / 8 % 2 ? 16384 : -16384) : 0));
    }
    return w;
}

// A recording that grows while it is made: only what is new is decoded, and
// the overview is the same as one of the whole file.
TEST_F(ArchiveTest, AGrowingRecordingIsDecodedOnFromWhereItsOverviewEnded) {
    const std::string file = Folder() + "A_20261212_090000.wav";
    test::WriteFile(file, LoudInTheMiddleWav(10));
    OverviewCache cache(root_.Path() + "cache/");
    std::mutex m;
    std::vector<size_t> startedWith; // the points each decode began with
    OverviewWorker worker(cache, 1,
                          [&](const std::string& p, Overview& o, const std::function<bool()>& stop) {
                              {
                                  std::lock_guard<std::mutex> g(m);
                                  startedWith.push_back(o.Peaks.size());
                              }
                              return ComputeOverview(p, o, stop);
                          });
    Overview o;
    ASSERT_EQ(Settled(worker, file, o), OverviewWorker::State::Ready);
    EXPECT_EQ(o.Peaks.size(), 5u);
    test::WriteFile(file, LoudInTheMiddleWav(15)); // five seconds more
    worker.Prefetch(file);                         // as when the folder tells of it
    while (worker.Get(file, o) != OverviewWorker::State::Ready || o.Peaks.size() != 8)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Overview whole;
    ASSERT_TRUE(ComputeOverview(file, whole));
    EXPECT_EQ(o.Peaks, whole.Peaks);
    EXPECT_GT(whole.Peaks[3], 100);
    std::lock_guard<std::mutex> g(m);
    EXPECT_EQ(startedWith, (std::vector<size_t>{0, 4}));
}

// Stopping ends a decode under way.
TEST_F(ArchiveTest, StoppingTheWorkerEndsADecodeUnderWay) {
    const std::string file = Folder() + "A_20261212_090000.mp3";
    Add("A_20261212_090000.mp3", "audio");
    OverviewCache cache(root_.Path() + "cache/");
    GatedDecoder gate; // never let go
    OverviewWorker worker(cache, 1, gate.Get());
    Overview o;
    EXPECT_EQ(worker.Get(file, o), OverviewWorker::State::Pending);
    while (gate.Runs.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    worker.Stop(); // returns: the decode has ended
    EXPECT_FALSE(cache.Load(file, o, nullptr));
}

} // namespace
