// The off-site copies: the finished-recordings journal the recorder appends
// to, and MirelArchive copying, checking and journalling through real rclone.
#include "TestUtil.h"

#include "settings/Cleanup.h"
#include "settings/FinishedJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {

void AppendRaw(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

} // namespace

TEST(FinishedJournal, LinesReadBackAndDamagedOnesSkipped) {
    TempFolder d;
    const std::string journal = d.File(FinishedJournalName);
    FinishedRecording a{d.File("A20261213_100000.mp3"),
                        1,
                        EncodeDateTime(2026, 12, 13, 10, 0, 0),
                        "",
                        44100 * 3600,
                        57600000};
    FinishedRecording b{d.File("we\"ird\\ name\n.mp3"), 2, 0, "2026-12-13T11:00:00+03:00", 5, 6};
    ASSERT_TRUE(AppendFinished(d.Path(), a));
    AppendRaw(journal, "not json\n{\"alarm\":\"silence\"}\n{\"file\":\"x\",\"nested\":{\"a\":1}}\n");
    ASSERT_TRUE(AppendFinished(d.Path(), b));
    AppendRaw(journal, "{\"file\":\"/torn/A20261213_1200"); // a writer died mid-line

    const std::vector<FinishedRecording> got = ReadFinished(journal);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].File, a.File);
    EXPECT_EQ(got[0].Channel, 1);
    EXPECT_EQ(got[0].StartIso, IsoWithOffset(a.Start));
    EXPECT_EQ(got[0].LengthSamples, 44100 * 3600);
    EXPECT_EQ(got[0].SizeBytes, 57600000);
    EXPECT_EQ(got[1].File, b.File);
    EXPECT_EQ(got[1].StartIso, b.StartIso);

    // Reading on from an offset: the torn line is not consumed, and is read
    // once it is whole.
    uint64_t end = 0;
    EXPECT_EQ(ReadFinished(journal, 0, &end).size(), 2u);
    AppendRaw(journal, "00.mp3\",\"channel\":1}\n");
    uint64_t end2 = 0;
    const std::vector<FinishedRecording> more = ReadFinished(journal, end, &end2);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].File, "/torn/A20261213_120000.mp3");
    EXPECT_EQ(end2, ReadFile(journal).size());
}

TEST(FinishedJournal, EveryLineIsOneWholeWrite) {
    // Several writers at once (two recorders would not share a folder, but a
    // recorder and a tool might): no line is ever mixed with another.
    TempFolder d;
    constexpr int Writers = 4, Lines = 200;
    std::vector<pid_t> kids;
    for (int w = 0; w < Writers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < Lines; ++i)
                AppendFinished(d.Path(), {d.File(std::string(300, static_cast<char>('a' + w)) + ".mp3"), w, 0,
                                          "", i, i});
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids)
        ::waitpid(k, nullptr, 0);
    EXPECT_EQ(ReadFinished(d.File(FinishedJournalName)).size(), static_cast<size_t>(Writers * Lines));
}

