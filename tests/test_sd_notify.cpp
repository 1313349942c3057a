// The programs under a service manager: a datagram socket of the test's own
// stands where NOTIFY_SOCKET points and receives what systemd would (READY=1,
// WATCHDOG=1, STATUS=..., STOPPING=1). The recorder's watchdog beats only
// while its main loop and its audio delivery both move; a test seam holds the
// main loop and the beats stop meanwhile.
#include "RecHarness.h"
#include "Signal.h"

#include "headless/Watchdog.h"
#include "settings/ServiceNotify.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::rec;
using namespace mirel::test;
using Clock = std::chrono::steady_clock;

namespace {

// A bound unix datagram socket: what the service manager receives.
class NotifyListener {
public:
    // A stale socket file is unlinked first, because bind fails on a path that already exists; the
    // zeroed address keeps a terminating NUL, since at most sun_path minus one byte is copied.
    explicit NotifyListener(std::string path) : path_(std::move(path)) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        EXPECT_LT(path_.size(), sizeof a.sun_path);
        path_.copy(a.sun_path, sizeof a.sun_path - 1);
        ::unlink(path_.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path_;
    }
    // Closing alone would leave the socket file in the folder, so it is unlinked as well.
    ~NotifyListener() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    const std::string& Path() const { return path_; }

    // At is the time of receipt here, not of sending; the beat gaps are measured on it.
    struct Message {
        std::string Text;
        Clock::time_point At;
    };
    // The next datagram, or nothing after timeout.
    std::optional<Message> Next(std::chrono::milliseconds timeout) {
        // A poll time-out or an error both give nothing; a datagram longer than 4096 bytes is cut
        // to that size by recv.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0) return std::nullopt;
        return Message{std::string(buf, static_cast<size_t>(n)), Clock::now()};
    }
    // Every datagram until one equals text (included), at most timeout in all.
    // The last one is text when it came.
    std::vector<Message> Until(const std::string& text, std::chrono::milliseconds timeout) {
        // One deadline is shared by all the waits, each getting only what is left, so a stop
        // without the text means time ran out.
        std::vector<Message> got;
        const auto end = Clock::now() + timeout;
        while (Clock::now() < end) {
            auto m = Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
            if (!m) break;
            got.push_back(*m);
            if (m->Text == text) break;
        }
        return got;
    }
    // Every datagram within window.
    std::vector<Message> During(std::chrono::milliseconds window) {
        // Unlike Until, this keeps waiting through silence until the whole window has passed.
        std::vector<Message> got;
        const auto end = Clock::now() + window;
        while (Clock::now() < end)
            if (auto m = Next(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now())))
                got.push_back(*m);
        return got;
    }

private:
    std::string path_;
    int fd_ = -1;
};

std::vector<std::string> Texts(const std::vector<NotifyListener::Message>& ms) {
    std::vector<std::string> t;
    t.reserve(ms.size());
    for (const auto& m : ms)
        t.push_back(m.Text);
    return t;
}

// Each matching text adds one, since the comparison yields 0 or 1.
size_t Count(const std::vector<NotifyListener::Message>& ms, const std::string& text) {
    size_t n = 0;
    for (const auto& m : ms)
        n += m.Text == text;
    return n;
}

// The last STATUS= text among ms ("" when none).
std::string LastStatus(const std::vector<NotifyListener::Message>& ms) {
    // rfind at position 0 tests for the prefix and substr(7) drops the seven characters of
    // "STATUS="; each later status overrides the earlier.
    std::string s;
    for (const auto& m : ms)
        if (m.Text.rfind("STATUS=", 0) == 0) s = m.Text.substr(7);
    return s;
}

