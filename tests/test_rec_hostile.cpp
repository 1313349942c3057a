// The recorder engine when its surroundings turn against it: recordings and
// folders removed while they are written, plans whose events all lie behind,
// a disk that stops taking bytes. What matters: no audio is lost that the
// system could still keep, every file left behind decodes, the log says what
// happened once.
#include "RecHarness.h"
#include "Signal.h"

#include "engine/FrameCursor.h"
#include "engine/Segment.h"
#include "settings/DateTime.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {

// 2026-12-14 is a Monday (day 2), 2026-12-13 a Sunday (day 1).
constexpr int Y = 2026, M = 12, D = 14;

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

// A file kept readable after it is deleted: the descriptor stays open.
struct KeptFile {
    explicit KeptFile(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~KeptFile() {
        if (fd >= 0) ::close(fd);
    }
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd); }
    int fd;
};

std::string Decodes(const std::string& path) {
    return RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1");
}

} // namespace

// The file being written is deleted: at the next tick a new file takes over
// at the next sample; the deleted file held everything before it. Deleted
// again in the very second the new file was made (the clock standing still),
// the next name is a second later, never the name just let go.
TEST(RecHostile, DeletedRecordingGoesOnInANewFile) {
    struct Case {
        const char* what;
        bool sameSecond; // the second deletion before the clock moves
    } cases[] = {{"deleted once", false}, {"deleted twice in one second", true}};
    const auto pcm = ProgrammeSignal(7);
    for (const Case& c : cases) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, 666)));
        EngineRun run(At(Y, M, D, 10, 20, 0));
        run.Start();
        run.Run(pcm, 2.5);
        ASSERT_TRUE(run.Fr(1).IsRecording()) << c.what;
        const std::string first = run.Fr(1).OutputFN;
        KeptFile kept1(first);
        ASSERT_GE(kept1.fd, 0);
        ASSERT_EQ(::unlink(first.c_str()), 0);
        run.Run(pcm, 0.5); // up to the tick at 10:20:03, which sees it
        run.Tick1();
        EXPECT_EQ(run.Fr(1).OutputFN, s.RecDir(1) + "A_20261214_102003.wav") << c.what;
        EXPECT_EQ(LogLinesWith("the recording " + first + " was deleted; the recording goes on in"), 1u) << c.what;
        std::unique_ptr<KeptFile> kept2;
        if (c.sameSecond) {
            const std::string second = run.Fr(1).OutputFN;
            kept2 = std::make_unique<KeptFile>(second);
            run.Feed(pcm, 4410);
            ASSERT_EQ(::unlink(second.c_str()), 0);
            run.Clock().Set(At(Y, M, D, 10, 20, 3)); // the tick again within the same second
            run.Tick1();
            EXPECT_EQ(run.Fr(1).OutputFN, s.RecDir(1) + "A_20261214_102004.wav") << c.what;
        }
        run.Run(pcm, 2);
        run.Shutdown();
        const auto files = s.Files(1);
        ASSERT_EQ(files.size(), 1u) << c.what;
        std::string all = WavData(kept1.Path());
        if (kept2) all += WavData(kept2->Path());
        all += WavData(s.RecDir(1) + files[0]);
        ASSERT_EQ(all.size(), run.Fed() * 4) << c.what;
        EXPECT_TRUE(all == PcmBytes(pcm, 0, run.Fed())) << c.what << ": gapless, nothing twice";
        EXPECT_EQ(Decodes(s.RecDir(1) + files[0]), "") << c.what;
        const std::string dur = RunCommand("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" +
                                           s.RecDir(1) + files[0] + "'");
        EXPECT_EQ(std::stoull(dur) * 4, WavData(s.RecDir(1) + files[0]).size()) << c.what << ": header finished";
    }
}