// MirelArchive against real rclone: a WebDAV server of rclone's on loopback
// over a temporary folder, and rclone's local backend.
namespace {

using namespace std::chrono_literals;

const std::string ArchiveProgram = std::string(MIREL_BIN_DIR) + "/MirelArchive";

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// A child process with an argument list; killed and reaped at the end.
class Child {
public:
    Child(std::vector<std::string> args, std::vector<std::string> env = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            for (std::string& e : env)
                ::putenv(e.data());
            ::setpgid(0, 0);
            std::vector<char*> argv;
            argv.reserve(args.size() + 1);
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t Pid() const { return pid_; }
    void Signal(int sig) { ::kill(pid_, sig); }
    // Waits for the end; true when it ended within limit.
    bool WaitEnd(std::chrono::milliseconds limit) {
        return WaitUntil([&] { return done_ = ::waitpid(pid_, &status_, WNOHANG) == pid_; }, limit);
    }
    // The exit code once ended (WaitEnd), else -1.
    int ExitCode() const { return done_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
};

bool Listening(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// `rclone serve webdav` over folder on port.
std::unique_ptr<Child> ServeWebDav(const std::string& folder, int port) {
    auto c = std::make_unique<Child>(std::vector<std::string>{"rclone", "serve", "webdav", folder, "--addr",
                                                              "127.0.0.1:" + std::to_string(port), "--config",
                                                              "/dev/null"});
    EXPECT_TRUE(WaitUntil([&] { return Listening(port); }, 15s)) << "rclone serve webdav did not start";
    return c;
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

std::string Random(size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 g(seed);
    for (char& c : s)
        c = static_cast<char>(g());
    return s;
}

// A recording name dated daysAgo before today: "<prefix>yyyymmdd_hhmmss.mp3".
std::string RecName(const std::string& prefix, int daysAgo, int hour) {
    const DateParts d = DecodeDate(Now() - daysAgo);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%04d%02d%02d_%02d0000.mp3", prefix.c_str(), d.Year, d.Month, d.Day,
                  hour);
    return buf;
}

// One station: its settings folder, recording folder and remote.
struct StationFixture {
    TempFolder settings, rec, remote; // remote: the folder behind the rclone remote
    std::string remotePath;           // [ARCHIVE] REMOTE

    // kind "webdav" (port: the server's) or "local".
    void Configure(const std::string& kind, int port, const std::string& extra = "") {
        std::string conf;
        if (kind == "webdav") {
            conf =
                "[t]\ntype = webdav\nurl = http://127.0.0.1:" + std::to_string(port) + "\nvendor = other\n";
            remotePath = "t:";
        } else {
            conf = "[t]\ntype = local\n";
            remotePath = "t:" + remote.Path();
        }
        WriteFile(settings.File("rclone.conf"), conf);
        WriteFile(settings.File("MirelRec.ini"), "[ARCHIVE]\nREMOTE=" + remotePath +
                                                     "\nRCLONE_CONFIG=" + settings.File("rclone.conf") +
                                                     "\nRETRY_SECONDS=1\n" + extra);
    }
    // A finished recording of size bytes, journalled as the recorder does.
    std::string Finish(const std::string& name, size_t size, unsigned seed) {
        WriteFile(rec.File(name), Random(size, seed));
        std::string error;
        EXPECT_TRUE(AppendFinished(settings.Path(),
                                   {rec.File(name), 1, Now(), "", 0, static_cast<int64_t>(size)}, &error))
            << error;
        return name;
    }
    std::vector<ArchivedRecording> Archived() const {
        return ReadArchived(settings.File(ArchiveJournalName));
    }
    std::unique_ptr<Child> Start(std::vector<std::string> env = {}) {
        return std::make_unique<Child>(
            std::vector<std::string>{ArchiveProgram, "--settings-dir", settings.Path()}, std::move(env));
    }
    bool WaitArchived(size_t n, std::chrono::milliseconds limit = 60s) {
        return WaitUntil([&] { return Archived().size() >= n; }, limit);
    }
};

} // namespace

TEST(Archive, CopiesChecksJournalsAndKeepsUntilArchived) {
    struct Case {
        const char* kind;
        const char* checked; // what the remote allows to be compared
        bool noDaemon;       // an rclone that cannot run "rclone rcd": each step runs rclone itself
    };
    for (const Case c :
         {Case{"webdav", "size", false}, Case{"local", "md5", false}, Case{"local", "md5", true}}) {
        SCOPED_TRACE(std::string(c.kind) + (c.noDaemon ? " without rclone rcd" : ""));
        StationFixture st;
        const int port = test::FreeLoopbackPort();
        std::unique_ptr<Child> server;
        if (std::string(c.kind) == "webdav") server = ServeWebDav(st.remote.Path(), port);
        std::string program;
        if (c.noDaemon) {
            WriteFile(
                st.settings.File("rclone-no-rcd"),
                "#!/bin/sh\nfor a in \"$@\"; do [ \"$a\" = rcd ] && exit 1; done\nexec rclone \"$@\"\n");
            std::filesystem::permissions(st.settings.File("rclone-no-rcd"),
                                         std::filesystem::perms::owner_all);
            program = "RCLONE=" + st.settings.File("rclone-no-rcd") + "\n";
        }
        // Remote retention: only recordings dated before 30 days ago go.
        st.Configure(c.kind, port, "REMOTE_DELETE_PERIOD=30\nKEEP_UNTIL_ARCHIVED=1\n" + program);
        const std::string old = RecName("Z", 40, 0), young = RecName("Z", 5, 0);
        for (const std::string& n : {old, young, std::string("notes.txt"), old + ".txt"})
            WriteFile(st.remote.File(n), "kept");

        const std::vector<std::string> names = {st.Finish(RecName("A", 3, 10), 300000, 1),
                                                st.Finish(RecName("A", 3, 11), 0, 2),
                                                st.Finish(RecName("A", 3, 12), 70000, 3)};
        const std::string unarchived = RecName("A", 3, 13);
        WriteFile(st.rec.File(unarchived), "not in the journal");
        auto archiver = st.Start();
        ASSERT_TRUE(st.WaitArchived(3)) << ReadFile(st.settings.File("MirelArchiveErr.txt"));
        // Without the daemon the copies ran rclone each time, and the log says so.
        EXPECT_EQ(ReadFile(st.settings.File("MirelArchiveErr.txt")).find("rclone rcd cannot be used") !=
                      std::string::npos,
                  c.noDaemon);

        const std::vector<ArchivedRecording> a = st.Archived();
        ASSERT_EQ(a.size(), 3u);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(a[i].File, st.rec.File(names[i])); // in order
            EXPECT_EQ(a[i].Checked, c.checked);
            EXPECT_EQ(ReadFile(st.remote.File(names[i])), ReadFile(st.rec.File(names[i]))) << names[i];
        }
        std::vector<std::string> expected = names;
        expected.insert(expected.end(), {young, "notes.txt", old + ".txt"});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(st.remote.Path()), expected); // the old recording gone, no ".partial" left

        // SIGTERM ends it.
        archiver->Signal(SIGTERM);
        EXPECT_TRUE(archiver->WaitEnd(5s));

        // The recorder's cleanup with KEEP_UNTIL_ARCHIVED keeps the one not yet copied.
        std::atomic<double> last{0.0};
        EXPECT_EQ(DeleteOldFiles(st.rec.Path(), 1, false, Now(), last, ReadArchiveHold(st.settings.Path())),
                  3);
        EXPECT_EQ(Names(st.rec.Path()), std::vector<std::string>{unarchived});
    }
}

TEST(Archive, BacklogOfAStoppedServerDrainsInOrder) {
    StationFixture st;
    const int port = test::FreeLoopbackPort();
    st.Configure("webdav", port);
    std::vector<std::string> names = {st.Finish(RecName("B", 1, 1), 1000, 1),
                                      st.Finish(RecName("B", 1, 2), 2000, 2)};
    auto archiver = st.Start();
    // No server: the failure is logged, nothing is journalled, the backlog grows.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFile(st.settings.File("MirelArchiveErr.txt")).find("not copied") != std::string::npos;
        },
        30s));
    names.push_back(st.Finish(RecName("B", 1, 3), 3000, 3));
    names.push_back(st.Finish(RecName("B", 1, 0), 4000, 4)); // finished last, copied last
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(st.Archived().empty());

    auto server = ServeWebDav(st.remote.Path(), port);
    ASSERT_TRUE(st.WaitArchived(4)) << ReadFile(st.settings.File("MirelArchiveErr.txt"));
    const std::vector<ArchivedRecording> a = st.Archived();
    ASSERT_EQ(a.size(), 4u);
    for (size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(a[i].File, st.rec.File(names[i]));
        EXPECT_EQ(ReadFile(st.remote.File(names[i])), ReadFile(st.rec.File(names[i])));
    }
}

