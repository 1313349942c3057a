// MirelRec from outside: command line, exit codes, signals, and a plan of
// short periods replayed at full speed from a file.
#include "RecHarness.h"
#include "Signal.h"

#include "engine/EngineClock.h"
#include "language/ML.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {

// The recorder binary under test, in the build's binary folder named by the MIREL_BIN_DIR macro.
const std::string Exe = std::string(MIREL_BIN_DIR) + "/MirelRec";

// A running MirelRec with its stderr in a file.
class Proc {
public:
    // The child gets only this environment: runtime and home folders inside the test's own folder,
    // a sound server socket that does not exist, and no ALSA configuration, so the recorder can
    // reach no real sound device.
    Proc(const std::vector<std::string>& args, const std::string& errFile, const std::string& runtimeDir) {
        const std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtimeDir, "PULSE_SERVER=unix:/nonexistent",
                                        "ALSA_CONFIG_PATH=/nonexistent", "LANG=C", "HOME=" + runtimeDir,
                                        "PATH=/usr/bin:/bin"};
        // pid_ keeps the child's id; Signal and Wait act on it.
        pid_ = SpawnRecorder(args, env, errFile + ".out", errFile);
    }
    // A child not yet waited for is killed and reaped here, so a failed assertion leaves no
    // recorder running on and no zombie.
    ~Proc() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    // Exit code, or 128 + signal; -1 on time-out.
    int Wait(int seconds = 120) {
        // One poll every 10 ms, so `seconds` * 100 polls last about that many seconds: 120 gives
        // 12000 polls.
        for (int i = 0; i < seconds * 100; ++i) {
            int st = 0;
            // WNOHANG returns at once while the child runs, so the loop can sleep and give up on
            // time-out instead of blocking.
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                // Once reaped, the id is dropped so the destructor neither kills nor waits for it
                // again.
                pid_ = -1;
                // A normal exit gives its status; a death by signal gives 128 plus the signal, so
                // SIGKILL (9) reads as 137.
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On time-out pid_ is kept, so the destructor still kills the child.
        return -1;
    }
    void Signal(int sig) { ::kill(pid_, sig); }

private:
    // -1 while there is no child to kill or wait for.
    pid_t pid_ = -1;
};

// What one finished run of the recorder left: its exit code and everything it wrote to standard
// output and standard error.
struct Result {
    int code;
    std::string out, err;
};

Result RunRec(const std::vector<std::string>& args, const std::string& dir, const std::string& input = "") {
    std::string cmd = "cd '" + dir + "' && XDG_RUNTIME_DIR='" + dir + "' PULSE_SERVER=unix:/nonexistent HOME='" + dir +
                      "' LANG=C '" + Exe + "'";
    // Each argument goes in single quotes, so spaces in paths or passwords reach the program as
    // one argument.
    for (const auto& a : args) cmd += " '" + a + "'";
    // in.txt is written even for empty input, but then it is not used.
    WriteFile(dir + "in.txt", input + "\n");
    cmd += input.empty() ? std::string(" </dev/null") : " <'" + dir + "in.txt'";
    // The braces put the cd and the run under one pair of redirections.
    cmd = "{ " + cmd + " ; } >'" + dir + "out.txt' 2>'" + dir + "err.txt'";
    const int st = std::system(cmd.c_str());
    // std::system returns a wait status; a run ended by a signal reads as -1 here, not as 128 plus
    // the signal.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, ReadFile(dir + "out.txt"), ReadFile(dir + "err.txt")};
}

// A time of day as a fraction of a day, the unit of the plan's times: 10:00:05 is 36005 / 86400,
// about 0.416725.
double Secs(int h, int m, int s) { return (h * 3600 + m * 60 + s) / 86400.0; }