// The recording folder goes (removed with its file, or moved away) and a
// folder of that name comes back later. While it is gone nothing makes it
// again; the running recording keeps the audio, and the folder's return
// starts a new file in it. The log says each once.
TEST(RecHostile, FolderGoneAndBackResumesInANewFile) {
    struct Case {
        const char* what;
        bool moved; // renamed away (the file lives on there), else removed
    } cases[] = {{"removed", false}, {"moved away", true}};
    const auto pcm = ProgrammeSignal(9);
    for (const Case& c : cases) {
        RecSetup s;
        // Both channels in the one folder.
        s.Settings(Ini(Base(s, 1, 666), Base(s, 1, 666) + "PREFIX=W_\n"));
        EngineRun run(At(Y, M, D, 10, 20, 0));
        run.Start();
        run.Run(pcm, 2);
        const std::string folder = s.RecDir(1);
        const std::string firstA = run.Fr(1).OutputFN, firstB = run.Fr(2).OutputFN;
        KeptFile keptA(firstA), keptB(firstB);
        const std::string away = s.Root() + "away/";
        if (c.moved) {
            ASSERT_EQ(::rename(folder.c_str(), away.c_str()), 0);
        } else {
            ASSERT_EQ(::unlink(firstA.c_str()), 0);
            ASSERT_EQ(::unlink(firstB.c_str()), 0);
            for (const char* dayLog : {"A_20261214.jsonl", "W_20261214.jsonl"})
                ::unlink((folder + dayLog).c_str());
            ASSERT_EQ(::rmdir(folder.c_str()), 0);
        }
        run.Run(pcm, 3);
        EXPECT_FALSE(Exists(folder)) << c.what << ": never made again behind the user's back";
        EXPECT_TRUE(run.Fr(1).IsRecording()) << c.what;
        EXPECT_EQ(LogLinesWith("the recording folder " + folder + " is gone"), 2u) << c.what << ": once a channel";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        run.Run(pcm, 2);
        EXPECT_EQ(LogLinesWith("the recording folder " + folder + " is there again"), 2u) << c.what;
        run.Run(pcm, 1);
        run.Shutdown();
        const auto files = s.Files(1);
        EXPECT_EQ(files, (std::vector<std::string>{"A_20261214_102005.wav", "W_20261214_102005.wav"})) << c.what;
        const std::string oldA = c.moved ? away + "A_20261214_102000.wav" : keptA.Path();
        const std::string oldB = c.moved ? away + "W_20261214_102000.wav" : keptB.Path();
        for (const auto& [oldFile, newFile] : {std::pair{oldA, folder + "A_20261214_102005.wav"},
                                               std::pair{oldB, folder + "W_20261214_102005.wav"}}) {
            const std::string all = WavData(oldFile) + WavData(newFile);
            ASSERT_EQ(all.size(), run.Fed() * 4) << c.what << " " << newFile;
            EXPECT_TRUE(all == PcmBytes(pcm, 0, run.Fed())) << c.what << " " << newFile << ": gapless";
            EXPECT_EQ(Decodes(newFile), "") << c.what;
        }
        if (c.moved) {
            for (const std::string& f : {oldA, oldB}) EXPECT_EQ(Decodes(f), "") << c.what << ": finished where it is";
        }
    }
}

// A planned start whose file cannot be made (here its folder is not there
// yet: a disk mounted late) is tried again at every tick, said once, and
// records as soon as the file opens; a stop of the plan ends the tries.
TEST(RecHostile, AFailedPlannedStartIsTriedAgainWhileThePeriodLasts) {
    struct Case {
        const char* what;
        bool periodEnds; // the plan's period ends before the folder is there
    } cases[] = {{"folder there during the period", false}, {"folder there after the period", true}};
    const auto pcm = ProgrammeSignal(12);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecSetup s;
        s.Settings(Ini(Base(s, 1, 666)));
        if (c.periodEnds)
            s.Plan(1, {{2, (10 * 3600 + 20 * 60) / 86400.0, (10 * 3600 + 20 * 60 + 2) / 86400.0, 0, 24, 0}});
        const std::string folder = s.RecDir(1);
        ASSERT_EQ(::rmdir(folder.c_str()), 0);
        EngineRun run(At(Y, M, D, 10, 20, 0));
        run.Start();
        run.Run(pcm, 4);
        EXPECT_FALSE(run.Fr(1).IsRecording());
        EXPECT_EQ(LogLinesWith("tried again every second"), 1u) << "said once, not at every tick";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        run.Run(pcm, 3);
        EXPECT_EQ(run.Fr(1).IsRecording(), !c.periodEnds);
        EXPECT_EQ(LogLinesWith("the planned recording starts after all"), c.periodEnds ? 0u : 1u);
        run.Shutdown();
        const auto files = s.Files(1);
        if (c.periodEnds) {
            EXPECT_TRUE(files.empty());
        } else {
            ASSERT_EQ(files, (std::vector<std::string>{"A_20261214_102004.wav"}));
            EXPECT_EQ(Decodes(folder + files[0]), "");
            EXPECT_GT(WavData(folder + files[0]).size(), 44100u * 4);
        }
    }
}