TEST(Archive, KilledMidUploadLeavesNoCutFileAndLosesNothing) {
    StationFixture st;
    const int port = test::FreeLoopbackPort();
    auto server = ServeWebDav(st.remote.Path(), port);
    st.Configure("webdav", port);
    const std::string big = st.Finish(RecName("C", 1, 1), 24u << 20, 7);
    const std::string small = st.Finish(RecName("C", 1, 2), 5000, 8);
    // Slowed uploads (rclone takes any flag from RCLONE_<FLAG>).
    const std::vector<std::string> slow = {"RCLONE_BWLIMIT=2M"};
    auto upload_started = [&] {
        std::error_code ec;
        return std::filesystem::file_size(st.remote.File(big + ".partial"), ec) > 0 && !ec;
    };

    // Stopped with SIGTERM mid-upload: ends within 5 s, its rclone too.
    {
        auto archiver = st.Start(slow);
        ASSERT_TRUE(WaitUntil(upload_started, 30s));
        archiver->Signal(SIGTERM);
        EXPECT_TRUE(archiver->WaitEnd(5s));
    }
    // Killed with SIGKILL mid-upload: its rclone dies with it.
    {
        std::filesystem::remove(st.remote.File(big + ".partial"));
        auto archiver = st.Start(slow);
        ASSERT_TRUE(WaitUntil(upload_started, 30s));
        archiver->Signal(SIGKILL);
        EXPECT_TRUE(archiver->WaitEnd(5s));
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(Exists(st.remote.File(big))) << "a cut upload under the recording's name";
        EXPECT_TRUE(st.Archived().empty());
        const auto a = std::filesystem::file_size(st.remote.File(big + ".partial"));
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(std::filesystem::file_size(st.remote.File(big + ".partial")), a) << "an upload runs on";
    }
    // Restarted: both copied once, whole, under their names only.
    auto archiver = st.Start();
    ASSERT_TRUE(st.WaitArchived(2)) << ReadFile(st.settings.File("MirelArchiveErr.txt"));
    const std::vector<ArchivedRecording> a = st.Archived();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].File, st.rec.File(big));
    EXPECT_EQ(a[1].File, st.rec.File(small));
    EXPECT_EQ(Names(st.remote.Path()), (std::vector<std::string>{big, small}));
    EXPECT_EQ(ReadFile(st.remote.File(big)), ReadFile(st.rec.File(big)));
    EXPECT_EQ(ReadFile(st.remote.File(small)), ReadFile(st.rec.File(small)));
}

