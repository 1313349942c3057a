// Endurance runs of MirelRec from outside (`make soak`; hours, not part of
// `make test`). Each phase prints its figures and fails loudly:
//   day      a day of audio (SOAK_HOURS, default 24) through
//            `MirelRec --headless --fast --input-once`, hourly files on both
//            recording channels (MP3 64 kbps mono and 16-bit WAV): one file
//            per hour each, decoded lengths adding up to the input exactly,
//            resident memory flat from the second hour on.
//   stall    real time, 60 s: every write to the recordings stalls for 10 s
//            (the MIREL_TEST_STALL_FILE seam): the WAV channel holds the
//            input to its end byte for byte, the MP3 channel is as long.
//   full     real time, 90 s, as root: the MP3 channel's disk (a small tmpfs)
//            fills up across a file switch and frees again: one report per
//            file, the new file whole once the space returns, the WAV channel
//            on another disk untouched.
//   icecast  real time (SOAK_ICECAST_MINUTES, default 60): the network channel
//            against an Icecast restarted every SOAK_RESTART_SECONDS (default
//            180): connected at least 95 % of the time, the recording channels
//            untouched (checked as in stall).
// Usage: soak_rec [phase...]   (all four without arguments)
#include "IcecastServer.h"
#include "RecHarness.h"

#include "settings/rGlobals.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;
using Clock = std::chrono::steady_clock;

namespace {

// The lowest MP3 row whose frames hold the encoder's gapless information
// (delay and padding), without which no decoder can give the exact length.
constexpr int Mp3Row = 350; // MP3 64 kbps 44100 Hz mono, channel 2
constexpr int WavRow = 644; // WAV 16 bits 22050 Hz mono, channel 1
constexpr uint64_t RateOf(int ch) { return ch == 1 ? 22050 : 44100; }

int EnvInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

std::string Q(const std::string& s) { return "'" + s + "'"; }

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

bool failedAny = false;
void Check(bool ok, const std::string& what) {
    std::printf("  %s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    std::fflush(stdout);
    if (!ok) failedAny = true;
}

// MirelRec with its output in a log file.
class Rec {
public:
    Rec(const std::vector<std::string>& args, const std::string& log, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + log.substr(0, log.rfind('/')),
                                        "PULSE_SERVER=unix:/nonexistent", "LANG=C", "PATH=/usr/bin:/bin",
                                        "HOME=" + log.substr(0, log.rfind('/'))};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<std::string> all = {"--headless"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = SpawnRecorder(all, env, log, log);
    }
    ~Rec() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait(10);
        }
    }
    pid_t Pid() const { return pid_; }
    bool Running() {
        if (pid_ <= 0) return false;
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return false;
        }
        return true;
    }
    // Exit code (128 + signal), -1 when still running after `seconds`.
    int Wait(int seconds) {
        const auto end = Clock::now() + std::chrono::seconds(seconds);
        while (Running() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return pid_ > 0 ? -1 : code_;
    }
    void Signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    // Resident memory in kB (0 when gone).
    long RssKb() const {
        const std::string s = ReadFile("/proc/" + std::to_string(pid_) + "/status");
        const size_t p = s.find("VmRSS:");
        return p == std::string::npos ? 0 : std::atol(s.c_str() + p + 6);
    }

private:
    pid_t pid_ = -1;
    int code_ = -1;
};

// Samples in a file, decoded (mono at the file's own rate).
uint64_t DecodedSamples(const std::string& path) {
    const std::string n = RunCommand("ffmpeg -v error -i " + Q(path) + " -f s16le -ac 1 - | wc -c");
    return std::strtoull(n.c_str(), nullptr, 10) / 2;
}

struct ChannelResult {
    size_t files = 0;
    uint64_t samples = 0;
    std::vector<uint64_t> each;
};

// Every recording in a folder (sorted by name, so by time), decoded.
ChannelResult Measure(const std::string& dir) {
    ChannelResult r;
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && std::string(e->d_name) != "filler") names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& f : names) {
        const uint64_t n = DecodedSamples(dir + f);
        r.each.push_back(n);
        r.samples += n;
        ++r.files;
    }
    return r;
}