// True as soon as `ls` lists anything in `dir`, polled every 50 ms; a folder not yet there lists
// nothing, as its error goes to /dev/null.
bool WaitForFile(const std::string& dir, int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (!RunCommand("ls '" + dir + "' 2>/dev/null").empty()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

// A plan of short periods replayed from a file at full speed: exactly the
// planned files, each exactly the planned length, each holding exactly its
// slice of the input.
TEST(RecProgram, ReplaysAPlanOfShortPeriodsExactly) {
    RecSetup s;
    // Both channels write WAV (666) to their own folders and delete nothing.
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) + "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nPATH=" + s.RecDir(2) +
               "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n");
    // Monday 2026-12-14.
    s.Plan(1, {{2, Secs(10, 0, 5), Secs(10, 0, 12), 0, 24, 0}, {2, Secs(10, 0, 15), Secs(10, 0, 21), 0, 24, 0}});
    // Channel B runs from 10:00:00 to 10:00:30, so its one file should hold input seconds 0 to 30.
    s.Plan(2, {{2, Secs(10, 0, 0), Secs(10, 0, 30), 0, 24, 0}});
    // The input outlasts the last planned stop at 10:00:30, so every stop falls inside the audio.
    const auto pcm = ProgrammeSignal(32.4);
    WriteWav(s.Root() + "in.wav", pcm);
    // With the clock starting at 10:00:00 on the input's first frame, input second n falls at
    // 10:00:n, which the names and slices below rely on.
    const Result r = RunRec({"--headless", "--settings-dir", s.SetDir(), "--input-file", s.Root() + "in.wav",
                             "--input-once", "--fast", "--clock", "2026-12-14 10:00:00"},
                            s.Root());
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(s.Files(1), (std::vector<std::string>{"A_20261214_100005.wav", "A_20261214_100015.wav"}));
    EXPECT_EQ(s.Files(2), (std::vector<std::string>{"B_20261214_100000.wav"}));
    struct Slice {
        int ch;
        std::string name;
        int from, to; // seconds of the input
    } slices[] = {{1, "A_20261214_100005.wav", 5, 12}, {1, "A_20261214_100015.wav", 15, 21}, {2, "B_20261214_100000.wav", 0, 30}};
    for (const Slice& sl : slices) {
        const std::string data = WavData(s.RecDir(sl.ch) + sl.name);
        // 44100 frames of 4 bytes each per second: the 10:00:05 to 10:00:12 file must hold 7 ×
        // 176400 = 1234800 bytes.
        EXPECT_EQ(data.size(), static_cast<size_t>(sl.to - sl.from) * 44100 * 4) << sl.name;
        // PcmBytes takes a first frame and a frame count, so each file must be exactly its slice
        // of the input.
        EXPECT_TRUE(data == PcmBytes(pcm, static_cast<uint64_t>(sl.from) * 44100,
                                     static_cast<uint64_t>(sl.to - sl.from) * 44100))
            << sl.name;
    }
}

// Killed in real time: the file holds the audio up to about a block before
// the kill and reads as a WAV.
TEST(RecProgram, KillNineLeavesAPlayableFile) {
    RecSetup s;
    // Only channel A records; B is off.
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) + "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nAUTO_RECORD=0\n");
    WriteWav(s.Root() + "in.wav", ProgrammeSignal(3));
    Proc p({"--headless", "--settings-dir", s.SetDir(), "--input-file", s.Root() + "in.wav", "--clock",
            "2026-12-14 10:00:00"},
           s.Root() + "err.txt", s.Root());
    // Timing starts once the recording folder holds a file, not when the process starts.
    ASSERT_TRUE(WaitForFile(s.RecDir(1), 10));
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    // Measured by the steady clock, so the check counts any oversleep as time recorded.
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    p.Signal(SIGKILL);
    EXPECT_EQ(p.Wait(), 128 + SIGKILL);
    const auto files = s.Files(1);
    ASSERT_EQ(files.size(), 1u);
    const std::string path = s.RecDir(1) + files[0];
    const double inFile = static_cast<double>(WavData(path).size()) / 4 / 44100;
    // A run that recorded 3.0 s must leave more than 3.0 - 0.75 - 0.5 = 1.75 s of audio.
    EXPECT_GT(inFile, recorded - 0.75 - 0.5) << "at most a block (and the capture's chunk) before the kill";
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "");
}