TEST(Archive, MissingRcloneOrRemoteIsAClearErrorAndItKeepsRunning) {
    struct Case {
        const char* extra;
        const char* said;
    };
    for (const Case c : {Case{"RCLONE=/nonexistent/rclone\n", "rclone cannot be run"},
                         Case{"", "is not in rclone's configuration"}}) {
        SCOPED_TRACE(c.said);
        StationFixture st;
        st.Configure("local", 0, c.extra);
        if (std::string(c.extra).empty()) // a remote name the configuration lacks
            WriteFile(st.settings.File("MirelRec.ini"),
                      "[ARCHIVE]\nREMOTE=nosuch:x/\nRCLONE_CONFIG=" + st.settings.File("rclone.conf") +
                          "\nRETRY_SECONDS=1\n");
        st.Finish(RecName("D", 1, 1), 100, 1);
        auto archiver = st.Start();
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ReadFile(st.settings.File("MirelArchiveErr.txt")).find(c.said) != std::string::npos;
            },
            30s))
            << ReadFile(st.settings.File("MirelArchiveErr.txt"));
        EXPECT_EQ(::waitpid(archiver->Pid(), nullptr, WNOHANG), 0); // still running
        archiver->Signal(SIGTERM);
        EXPECT_TRUE(archiver->WaitEnd(5s));
    }
}

TEST(Archive, CredentialsInTheRemoteAreNeverWrittenOut) {
    // An on-the-fly remote carrying its password: the journal and the log
    // name the remote without it, whether the copy fails or succeeds.
    StationFixture st;
    const int port = test::FreeLoopbackPort();
    const std::string obscured = RunCommand("rclone obscure topsecretpw | tr -d '\\n'");
    ASSERT_FALSE(obscured.empty());
    WriteFile(st.settings.File("MirelRec.ini"),
              "[ARCHIVE]\nREMOTE=:webdav,url='http://127.0.0.1:" + std::to_string(port) +
                  "',vendor=other,user=u,pass=" + obscured + ":\nRETRY_SECONDS=1\n");
    const std::string name = st.Finish(RecName("E", 1, 1), 1000, 1);
    auto archiver = st.Start();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return ReadFile(st.settings.File("MirelArchiveErr.txt")).find("not copied") != std::string::npos;
        },
        30s));
    auto server = std::make_unique<Child>(std::vector<std::string>{
        "rclone", "serve", "webdav", st.remote.Path(), "--addr", "127.0.0.1:" + std::to_string(port),
        "--user", "u", "--pass", "topsecretpw", "--config", "/dev/null"});
    ASSERT_TRUE(st.WaitArchived(1)) << ReadFile(st.settings.File("MirelArchiveErr.txt"));
    EXPECT_EQ(ReadFile(st.remote.File(name)), ReadFile(st.rec.File(name)));
    for (const std::string& file :
         {st.settings.File(ArchiveJournalName), st.settings.File("MirelArchiveErr.txt")}) {
        const std::string text = ReadFile(file);
        EXPECT_EQ(text.find(obscured), std::string::npos) << text;
        EXPECT_EQ(text.find("topsecretpw"), std::string::npos) << text;
    }
}