std::string Settings(const std::string& dirA, int rowA, const std::string& dirB, const std::string& extra = "") {
    return "[RECORD_A]\nPATH=" + dirA + "\nOUT_PROP_ID=" + std::to_string(rowA) +
           "\nDELETE_PERIOD=0\nAUTO_RECORD=1\n[RECORD_B]\nPATH=" + dirB + "\nOUT_PROP_ID=" + std::to_string(Mp3Row) +
           "\nDELETE_PERIOD=0\nAUTO_RECORD=1\n" + extra;
}

// In real time the recordings begin at the first tick, a moment after the
// input: the WAV channel (16-bit 44.1 kHz stereo, the input's own format)
// must hold the input's last part byte for byte, nothing lost or doubled.
// Returns its length in frames, or 0 when it is not the input's tail.
uint64_t TailOfInput(const std::string& dir, const std::string& input) {
    const std::string rec = "for f in " + Q(dir) + "*.wav; do ffmpeg -v error -i \"$f\" -f s16le -; done";
    const uint64_t bytes = std::strtoull(RunCommand(rec + " | wc -c").c_str(), nullptr, 10);
    const std::string got = RunCommand(rec + " | md5sum");
    const std::string want = RunCommand("ffmpeg -v error -i " + Q(input) + " -f s16le - | tail -c " +
                                        std::to_string(bytes) + " | md5sum");
    const uint64_t all = std::strtoull(
        RunCommand("ffmpeg -v error -i " + Q(input) + " -f s16le - | wc -c").c_str(), nullptr, 10);
    const double recorded = static_cast<double>(bytes) / 4 / 44100, whole = static_cast<double>(all) / 4 / 44100;
    std::printf("  WAV channel: %.3f s recorded of %.3f s input (from %.3f s on)\n", recorded, whole, whole - recorded);
    return bytes > 0 && got == want && all - bytes < 4 * 44100 * 5 ? bytes / 4 : 0;
}

// Every day recorded, a new file every hour.
void HourlyPlans(RecSetup& s) {
    std::vector<RecSetup::Period> week;
    for (int d = 1; d <= 7; ++d) week.push_back({d, 0.0, 1.0, 0, 1, 0});
    s.Plan(1, week);
    s.Plan(2, week);
}

// A tone with a slow level change, seconds long, as FLAC (44.1 kHz stereo).
std::string MakeInput(const std::string& dir, int seconds) {
    std::string f = dir + "input-" + std::to_string(seconds) + ".flac";
    RunCommand("ffmpeg -v error -y -f lavfi -i " +
               Q("aevalsrc=0.3*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*t/7))|0.2*sin(2*PI*554*t):s=44100:d=" +
                 std::to_string(seconds)) +
               " -c:a flac -compression_level 0 " + Q(f));
    return f;
}