// SIGTERM closes every recording cleanly: the WAV sizes in the header are right.
TEST(RecProgram, SigtermClosesRecordingsAndExitsZero) {
    RecSetup s;
    // Channel B writes FLAC (420), so one run checks how both a WAV and a FLAC file are closed.
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) + "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nPATH=" + s.RecDir(2) +
               "\nOUT_PROP_ID=420\nDELETE_PERIOD=0\n");
    WriteWav(s.Root() + "in.wav", ProgrammeSignal(2));
    Proc p({"--headless", "--settings-dir", s.SetDir(), "--input-file", s.Root() + "in.wav"}, s.Root() + "err.txt",
           s.Root());
    ASSERT_TRUE(WaitForFile(s.RecDir(1), 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // SIGTERM must end the program on its own with exit code 0, not by the destructor's SIGKILL.
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(), 0) << ReadFile(s.Root() + "err.txt");
    const std::string wav = s.RecDir(1) + s.Files(1).at(0);
    const std::string bytes = ReadFile(wav);
    uint32_t riff = 0;
    std::memcpy(&riff, bytes.data() + 4, 4);
    // The RIFF size counts every byte after its first 8 ("RIFF" and the size field), so it matches
    // only if the header was rewritten when the file was closed.
    EXPECT_EQ(riff, bytes.size() - 8);
    EXPECT_GT(WavData(wav).size(), 0u);
    // FLAC: STREAMINFO carries the total sample count once the file is finished.
    const std::string flac = s.RecDir(2) + s.Files(2).at(0);
    // "N/A" is what ffprobe prints when it finds no sample count.
    EXPECT_NE(RunCommand("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 '" + flac + "'"), "N/A\n");
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + flac + "' -f null - 2>&1"), "");
}

// The table expects 0 for help and version, 1 for a wrong command line or an unknown device
// number, and 3 when the settings folder cannot be made, holds a bad value, or the input file is
// not audio.
TEST(RecProgram, ExitCodes) {
    TempFolder dir;
    WriteWav(dir.File("in.wav"), ProgrammeSignal(1));
    WriteFile(dir.File("junk.wav"), "not audio at all");
    ::mkdir(dir.File("bad").c_str(), 0700);
    WriteFile(dir.File("bad/MirelRec.ini"), "[GENERAL]\nINPUT_SOUNDCARD=abc\n");
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"--help"}, 0},
        {{"--version"}, 0},
        {{"--bogus"}, 1},
        {{"--input-once"}, 1},
        {{"--fast", "--headless"}, 1},
        {{"--show-plan", "4"}, 1},
        {{"--clock", "2026-02-30 10:00:00", "--headless"}, 1},
        {{"--list-formats", "--input-file", dir.File("in.wav")}, 1},
        {{"--headless", "--settings-dir", "/proc/mirel-cannot-be-made"}, 3},
        {{"--headless", "--settings-dir", dir.File("bad")}, 3},
        {{"--headless", "--settings-dir", dir.File("s1"), "--input-file", dir.File("junk.wav"), "--input-once"}, 3},
        {{"--headless", "--settings-dir", dir.File("s2"), "--device", "99", "--input-file", dir.File("in.wav")}, 1},
    };
    // Every case runs in the same folder, so out.txt and err.txt hold only the latest run.
    for (const Case& c : cases) {
        const Result r = RunRec(c.args, dir.Path());
        std::string all;
        for (const auto& a : c.args) all += a + " ";
        // On failure the message shows the arguments and what the program wrote to standard error.
        EXPECT_EQ(r.code, c.code) << all << "\n" << r.err;
    }
}