TEST(Archive, TellsTheServiceManagerWhenReadyAndStopping) {
    StationFixture st;
    st.Configure("local", 0);
    const std::string socketPath = st.settings.File("notify.sock");
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto said = [&](const std::string& what) {
        std::string all;
        const bool ok = WaitUntil(
            [&] {
                char buf[512];
                const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) all.append(buf, static_cast<size_t>(n)).push_back('\n');
                return all.find(what) != std::string::npos;
            },
            30s);
        EXPECT_TRUE(ok) << what << " not among: " << all;
    };
    auto archiver = st.Start({"NOTIFY_SOCKET=" + socketPath});
    said("READY=1");
    archiver->Signal(SIGTERM);
    said("STOPPING=1");
    EXPECT_TRUE(archiver->WaitEnd(5s));
    ::close(fd);
}

TEST(Archive, TransfersOutOfRangeAreAUsageError) {
    for (const char* bad : {"0", "17", "-1", "x", "4x", " 4", ""}) {
        SCOPED_TRACE(bad);
        Child c({ArchiveProgram, "--transfers", bad, "--settings-dir", "/nonexistent"});
        ASSERT_TRUE(c.WaitEnd(10s));
        EXPECT_EQ(c.ExitCode(), 1);
    }
    Child c({ArchiveProgram, "--transfers"}); // the value missing
    ASSERT_TRUE(c.WaitEnd(10s));
    EXPECT_EQ(c.ExitCode(), 1);
}

TEST(Archive, SeveralStationsUploadAtOnceEachInItsOrder) {
    // Three stations on one WebDAV server (each in its own folder there),
    // --transfers 3: uploads of different stations run at once, never two of
    // one station; stopped mid-upload and started again, every file arrives
    // once, whole, in each station's journal order.
    constexpr int Stations = 3;
    TempFolder served;
    const int port = test::FreeLoopbackPort();
    auto server = ServeWebDav(served.Path(), port);
    std::vector<std::unique_ptr<StationFixture>> st;
    std::vector<std::vector<std::string>> names(Stations);
    std::vector<std::string> args = {ArchiveProgram, "--transfers", "3"};
    for (int s = 0; s < Stations; ++s) {
        st.push_back(std::make_unique<StationFixture>());
        StationFixture& f = *st.back();
        const std::string folder = "st" + std::to_string(s);
        WriteFile(f.settings.File("rclone.conf"), "[t]\ntype = webdav\nurl = http://127.0.0.1:" +
                                                      std::to_string(port) + "\nvendor = other\n");
        WriteFile(f.settings.File("MirelRec.ini"), "[ARCHIVE]\nREMOTE=t:" + folder +
                                                       "/\nRCLONE_CONFIG=" + f.settings.File("rclone.conf") +
                                                       "\nRETRY_SECONDS=1\n");
        f.remotePath = served.File(folder);
        const std::string prefix(1, static_cast<char>('F' + s));
        // Finished out of name order: the journal's order is the one kept.
        for (int hour : {3, 1, 2, 0})
            names[s].push_back(f.Finish(RecName(prefix, 1, hour), (3u << 20) + 1000 * hour + s,
                                        static_cast<unsigned>(10 * s + hour)));
        args.insert(args.end(), {"--settings-dir", f.settings.Path()});
    }
    // The .partial uploads on the server, per station.
    auto partials = [&] {
        std::vector<int> n(Stations, 0);
        for (int s = 0; s < Stations; ++s) {
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(st[s]->remotePath, ec))
                if (e.path().extension() == ".partial") ++n[s];
        }
        return n;
    };
    {
        // Slowed uploads (each rclone at 1 MB/s): several stations' uploads
        // are seen running together, never two of one station.
        Child archiver(args, {"RCLONE_BWLIMIT=1M"});
        bool twoOfOne = false;
        ASSERT_TRUE(WaitUntil(
            [&] {
                const std::vector<int> n = partials();
                twoOfOne |= std::any_of(n.begin(), n.end(), [](int k) { return k > 1; });
                return std::count_if(n.begin(), n.end(), [](int k) { return k > 0; }) >= 2;
            },
            30s));
        EXPECT_FALSE(twoOfOne);
        // Stopped mid-upload: it ends promptly, and so do its rclone runs.
        archiver.Signal(SIGTERM);
        EXPECT_TRUE(archiver.WaitEnd(5s));
        auto sizes = [&] {
            std::uintmax_t total = 0;
            for (int s = 0; s < Stations; ++s) {
                std::error_code ec;
                for (const auto& e : std::filesystem::directory_iterator(st[s]->remotePath, ec))
                    total += e.file_size();
            }
            return total;
        };
        const std::uintmax_t before = sizes();
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(sizes(), before) << "an upload runs on after the stop";
    }
    // Started again at full speed: everything arrives once.
    Child archiver(args);
    for (int s = 0; s < Stations; ++s)
        ASSERT_TRUE(st[s]->WaitArchived(names[s].size()))
            << ReadFile(st[s]->settings.File("MirelArchiveErr.txt"));
    archiver.Signal(SIGTERM);
    EXPECT_TRUE(archiver.WaitEnd(5s));
    for (int s = 0; s < Stations; ++s) {
        SCOPED_TRACE(s);
        const std::vector<ArchivedRecording> a = st[s]->Archived();
        ASSERT_EQ(a.size(), names[s].size()); // no file journalled twice
        for (size_t i = 0; i < names[s].size(); ++i) {
            EXPECT_EQ(a[i].File, st[s]->rec.File(names[s][i])); // the journal's order
            EXPECT_EQ(ReadFile(served.File("st" + std::to_string(s) + "/" + names[s][i])),
                      ReadFile(st[s]->rec.File(names[s][i])));
        }
        std::vector<std::string> expected = names[s];
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(st[s]->remotePath), expected); // nothing under .partial left
    }
}