// A recording folder that cannot take a new file when it comes back (here
// a name for /proc, where no one creates files, root neither): the running
// recording goes on and the failure is said once, not at every tick.
TEST(RecHostile, FolderBackButUnwritableIsSaidOnce) {
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 666)));
    const auto pcm = ProgrammeSignal(6);
    EngineRun run(At(Y, M, D, 10, 20, 0));
    run.Start();
    run.Run(pcm, 1);
    std::string folder = s.RecDir(1);
    ASSERT_EQ(::rename(folder.c_str(), (s.Root() + "away").c_str()), 0);
    folder.pop_back();
    ASSERT_EQ(::symlink("/proc", folder.c_str()), 0);
    run.Run(pcm, 4);
    EXPECT_TRUE(run.Fr(1).IsRecording());
    EXPECT_EQ(LogLinesWith("is there again; no new file could be made"), 1u);
    run.Shutdown();
    EXPECT_TRUE(WavData(s.Root() + "away/A_20261214_102000.wav") == PcmBytes(pcm, 0, run.Fed()));
}

// Plans whose every event lies behind the moment: nothing is missed again
// at every tick. Started after the plan's only day's events, nothing was
// missed at all; a tick that comes too late over the last event of the week
// misses it once.
TEST(RecHostile, PastEventsAreMissedAtMostOnce) {
    const double h8 = 8.0 / 24, h9 = 9.0 / 24;
    struct Case {
        const char* what;
        int day;           // the plan's only day
        TDateTime start;   // first tick
        double lateTickAt; // seconds after start of one late tick (0: none)
        size_t missed;
    } cases[] = {
        {"Monday plan, started Monday after it", 2, At(Y, M, D, 10, 0, 0), 0, 0},
        {"Sunday plan, started Sunday after it", 1, At(Y, M, D - 1, 10, 0, 0), 0, 0},
        {"Monday plan, the stop's tick 12 s late", 2, At(Y, M, D, 8, 59, 50), 22, 1},
    };
    const auto pcm = ProgrammeSignal(60);
    for (const Case& c : cases) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, 666)));
        s.Plan(1, {{c.day, h8, h9, 0, 24, 0}});
        EngineRun run(c.start);
        run.Start();
        run.Run(pcm, 5);
        if (c.lateTickAt > 0) {
            run.Clock().Set(c.start + c.lateTickAt / 86400);
            run.Tick1();
            run.Clock().Set(c.start + (c.lateTickAt + 1) / 86400);
            run.Tick1();
        }
        for (int i = 0; i < 8; ++i) {
            run.Clock().Set(run.Clock().Now() + 1.0 / 86400);
            run.Tick1();
        }
        EXPECT_EQ(LogLinesWith("a plan event was missed"), c.missed) << c.what;
        run.Shutdown();
    }
}