int CountLines(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// ------------------------------------------------------------------- day

void Day() {
    const int hours = EnvInt("SOAK_HOURS", 24);
    std::printf("day: %d hours of audio at full speed, hourly files on both recording channels\n", hours);
    RecSetup s;
    s.Settings(Settings(s.RecDir(1), WavRow, s.RecDir(2)));
    HourlyPlans(s);
    // The input comes through a pipe: a day of audio is never on the disk.
    const std::string fifo = s.Root() + "input.flac";
    ::mkfifo(fifo.c_str(), 0600);
    const std::string gen = "ffmpeg -v error -y -f lavfi -i " +
                            Q("aevalsrc=0.3*sin(2*PI*440*t)*(0.6+0.4*sin(2*PI*t/7))|0.2*sin(2*PI*554*t):s=44100:d=" +
                              std::to_string(hours * 3600)) +
                            " -c:a flac -compression_level 0 -f flac " + Q(fifo) + " &";
    std::system(gen.c_str());
    const std::string log = s.Root() + "rec.log";
    const auto t0 = Clock::now();
    Rec rec({"--settings-dir", s.SetDir(), "--input-file", fifo, "--input-once", "--fast", "--clock",
             "2026-12-14 00:00:00"},
            log);
    // Resident memory by recorded hour (the count of files in the WAV folder).
    std::vector<long> rssByHour(static_cast<size_t>(hours) + 2, 0);
    while (rec.Running()) {
        const size_t h = s.Files(1).size();
        const long kb = rec.RssKb();
        if (h < rssByHour.size()) rssByHour[h] = std::max(rssByHour[h], kb);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const int code = rec.Wait(0);
    const double wall = Seconds(t0);
    std::printf("  MirelRec ran %.0f s for %d h of audio (%.0fx real time), exit code %d\n", wall, hours,
                hours * 3600.0 / wall, code);
    Check(code == 0, "exit code 0");
    std::printf("  resident memory by hour (MB):");
    for (size_t h = 1; h < rssByHour.size(); ++h) std::printf(" %.1f", rssByHour[h] / 1024.0);
    std::printf("\n");
    long base = rssByHour.size() > 2 ? rssByHour[2] : 0, top = 0;
    for (size_t h = 2; h < rssByHour.size(); ++h) top = std::max(top, rssByHour[h]);
    if (hours >= 3)
        Check(top - base < 8 * 1024, "resident memory flat from the second hour on (growth " +
                                         std::to_string((top - base) / 1024) + " MB)");
    for (int ch = 1; ch <= 2; ++ch) {
        const uint64_t want = static_cast<uint64_t>(hours) * 3600 * RateOf(ch);
        const ChannelResult r = Measure(s.RecDir(ch));
        int exact = 0;
        for (uint64_t n : r.each) exact += n == 3600 * RateOf(ch);
        std::printf("  channel %d: %zu files, %d of them exactly one hour, %llu samples (input %llu)\n", ch, r.files,
                    exact, static_cast<unsigned long long>(r.samples), static_cast<unsigned long long>(want));
        Check(r.files == static_cast<size_t>(hours), "channel " + std::to_string(ch) + ": one file per hour");
        Check(r.samples == want, "channel " + std::to_string(ch) + ": decoded lengths add up to the input");
    }
    const std::string text = ReadFile(log);
    Check(CountLines(text, "overrun") == 0, "no input overrun");
}

// ------------------------------------------------------------------- stall

void Stall() {
    std::printf("stall: every write stops for 10 s in the middle of a 60 s real-time recording\n");
    RecSetup s;
    s.Settings(Settings(s.RecDir(1), 666, s.RecDir(2)));
    HourlyPlans(s);
    const std::string input = MakeInput(s.Root(), 60);
    const std::string stall = s.Root() + "stall";
    const std::string log = s.Root() + "rec.log";
    Rec rec({"--settings-dir", s.SetDir(), "--input-file", input, "--input-once"}, log,
            {"MIREL_TEST_STALL_FILE=" + stall});
    std::this_thread::sleep_for(std::chrono::seconds(20));
    WriteFile(stall, "");
    std::this_thread::sleep_for(std::chrono::seconds(10));
    ::unlink(stall.c_str());
    const int code = rec.Wait(120);
    Check(code == 0, "exit code 0 (" + std::to_string(code) + ")");
    const uint64_t frames = TailOfInput(s.RecDir(1), input);
    Check(frames > 0, "the WAV channel holds the input to its end, byte for byte");
    const ChannelResult mp3 = Measure(s.RecDir(2));
    std::printf("  MP3 channel: %zu files, %llu samples\n", mp3.files, static_cast<unsigned long long>(mp3.samples));
    Check(mp3.samples == frames, "the MP3 channel exactly as long");
    Check(CountLines(ReadFile(log), "overrun") == 0, "no input overrun");
}

// ------------------------------------------------------------------- full

void Full() {
    std::printf("full: the MP3 channel's disk fills up across a file switch and frees again\n");
    if (::geteuid() != 0) {
        std::printf("  skipped: mounting a small disk needs root\n");
        return;
    }
    RecSetup s;
    const std::string disk = s.Root() + "disk/";
    ::mkdir(disk.c_str(), 0755);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0) {
        std::printf("  skipped: cannot mount a tmpfs (%s)\n", std::strerror(errno));
        return;
    }
    s.Settings(Settings(s.RecDir(1), 666, disk));
    HourlyPlans(s);
    const std::string input = MakeInput(s.Root(), 90);
    const std::string log = s.Root() + "rec.log";
    // The hour changes 30 s in: a new file while the disk is full.
    Rec rec({"--settings-dir", s.SetDir(), "--input-file", input, "--input-once", "--clock", "2026-12-14 10:59:30"},
            log);
    std::this_thread::sleep_for(std::chrono::seconds(20));
    RunCommand("dd if=/dev/zero of=" + Q(disk + "filler") + " bs=64k 2>/dev/null; sync");
    std::printf("  disk full at 20 s (%s)\n", RunCommand("df -h " + Q(disk) + " | tail -1 | tr -s ' '").c_str());
    std::this_thread::sleep_for(std::chrono::seconds(20));
    ::unlink((disk + "filler").c_str());
    std::printf("  space back at 40 s\n");
    const int code = rec.Wait(120);
    Check(code == 0, "exit code 0 (" + std::to_string(code) + ")");
    const std::string text = ReadFile(log);
    const ChannelResult mp3 = Measure(disk);
    for (size_t i = 0; i < mp3.each.size(); ++i)
        std::printf("  MP3 file %zu: %.3f s\n", i + 1, mp3.each[i] / double(RateOf(2)));
    const int reports = CountLines(text, "cannot write the recording");
    const int back = CountLines(text, "works again");
    std::printf("  %d failure reports, %d recovery reports, %d incomplete files\n", reports, back,
                CountLines(text, "is incomplete"));
    Check(mp3.files == 2, "the MP3 channel switched files while the disk was full");
    Check(reports == 2, "each file's failure reported once");
    Check(back >= 1, "the recovery reported");
    Check(mp3.each.size() == 2 && mp3.each[1] > 55 * RateOf(2),
          "the second file is whole: begun on a full disk, written when the space returned");
    Check(TailOfInput(s.RecDir(1), input) > 0, "the WAV channel on another disk lost nothing");
    ::umount2(disk.c_str(), MNT_DETACH);
}

// ------------------------------------------------------------------- icecast

void Icecast() {
    const int minutes = EnvInt("SOAK_ICECAST_MINUTES", 60);
    const int every = EnvInt("SOAK_RESTART_SECONDS", 180);
    std::printf("icecast: %d minutes streaming, Icecast restarted every %d s\n", minutes, every);
    IcecastServer server;
    if (!server.Start()) {
        Check(false, "Icecast starts");
        return;
    }
    RecSetup s;
    s.Settings(Settings(s.RecDir(1), 666, s.RecDir(2),
                        "[RECORD_NET]\nAUTO_RECORD=1\nCAPTION=" + server.Address() +
                            "\nMOUNT_POINT=soak\nSERVER_TYPE=4\nOUT_PROP_ID=380\nSHOW_LISTENER_COUNT=0\nPREFIX=" +
                            ScramblePassword(server.SourcePassword()) + "\n"));
    HourlyPlans(s);
    const int seconds = minutes * 60;
    const std::string input = MakeInput(s.Root(), seconds);
    const std::string log = s.Root() + "rec.log";
    Rec rec({"--settings-dir", s.SetDir(), "--input-file", input, "--input-once"}, log);
    const auto t0 = Clock::now();
    int polls = 0, connected = 0, restarts = 0;
    double nextRestart = every;
    while (rec.Running() && Seconds(t0) < seconds) {
        if (Seconds(t0) >= nextRestart) {
            server.Stop();
            std::this_thread::sleep_for(std::chrono::seconds(2));
            if (!server.Start()) Check(false, "Icecast restarts");
            ++restarts;
            nextRestart += every;
        }
        // The first 15 s are the start-up (counting down, first connect).
        if (Seconds(t0) > 15) {
            ++polls;
            if (server.StatusJson().find("/soak\"") != std::string::npos) ++connected;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const int code = rec.Wait(120);
    const double share = polls ? 100.0 * connected / polls : 0;
    std::printf("  %d restarts, connected in %d of %d checks (%.1f %%)\n", restarts, connected, polls, share);
    Check(code == 0, "exit code 0 (" + std::to_string(code) + ")");
    Check(share >= 95.0, "connected at least 95 % of the time");
    const uint64_t frames = TailOfInput(s.RecDir(1), input);
    Check(frames > 0, "the WAV channel holds the input to its end, byte for byte");
    const ChannelResult mp3 = Measure(s.RecDir(2));
    Check(mp3.samples == frames, "the MP3 channel exactly as long");
    Check(CountLines(ReadFile(log), "overrun") == 0, "no input overrun");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they come, also in a log file
    const std::vector<std::pair<std::string, std::function<void()>>> phases = {
        {"day", Day}, {"stall", Stall}, {"full", Full}, {"icecast", Icecast}};
    std::vector<std::string> chosen(argv + 1, argv + argc);
    for (const auto& [name, run] : phases) {
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), name) == chosen.end()) continue;
        const auto t0 = Clock::now();
        run();
        std::printf("  (%s: %.0f s)\n\n", name.c_str(), Seconds(t0));
    }
    std::printf(failedAny ? "soak: FAILED\n" : "soak: passed\n");
    return failedAny ? 1 : 0;
}