TEST(Archive, ItsRcloneDaemonAnswersOnlyItsOwnPassword) {
    // The copies go through an `rclone rcd` on loopback: any local user could
    // connect to it, so it takes only a password made at random, which is
    // neither on its command line nor written out.
    StationFixture st;
    st.Configure("local", 0);
    st.Finish(RecName("G", 1, 1), 1000, 1);
    auto archiver = st.Start();
    ASSERT_TRUE(st.WaitArchived(1)) << ReadFile(st.settings.File("MirelArchiveErr.txt"));
    // The daemon: the archiver's child running "rcd".
    std::string cmdline, environ;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = ReadFile(e.path().string() + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.size() < close + 4) continue;
        if (std::atoi(stat.c_str() + close + 4) != archiver->Pid()) continue; // the parent's pid
        std::string c = ReadFile(e.path().string() + "/cmdline");
        if (c.find(std::string("\0rcd\0", 5)) == std::string::npos) continue;
        cmdline = c;
        environ = ReadFile(e.path().string() + "/environ");
    }
    ASSERT_FALSE(cmdline.empty()) << "no rclone rcd under the archiver";
    std::string pass;
    const size_t at = environ.find(std::string("\0RCLONE_RC_PASS=", 16));
    ASSERT_NE(at, std::string::npos);
    pass = environ.substr(at + 16, environ.find('\0', at + 16) - at - 16);
    ASSERT_GE(pass.size(), 32u);
    const size_t u = environ.find(std::string("\0RCLONE_RC_USER=", 16));
    ASSERT_NE(u, std::string::npos);
    const std::string user = environ.substr(u + 16, environ.find('\0', u + 16) - u - 16);
    EXPECT_EQ(cmdline.find(pass), std::string::npos);
    EXPECT_EQ(cmdline.find("rc-pass"), std::string::npos);
    EXPECT_EQ(cmdline.find("rc-no-auth"), std::string::npos);
    for (const std::string& file :
         {st.settings.File(ArchiveJournalName), st.settings.File("MirelArchiveErr.txt")})
        EXPECT_EQ(ReadFile(file).find(pass), std::string::npos);
    const size_t addr = cmdline.find("127.0.0.1:");
    ASSERT_NE(addr, std::string::npos);
    const int port = std::atoi(cmdline.c_str() + addr + 10);
    // Asked without its password, or with a wrong one, it refuses; asked
    // with it, it answers (so the port asked is the daemon's).
    std::string right = "-u ";
    right += user;
    right += ':';
    right += pass;
    right += ' ';
    struct Ask {
        std::string auth, status;
    };
    for (const Ask& a : {Ask{"", "401"}, Ask{"-u u:p ", "401"}, Ask{right, "200"}}) {
        const std::string& auth = a.auth;
        const std::string status = RunCommand(
            "curl -s -m 10 -o /dev/null -w '%{http_code}' -X POST -H 'Content-Type: application/json' "
            "-d '{}' " +
            auth + "http://127.0.0.1:" + std::to_string(port) + "/rc/noop");
        EXPECT_EQ(status, a.status) << auth;
    }
    archiver->Signal(SIGTERM);
    EXPECT_TRUE(archiver->WaitEnd(5s));
}