namespace {

struct Fmt {
    int id;
    const char* ext;
};
const Fmt Formats[] = {{666, "wav"}, {380, "mp3"}, {420, "flac"}, {165, "ogg"}, {45, "aac"}};

// Whether a file decodes without a complaint (FLAC also by its own tool).
std::string DecodeErrors(const std::string& path) {
    std::string e = Decodes(path);
    if (path.size() > 5 && path.substr(path.size() - 5) == ".flac")
        e += RunCommand("flac -t -s '" + path + "' >/dev/null 2>&1 || echo 'flac -t fails'");
    return e;
}

// The file system refuses a file beyond this size (what a disk that fills up
// does to the file being written: a short write, then ENOSPC-like errors).
struct FileSizeLimit {
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() { Lift(); }
    void Set(uint64_t bytes) {
        rlimit r = saved;
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    void Lift() { ::setrlimit(RLIMIT_FSIZE, &saved); }
    rlimit saved{};
};

} // namespace

// Cut where the cursor says, every format's recording decodes without a
// complaint, and the cut is never far before the point asked for.
TEST(RecHostile, FrameCursorCutsAtWholeFrames) {
    for (const Fmt& f : Formats) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, f.id)));
        const auto pcm = ProgrammeSignal(4);
        {
            EngineRun run(At(Y, M, D, 10, 20, 0));
            run.Start();
            run.Run(pcm, 3);
            run.Shutdown();
        }
        ASSERT_EQ(s.Files(1).size(), 1u) << f.ext;
        const std::string whole = ReadFile(s.RecDir(1) + s.Files(1)[0]);
        rec::FrameCursor cur;
        // Fed in odd pieces, as the coder hands its bytes out.
        for (size_t at = 0, step = 1; at < whole.size(); at += step, step = step * 7 % 5003 + 1)
            cur.Feed(reinterpret_cast<const uint8_t*>(whole.data()) + at, std::min(step, whole.size() - at));
        EXPECT_TRUE(cur.Following()) << f.ext;
        EXPECT_NE(cur.AudioStart(), rec::FrameCursor::Unknown) << f.ext;
        EXPECT_LT(cur.AudioStart(), whole.size() / 4) << f.ext;
        for (double part : {0.31, 0.5, 0.77, 0.999}) {
            const auto cut = static_cast<uint64_t>(static_cast<double>(whole.size()) * part);
            const uint64_t end = cur.EndAtOrBefore(cut);
            EXPECT_LE(end, cut) << f.ext;
            EXPECT_GT(end + 20000, cut) << f.ext << " " << part << ": the last whole frame, not an early one";
            const std::string copy = s.Root() + "cut." + f.ext;
            WriteFile(copy, whole.substr(0, end));
            EXPECT_EQ(Decodes(copy), "") << f.ext << " cut at " << end << " for " << cut;
        }
    }
}

// FLAC frames are found by their checksums, taken eight bytes at a time
// between the bytes that may begin a frame header: the checksum of any run
// equals the byte-by-byte one, and a FLAC recording's frame ends are the same
// whether its bytes come one at a time or in large pieces.
TEST(RecHostile, FlacFrameEndsDoNotDependOnHowTheBytesCome) {
    std::vector<uint8_t> bytes(4099);
    uint32_t x = 12345;
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 63, 4099}) {
        uint16_t one = 0x1234;
        for (size_t i = 0; i < n; ++i)
            one = rec::FlacCrc16(one, &bytes[i], 1);
        EXPECT_EQ(rec::FlacCrc16(0x1234, bytes.data(), n), one) << n;
    }
    RecSetup s;
    s.Settings(Ini(Base(s, 1, 420)));
    {
        EngineRun run(At(Y, M, D, 10, 20, 0));
        run.Start();
        run.Run(ProgrammeSignal(4), 3);
        run.Shutdown();
    }
    ASSERT_EQ(s.Files(1).size(), 1u);
    const std::string whole = ReadFile(s.RecDir(1) + s.Files(1)[0]);
    const auto* data = reinterpret_cast<const uint8_t*>(whole.data());
    rec::FrameCursor bytewise, pieces;
    for (size_t i = 0; i < whole.size(); ++i)
        bytewise.Feed(data + i, 1);
    for (size_t at = 0; at < whole.size(); at += 65536)
        pieces.Feed(data + at, std::min<size_t>(65536, whole.size() - at));
    ASSERT_TRUE(bytewise.Following());
    ASSERT_TRUE(pieces.Following());
    EXPECT_EQ(pieces.AudioStart(), bytewise.AudioStart());
    int differ = 0;
    for (uint64_t at = 0; at < whole.size(); at += 997)
        differ += pieces.EndAtOrBefore(at) != bytewise.EndAtOrBefore(at);
    EXPECT_EQ(differ, 0);
    EXPECT_LT(pieces.EndAtOrBefore(whole.size() - 1), whole.size()); // frames were found
}