// One recorder per settings folder: the second copy names the first's
// folder and exits 2; the first is asked to show itself.
TEST(RecProgram, SecondCopyOfTheSameFolderExitsTwo) {
    RecSetup s;
    s.Settings("[RECORD_A]\nAUTO_RECORD=0\n[RECORD_B]\nAUTO_RECORD=0\n");
    WriteWav(s.Root() + "in.wav", ProgrammeSignal(1));
    Proc first({"--headless", "--settings-dir", s.SetDir(), "--input-file", s.Root() + "in.wav"}, s.Root() + "err1.txt",
               s.Root());
    bool up = false;
    // Up to 200 × 20 ms = 4 s for the first copy to write "recording from".
    for (int i = 0; i < 200 && !up; ++i) {
        up = ReadFile(s.Root() + "err1.txt").find("recording from") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(up);
    // RunRec waits for the second copy, so the test relies on it exiting by itself: it has no
    // --input-once.
    const Result second = RunRec({"--headless", "--settings-dir", s.SetDir(), "--input-file", s.Root() + "in.wav"}, s.Root());
    EXPECT_EQ(second.code, 2);
    EXPECT_NE(second.err.find(s.SetDir()), std::string::npos) << second.err;
    // Another folder runs side by side.
    const Result other = RunRec({"--headless", "--settings-dir", s.Root() + "other/", "--input-file",
                                 s.Root() + "in.wav", "--input-once", "--fast"},
                                s.Root());
    // With --input-once and --fast this run ends on its own once the file has been read.
    EXPECT_EQ(other.code, 0) << other.err;
    // SIGINT, like SIGTERM, must end the first copy with exit code 0.
    first.Signal(SIGINT);
    EXPECT_EQ(first.Wait(), 0);
}

TEST(RecProgram, PasswordsAreStoredScrambledAndPrivate) {
    struct Case {
        const char* flag;
        const char* section;
        const char* key;
    };
    for (const Case& c : {Case{"--set-stream-password", "RECORD_NET", "PREFIX"},
                          Case{"--set-smtp-password", "ALARMS", "SMTP_PASSWORD"}}) {
        SCOPED_TRACE(c.flag);
        RecSetup s;
        // The password comes on standard input and holds a space, a colon and a non-ASCII letter.
        const Result r = RunRec({c.flag, "--settings-dir", s.SetDir()}, s.Root(), "pa ss:wörd");
        ASSERT_EQ(r.code, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(::stat(SettingsFile.c_str(), &st), 0);
        // Only the owner may read or write the settings file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        const std::string stored = ReadProfileString(SettingsFile, c.section, c.key, "");
        // Neither the stored value, the whole file nor the program's output may hold the plain
        // text.
        EXPECT_EQ(stored.find("pa ss"), std::string::npos);
        EXPECT_EQ(UnscramblePassword(stored), "pa ss:wörd");
        EXPECT_EQ(ReadFile(SettingsFile).find("pa ss"), std::string::npos);
        EXPECT_EQ(r.out.find("pa ss"), std::string::npos);
        EXPECT_EQ(r.err.find("pa ss"), std::string::npos);
        // Two inputs that must be refused with exit code 1; the check after them shows the
        // password set before is kept.
        EXPECT_EQ(RunRec({c.flag, "--settings-dir", s.SetDir()}, s.Root(), "a\tb").code, 1);
        EXPECT_EQ(RunRec({c.flag, "--settings-dir", s.SetDir()}, s.Root(), "ğ€").code, 1);
        EXPECT_EQ(UnscramblePassword(ReadProfileString(SettingsFile, c.section, c.key, "")), "pa ss:wörd");
    }
}

TEST(RecProgram, ListsFormatsAndThePlan) {
    RecSetup s;
    const Result all = RunRec({"--list-formats", "--settings-dir", s.SetDir()}, s.Root());
    ASSERT_EQ(all.code, 0);
    EXPECT_NE(all.out.find("666\tWAV"), std::string::npos) << all.out;
    // The leading newline makes the match the start of a line, not 565 inside another line.
    EXPECT_NE(all.out.find("\n565\t"), std::string::npos);
    const Result stream = RunRec({"--list-formats", "--stream", "--settings-dir", s.SetDir()}, s.Root());
    EXPECT_EQ(stream.out.find("\n565\t"), std::string::npos) << "WMA is not offered for streaming";
    EXPECT_EQ(stream.out.find("666\t"), std::string::npos);
    EXPECT_NE(stream.out.find("380\t"), std::string::npos);

    const Result plan = RunRec({"--show-plan", "1", "--settings-dir", s.SetDir()}, s.Root());
    ASSERT_EQ(plan.code, 0);
    size_t lines = 0, marks = 0;
    // One newline per event line: 182 is 7 days × 26 events of the default plan.
    for (size_t p = 0; (p = plan.out.find('\n', p)) != std::string::npos; ++p) ++lines;
    // Exactly one event is marked as the next.
    for (size_t p = 0; (p = plan.out.find("<- next", p)) != std::string::npos; ++p) ++marks;
    EXPECT_EQ(lines, 182u) << "the default plan: 26 events a day";
    EXPECT_EQ(marks, 1u);
    // The list starts on Sunday at midnight.
    EXPECT_EQ(plan.out.substr(0, plan.out.find('\n')), "Sun\t00:00:00\tstart\t0");
    // Listing devices needs no settings folder; the test signal must be among the devices.
    const Result devices = RunRec({"--list-devices"}, s.Root());
    EXPECT_EQ(devices.code, 0);
    EXPECT_NE(devices.out.find("Mirel test signal"), std::string::npos) << devices.out;
}

// Started in real time from a file with a period of both channels already
// running: each first file holds the input from its very first frame (not
// from the first tick a second in), A and B begin at the same frame, and the
// name is the time of that frame (the clock starts at --clock with the program).
TEST(RecProgram, RealTimeStartInsideAPeriodRecordsFromTheFirstFrame) {
    RecSetup s;
    s.Settings("[GENERAL]\nSHOW_COUNTER_ON_START=0\nCOMPRESSOR=0\n[RECORD_A]\nPATH=" + s.RecDir(1) +
               "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nPATH=" + s.RecDir(2) +
               "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n");
    // Monday 2026-12-14, 09:00 to 11:00.
    for (int ch : {1, 2})
        s.Plan(ch, {{2, Secs(9, 0, 0), Secs(11, 0, 0), 0, 24, 0}});
    const double seconds = 3;
    const auto pcm = ProgrammeSignal(seconds);
    WriteWav(s.Root() + "in.wav", pcm);
    // Wall time around the whole run bounds how late the first frame can have been read.
    const auto began = std::chrono::steady_clock::now();
    const Result r = RunRec({"--headless", "--settings-dir", s.SetDir(), "--input-file", s.Root() + "in.wav",
                             "--input-once", "--clock", "2026-12-14 10:00:00"},
                            s.Root());
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(r.code, 0) << r.err;
    const auto a = s.Files(1), b = s.Files(2);
    ASSERT_EQ(a.size(), 1u);
    ASSERT_EQ(b.size(), 1u);
    // pcm holds two samples per frame, so half its size is the number of frames: the whole input.
    const std::string all = PcmBytes(pcm, 0, pcm.size() / 2);
    for (const std::string& f : {s.RecDir(1) + a[0], s.RecDir(2) + b[0]}) {
        const std::string data = WavData(f);
        EXPECT_EQ(data.size(), all.size()) << f;
        EXPECT_TRUE(data == all) << f << ": the input from its first frame";
    }
    // The same name; its time lies between the program's start and the moment
    // the input, played in real time, could still have begun.
    EXPECT_EQ(a[0].substr(2), b[0].substr(2));
    // The name has the fixed length of a prefix, date, time and ".wav".
    ASSERT_EQ(a[0].size(), std::string("A_20261214_100000.wav").size()) << a[0];
    EXPECT_EQ(a[0].substr(0, 13), "A_20261214_10") << a[0];
    // Minutes and seconds past 10:00 from the name: "A_20261214_100002.wav" gives 0 × 60 + 2 = 2.
    const int sec = std::stoi(a[0].substr(13, 2)) * 60 + std::stoi(a[0].substr(15, 2));
    // A run of 4.4 s gives lround(1.4) = 1, so the name may be at most one second past 10:00:00.
    EXPECT_LE(sec, static_cast<int>(std::lround(ran - seconds))) << a[0];
}