// Sets or removes environment variables for one scope (this process).
class ScopedEnv {
public:
    // Each variable's former value, or its absence, is kept for the destructor; a null value
    // removes the variable for the scope.
    ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
        for (const auto& [k, v] : vars) {
            const char* old = std::getenv(k);
            old_.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
            if (v)
                ::setenv(k, v, 1);
            else
                ::unsetenv(k);
        }
    }
    // Every variable is put back as it was, or removed when it had not been set before.
    ~ScopedEnv() {
        for (const auto& [k, v] : old_) {
            if (v)
                ::setenv(k.c_str(), v->c_str(), 1);
            else
                ::unsetenv(k.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

// A program of this build with exactly env; killed at the end if still running.
class Child {
public:
    // The child gets argv[0] as exe and exactly env, nothing inherited; the char pointers into the
    // local copies need to live only until posix_spawn returns. Stdin reads /dev/null, stdout
    // truncates the log file and stderr is a copy of stdout; a failed spawn leaves pid -1.
    Child(const std::string& exe, const std::vector<std::string>& args, const std::vector<std::string>& env,
          const std::string& logFile) {
        std::vector<std::string> all = {exe}, envCopy = env;
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv, envp;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : envCopy)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // A child not yet reaped by Wait is killed with SIGKILL and reaped for up to 10 s.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait(10);
        }
    }
    pid_t Pid() const { return pid_; }
    void Signal(int sig) { ::kill(pid_, sig); }
    // Exit code, or 128 + signal; -1 on time-out.
    int Wait(int seconds) {
        // waitpid is polled every 10 ms, seconds × 100 times; a reaped child sets pid -1 so the
        // destructor does nothing. A program killed by an unhandled SIGTERM would give 128 + 15 =
        // 143, where the tests expect 0.
        for (int i = 0; i < seconds * 100; ++i) {
            int st = 0;
            if (::waitpid(pid_, &st, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
};

// Converts a clock duration to seconds as a double.
double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The longest time between two WATCHDOG=1 in ms, and how many came after it.
std::pair<double, size_t> LongestBeatGap(const std::vector<NotifyListener::Message>& ms) {
    // The gap is in seconds and only WATCHDOG=1 messages count. For beats at 0, 1, 5, 6, 7 s the
    // gaps are 1, 4, 1, 1: the longest is 4, and the beats from 5 s on give 3, minus the closing
    // one, so 2. Only a strictly longer gap resets the count.
    std::optional<Clock::time_point> last;
    double longest = 0;
    size_t after = 0;
    for (const auto& m : ms) {
        if (m.Text != "WATCHDOG=1") continue;
        if (last) {
            const double gap = Seconds(m.At - *last);
            if (gap > longest) {
                longest = gap;
                after = 0;
            }
        }
        ++after;
        last = m.At;
    }
    return {longest, after > 0 ? after - 1 : 0};
}

// A recorder in real time from a generated file, channel 1 recording all the
// time, with the manager's socket and a watchdog of 2 s.
struct RecorderUnderManager {
    // s is declared first because manager's initializer uses s.Root(); rec, declared last, is
    // destroyed first, so the child is killed before the socket closes.
    RecSetup s;
    NotifyListener manager{s.Root() + "notify"};
    std::unique_ptr<Child> rec;

    explicit RecorderUnderManager(const std::vector<std::string>& extraEnv = {}) {
        // Channel A records into RecDir(1) and deletes nothing; channel B does not record on its
        // own.
        s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) +
                   "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nAUTO_RECORD=0\n");
        WriteWav(s.Root() + "in.wav", ProgrammeSignal(3));
        // A two-second watchdog on the test's socket; the sound libraries point at paths that do
        // not exist, and home and runtime folders lie in the test's root. Extra variables are
        // appended last.
        std::vector<std::string> env = {"NOTIFY_SOCKET=" + manager.Path(),
                                        "WATCHDOG_USEC=2000000",
                                        "XDG_RUNTIME_DIR=" + s.Root(),
                                        "PULSE_SERVER=unix:/nonexistent",
                                        "ALSA_CONFIG_PATH=/nonexistent",
                                        "LANG=C",
                                        "HOME=" + s.Root(),
                                        "PATH=/usr/bin:/bin"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // Headless, reading the generated file instead of a device, with a fixed clock time.
        rec = std::make_unique<Child>(std::string(MIREL_BIN_DIR) + "/MirelRec",
                                      std::vector<std::string>{"--headless", "--settings-dir", s.SetDir(),
                                                               "--input-file", s.Root() + "in.wav", "--clock",
                                                               "2026-12-14 10:00:00"},
                                      env, s.Root() + "rec.log");
    }
    std::string Log() const { return ReadFile(s.Root() + "rec.log"); }
};

// True once something listens on the loopback port, judged by whether a TCP connect succeeds.
bool Accepts(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

// ------------------------------------------------------------ the wrapper

TEST(ServiceNotify, SaysNothingWithoutAManager) {
    // WATCHDOG_USEC alone gives no interval: without NOTIFY_SOCKET the interval is 0 and every
    // send returns false.
    ScopedEnv env{{"NOTIFY_SOCKET", nullptr}, {"WATCHDOG_USEC", "2000000"}};
    ServiceNotify n;
    EXPECT_FALSE(n.Active());
    EXPECT_EQ(n.WatchdogInterval().count(), 0);
    EXPECT_FALSE(n.Ready());
    EXPECT_FALSE(n.Watchdog());
    EXPECT_FALSE(n.Status("x"));
    EXPECT_FALSE(n.Stopping());
}

TEST(ServiceNotify, EachStateReachesTheManagersSocketAsOneLine) {
    TempFolder dir;
    NotifyListener manager(dir.Path() + "notify");
    ScopedEnv env{{"NOTIFY_SOCKET", manager.Path().c_str()}, {"WATCHDOG_USEC", nullptr}};
    ServiceNotify n;
    ASSERT_TRUE(n.Active());
    EXPECT_TRUE(n.Ready());
    EXPECT_TRUE(n.Watchdog());
    // A file name or title with a line feed must not add an assignment of its own.
    EXPECT_TRUE(n.Status("file a\nMAINPID=1\r\nREADY=1"));
    // Expected is "file a MAINPID=1  READY=1": each control byte becomes one space, so \r\n gives
    // two.
    EXPECT_TRUE(n.Stopping());
    // Until stops at STOPPING=1, so exactly the four datagrams are compared, in the order sent.
    const auto got = manager.Until("STOPPING=1", std::chrono::seconds(5));
    EXPECT_EQ(Texts(got), (std::vector<std::string>{"READY=1", "WATCHDOG=1",
                                                    "STATUS=file a MAINPID=1  READY=1", "STOPPING=1"}));
}

TEST(ServiceNotify, StatusTextIsOneBoundedLine) {
    // An 'a' and 300 two-byte characters: 601 bytes in all.
    const std::string turkish = "a" + [] {
        std::string s;
        for (int i = 0; i < 300; ++i)
            s += "\xC4\x9F"; // ğ: two bytes each
        return s;
    }();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"recording: 1 2", "recording: 1 2"},
        {"a\nb", "a b"},
        {"tab\there\x7f\x01", "tab here  "},
        {std::string("nul\0end", 7), "nul end"},
        {std::string(500, 'x'), std::string(400, 'x')},
        {turkish, turkish.substr(0, 399)}, // cut before a character, not inside it
    };
    // Lines are capped at 400 bytes: the 'a' plus 199 characters fills 399 bytes, and a 400th byte
    // would split a character, so that line ends at 399. Tab, DEL, \x01 and an embedded NUL each
    // become a space.
    for (const Case& c : cases)
        EXPECT_EQ(ServiceNotify::OneLine(c.in), c.out) << c.in.substr(0, 20);
}

TEST(ServiceNotify, WatchdogIntervalFollowsTheEnvironment) {
    TempFolder dir;
    NotifyListener manager(dir.Path() + "notify");
    // other is a pid one higher than this process, so WATCHDOG_PID names someone else.
    const std::string self = std::to_string(::getpid()), other = std::to_string(::getpid() + 1);
    struct Case {
        const char* usec;
        const char* pid;
        long long expected;
    } cases[] = {
        {nullptr, nullptr, 0},         {"2000000", nullptr, 2000000}, {"2000000", self.c_str(), 2000000},
        {"2000000", other.c_str(), 0}, // meant for another process (a child of ours)
        {"two seconds", nullptr, 0},
    };
    for (const Case& c : cases) {
        // Each case builds a new ServiceNotify inside its own scoped environment; an interval that
        // does not parse gives 0, like an absent one.
        ScopedEnv env{
            {"NOTIFY_SOCKET", manager.Path().c_str()}, {"WATCHDOG_USEC", c.usec}, {"WATCHDOG_PID", c.pid}};
        EXPECT_EQ(ServiceNotify().WatchdogInterval().count(), c.expected)
            << (c.usec ? c.usec : "-") << " " << (c.pid ? c.pid : "-");
    }
}

// ----------------------------------------------------- the recorder's side

TEST(ServiceStatusLine, SaysWhatRecordsAndWhatIsWrong) {
    struct Case {
        ServiceFacts facts;
        std::string line;
    } cases[] = {
        {{{true, true}, true, true, true, -1}, "recording: 1 2 | stream: on air | input: ok"},
        {{{false, true}, false, false, true, -1}, "recording: 2 | stream: off | input: ok"},
        {{{false, false}, true, false, false, 2},
         "recording: none | stream: off air (retrying) | input: lost (retrying) | alarms: 2"},
        {{{true, false}, false, false, true, 0}, "recording: 1 | stream: off | input: ok | alarms: 0"},
    };
    // The cases show -1 in the last field leaving out the alarms part, while 0 and 2 are printed.
    for (const Case& c : cases)
        EXPECT_EQ(ServiceStatusLine(c.facts), c.line);
}

// A beat needs the delivery to have moved since the last one, unless no
// delivery is expected (the input is lost and retried by the engine).
TEST(ServiceWatchdog, BeatsOnlyWhileTheDeliveryMovesOrTheInputIsDown) {
    TempFolder dir;
    NotifyListener manager(dir.Path() + "notify");
    ScopedEnv env{{"NOTIFY_SOCKET", manager.Path().c_str()}, {"WATCHDOG_USEC", "2000000"}};
    ServiceNotify notify;
    uint64_t frames = 0;
    bool running = true;
    std::vector<std::string> said;
    // The probes read frames and running by reference, so setting them before each Beat changes
    // what it sees.
    WatchdogProbes p;
    p.Delivered = [&] { return frames; };
    p.InputRunning = [&] { return running; };
    p.StartedUp = [] { return true; };
    p.Facts = [&] {
        ServiceFacts f;
        f.InputRunning = running;
        return f;
    };
    p.Say = [&](const std::string& t) { said.push_back(t); };
    ServiceWatchdog dog(notify, p);
    struct Step {
        uint64_t frames;
        bool running, beat;
    } steps[] = {
        {4410, true, true},   // moved
        {4410, true, false},  // stuck with the input running: a hang
        {4410, true, false},  // still stuck (said once)
        {4410, false, true},  // the input is lost and retried: not a hang
        {4410, true, false},  // running again but not moving
        {8820, true, true},   // moving again
        {13230, false, true}, // lost after moving
    };
    // After each Beat, 50 ms of listening confirms that exactly one datagram was sent for a beat
    // and none otherwise.
    for (const Step& s : steps) {
        frames = s.frames;
        running = s.running;
        EXPECT_EQ(dog.Beat(), s.beat) << s.frames << " " << s.running;
        const auto got = manager.During(std::chrono::milliseconds(50));
        EXPECT_EQ(Count(got, "WATCHDOG=1"), s.beat ? 1u : 0u) << s.frames << " " << s.running;
    }
    // A stall is said when it begins and when it ends, not at every beat.
    ASSERT_EQ(said.size(), 4u);
    // Four lines: a start and an end for each of the two stalls, steps two to four and steps five
    // to six.
    EXPECT_NE(said[0].find("not moved"), std::string::npos) << said[0];
    EXPECT_NE(said[1].find("no longer stuck"), std::string::npos) << said[1];
}

// READY=1 waits for the start-up (the first pass has run and what it started
// records), at the latest until the limit.
TEST(ServiceWatchdog, ReadyWaitsForTheStartUpAtMostItsLimit) {
    TempFolder dir;
    NotifyListener manager(dir.Path() + "notify");
    ScopedEnv env{{"NOTIFY_SOCKET", manager.Path().c_str()}, {"WATCHDOG_USEC", "2000000"}};
    ServiceNotify notify;
    struct Case {
        bool startsUp;
        std::chrono::milliseconds limit;
    } cases[] = {{true, std::chrono::seconds(60)}, {false, std::chrono::milliseconds(600)}};
    // In the first case the start-up comes well within 60 s; in the second it never comes, and
    // READY=1 must follow the 600 ms limit.
    for (const Case& c : cases) {
        bool startedUp = false;
        WatchdogProbes p;
        p.Delivered = [] { return uint64_t{0}; };
        p.InputRunning = [] { return false; };
        p.StartedUp = [&] { return startedUp; };
        p.Facts = [] { return ServiceFacts{}; };
        ServiceWatchdog dog(notify, p, c.limit);
        dog.Start();
        // Readiness advances only while Qt events are processed, so waiting is done by pumping
        // them here.
        auto pump = [](std::chrono::milliseconds d) {
            const auto end = Clock::now() + d;
            while (Clock::now() < end)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        };
        // 250 ms is short of both the start-up signal and the 600 ms limit, so neither case may be
        // ready yet.
        pump(std::chrono::milliseconds(250));
        EXPECT_FALSE(dog.IsReady());
        EXPECT_EQ(Count(manager.During(std::chrono::milliseconds(10)), "READY=1"), 0u);
        startedUp = c.startsUp;
        // At most 100 pumps of 50 ms, so about 5 s.
        for (int i = 0; i < 100 && !dog.IsReady(); ++i)
            pump(std::chrono::milliseconds(50));
        EXPECT_TRUE(dog.IsReady()) << c.startsUp;
        const auto got = manager.During(std::chrono::milliseconds(50));
        EXPECT_EQ(Count(got, "READY=1"), 1u);
        // The status sent with READY=1 comes from the default ServiceFacts that Facts returns.
        EXPECT_EQ(LastStatus(got), "recording: none | stream: off | input: ok");
        dog.Stop();
        // Stop sends STOPPING=1 exactly once.
        EXPECT_EQ(Count(manager.During(std::chrono::milliseconds(50)), "STOPPING=1"), 1u);
    }
}

// ------------------------------------------------------------ the programs

TEST(RecorderUnderManager, ReadyOnceRecordingThenBeatsStatusAndStopping) {
    RecorderUnderManager r;
    // READY=1 must arrive within 30 s; the log is printed when it does not.
    const auto start = r.manager.Until("READY=1", std::chrono::seconds(30));
    ASSERT_FALSE(start.empty()) << r.Log();
    ASSERT_EQ(start.back().Text, "READY=1") << r.Log();
    // Ready means recording: the file is there, the status says so.
    EXPECT_EQ(r.s.Files(1).size(), 1u);
    // The status sent before READY=1 already shows channel 1 recording.
    EXPECT_EQ(LastStatus(start), "recording: 1 | stream: off | input: ok | alarms: 0");

    const auto running = r.manager.During(std::chrono::milliseconds(4500));
    // In 4.5 s with a 2 s watchdog at least three beats must come.
    EXPECT_GE(Count(running, "WATCHDOG=1"), 3u) << r.Log();

    // On SIGTERM, STOPPING=1 must come first and the program must then exit with code 0, not by
    // the signal.
    r.rec->Signal(SIGTERM);
    const auto end = r.manager.Until("STOPPING=1", std::chrono::seconds(20));
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end.back().Text, "STOPPING=1");
    EXPECT_EQ(r.rec->Wait(60), 0) << r.Log();
}

TEST(RecorderUnderManager, BeatsStopWhileTheMainLoopIsHeldAndComeBackAfter) {
    // One second after READY=1 the main thread sleeps for four.
    RecorderUnderManager r({"MIREL_TEST_HOLD_MAIN_LOOP=1:4"});
    // READY=1 first; the hold starts a second later.
    const auto start = r.manager.Until("READY=1", std::chrono::seconds(30));
    ASSERT_FALSE(start.empty()) << r.Log();
    ASSERT_EQ(start.back().Text, "READY=1") << r.Log();
    std::vector<NotifyListener::Message> beats = {start.back()};
    const auto until = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < until) {
        auto m = r.manager.Next(std::chrono::milliseconds(200));
        if (m && m->Text == "WATCHDOG=1") beats.push_back(*m);
        // Listening stops early once a gap of at least 3.5 s has been followed by two beats;
        // otherwise it runs the full 15 s.
        if (LongestBeatGap(beats).first >= 3.5 && LongestBeatGap(beats).second >= 2) break;
    }
    const auto [gap, after] = LongestBeatGap(beats);
    EXPECT_GE(gap, 3.5) << "the beats went on while the main loop was held\n" << r.Log();
    EXPECT_GE(after, 2u) << "the beats did not come back after the hold\n" << r.Log();
    r.rec->Signal(SIGTERM);
    EXPECT_EQ(r.rec->Wait(60), 0) << r.Log();
}

TEST(WebUnderManager, ReadyOnceListeningThenBeatsAndStopping) {
    TempFolder dir;
    NotifyListener manager(dir.Path() + "notify");
    const std::string web = std::string(MIREL_BIN_DIR) + "/MirelWeb";
    const uint16_t port = static_cast<uint16_t>(test::FreeLoopbackPort());
    // The web server is told to listen only on loopback at a free port.
    WriteFile(dir.Path() + "MirelRec.ini", "[WEB]\nPORT=" + std::to_string(port) + "\nBIND=127.0.0.1\n");
    const std::string set =
        RunCommand("printf 'pass word\\n' | HOME='" + dir.Path() + "' '" + web +
                   "' --set-password --settings-dir '" + dir.Path() + "' 2>&1; echo rc=$?");
    // The password is piped in, and "echo rc=$?" appends the exit status, so a failing command
    // shows up together with its output.
    ASSERT_NE(set.find("rc=0"), std::string::npos) << set;

    // Only the listed variables reach the server, its cache included, all inside the temporary
    // folder.
    Child w(web, {"--settings-dir", dir.Path()},
            {"NOTIFY_SOCKET=" + manager.Path(), "WATCHDOG_USEC=2000000", "XDG_RUNTIME_DIR=" + dir.Path(),
             "XDG_CACHE_HOME=" + dir.Path() + "cache", "HOME=" + dir.Path(), "LANG=C", "PATH=/usr/bin:/bin"},
            dir.Path() + "web.log");
    const auto start = manager.Until("READY=1", std::chrono::seconds(30));
    ASSERT_FALSE(start.empty()) << ReadFile(dir.Path() + "web.log");
    ASSERT_EQ(start.back().Text, "READY=1") << ReadFile(dir.Path() + "web.log");
    // By the time READY=1 arrives, the port must already accept connections.
    EXPECT_TRUE(Accepts(port)) << "ready before it listens";
    EXPECT_EQ(LastStatus(start), "listening on http://127.0.0.1:" + std::to_string(port) + "/");

    const auto running = manager.During(std::chrono::milliseconds(3500));
    // In 3.5 s with a 2 s watchdog at least two beats must come.
    EXPECT_GE(Count(running, "WATCHDOG=1"), 2u);

    w.Signal(SIGTERM);
    const auto end = manager.Until("STOPPING=1", std::chrono::seconds(20));
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end.back().Text, "STOPPING=1");
    // SIGTERM must end in STOPPING=1 and exit code 0.
    EXPECT_EQ(w.Wait(60), 0) << ReadFile(dir.Path() + "web.log");
}