// A disk that fills while a file is written, in every format: what the
// backlog cannot hold is dropped, the file ends at its last whole frame and
// decodes cleanly; a new file starts when there is room again, named with
// the time it really starts at (WAV: its samples are exactly the input's from
// that moment). A file that the disk never took anything of is not left.
TEST(RecHostile, FullDiskCutsAtAWholeFrameAndGoesOnInANewFile) {
    const auto pcm = ProgrammeSignal(100);
    for (const Fmt& f : Formats) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, f.id)));
        FileSizeLimit limit;
        EngineRun run(At(Y, M, D, 10, 20, 0));
        run.Start();
        run.Run(pcm, 1);
        ASSERT_TRUE(run.Fr(1).IsRecording()) << f.ext;
        const std::string first = run.Fr(1).OutputFN;
        struct stat st {};
        ASSERT_EQ(::stat(first.c_str(), &st), 0);
        limit.Set(static_cast<uint64_t>(st.st_size) + 12345); // in the middle of some frame
        int seconds = 1;
        while (!run.Fr(1).CurrentSegment()->Dropped() && seconds < 95) {
            run.Feed(pcm, 44100);
            ++seconds;
        }
        ASSERT_TRUE(run.Fr(1).CurrentSegment()->Dropped()) << f.ext;
        limit.Lift();
        run.Run(pcm, 2); // the next tick finds room: a new file
        run.Shutdown();
        const std::string stamp = FileTimeStamp(At(Y, M, D, 10, 20, seconds));
        EXPECT_EQ(s.Files(1), (std::vector<std::string>{"A_20261214_102000." + std::string(f.ext),
                                                        "A_" + stamp + "." + f.ext}))
            << f.ext;
        EXPECT_EQ(LogLinesWith("the disk takes no more of the recording " + first), 1u) << f.ext;
        EXPECT_EQ(LogLinesWith("the disk takes bytes again; the recording goes on in"), 1u) << f.ext;
        for (const std::string& name : s.Files(1)) {
            EXPECT_EQ(DecodeErrors(s.RecDir(1) + name), "") << name;
        }
        if (f.id == 666 && s.Files(1).size() == 2) {
            const std::string a = WavData(first), b = WavData(s.RecDir(1) + s.Files(1)[1]);
            EXPECT_EQ(a.size() % 4, 0u);
            EXPECT_TRUE(a == PcmBytes(pcm, 0, a.size() / 4)) << "the first file: the input from its start";
            ASSERT_EQ(b.size(), (run.Fed() - static_cast<uint64_t>(seconds) * 44100) * 4);
            EXPECT_TRUE(b == PcmBytes(pcm, static_cast<uint64_t>(seconds) * 44100, b.size() / 4))
                << "the second file: the input from the second its name says";
        }
    }
}

// The disk takes nothing of a new file, and the recording stops before the
// backlog is full: no empty file is left behind.
TEST(RecHostile, FullDiskLeavesNoEmptyFile) {
    const auto pcm = ProgrammeSignal(2);
    for (const Fmt& f : Formats) {
        RecSetup s;
        s.Settings(Ini(Base(s, 1, f.id)));
        FileSizeLimit limit;
        {
            EngineRun run(At(Y, M, D, 10, 20, 0));
            run.Start();
            run.Tick1(); // the file is made (the coder's settings written)
            ASSERT_TRUE(run.Fr(1).IsRecording()) << f.ext;
            limit.Set(0); // then the disk takes nothing
            run.Feed(pcm, 66150);
            run.Shutdown();
        }
        limit.Lift();
        EXPECT_EQ(s.Files(1), std::vector<std::string>{}) << f.ext;
    }
}
