// MirelRec headless against a real Icecast: rewriting the automation's tag
// file changes the network title, and a song that announces its length
// splits the recording on a START_NEW_FILE channel twice, without losing a
// sample.
#include "IcecastServer.h"
#include "RecHarness.h"
#include "Signal.h"
#include "TestUtil.h"

#include "settings/rGlobals.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;
using namespace std::chrono_literals;

namespace {

template <class F>
bool Until(F pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

TEST(TitlesProgram, TagFileRewriteReachesIcecastAndSplitsTheRecording) {
    IcecastServer server;
    ASSERT_TRUE(server.Start());
    RecSetup s; // folders, plug-ins (the settings below are the program's own)
    const std::string set = s.Root() + "prog";
    ASSERT_EQ(::mkdir(set.c_str(), 0700), 0);
    const std::string tag = s.Root() + "now.txt";
    WriteFile(tag, "Station Jingle\r\n");
    WriteFile(set + "/MirelRec.ini",
              "[GENERAL]\nSHOW_COUNTER_ON_START=0\n"
              "[RECORD_A]\nPATH=" + s.RecDir(1) + "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\nSTART_NEW_FILE=1\n"
              "[RECORD_B]\nAUTO_RECORD=0\n"
              "[RECORD_NET]\nAUTO_RECORD=1\nCAPTION=127.0.0.1:" + std::to_string(server.Port()) +
                  "\nMOUNT_POINT=live\nSERVER_TYPE=4\nOUT_PROP_ID=380\nSHOW_LISTENER_COUNT=0\nTAG_FILE_TYPE=3\nPATH=" +
                  tag + "\nPREFIX=" + ScramblePassword(server.SourcePassword()) + "\n");
    // 7 s of a signal that never repeats inside itself, looped by the input.
    const auto pcm = ProgrammeSignal(7);
    WriteFile(s.Root() + "in.raw", PcmBytes(pcm, 0, pcm.size() / 2));
    RunCommand("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i '" + s.Root() + "in.raw' '" + s.Root() + "in.wav'");
    const std::string log = s.Root() + "rec.log";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        const std::string rec = std::string(MIREL_BIN_DIR) + "/MirelRec";
        ::execl(rec.c_str(), rec.c_str(), "--headless", "--settings-dir", set.c_str(), "--input-file",
                (s.Root() + "in.wav").c_str(), "--clock", "2026-12-14 10:20:00", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    auto titleIs = [&](const std::string& t) {
        return server.StatusJson().find("\"title\":\"" + t + "\"") != std::string::npos;
    };
    EXPECT_TRUE(Until([&] { return titleIs("Station Jingle"); }, 30s)) << ReadFile(log) << server.StatusJson();
    EXPECT_EQ(s.Files(1).size(), 1u) << "the title at start-up starts no file";

    WriteFile(tag, "Song One#@#[DurMSec=3000]\r\n");
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(Until([&] { return titleIs("Song One"); }, 10s)) << server.StatusJson();
    // Icecast itself shows a new title about a second after it was accepted.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
    EXPECT_TRUE(Until([&] { return s.Files(1).size() == 3; }, 15s));
    std::this_thread::sleep_for(1500ms);

    ::kill(pid, SIGTERM);
    int st = 0;
    const bool ended = Until([&] { return ::waitpid(pid, &st, WNOHANG) == pid; }, 20s);
    if (!ended) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &st, 0);
    }
    ASSERT_TRUE(ended) << ReadFile(log);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << ReadFile(log);

    const auto files = s.Files(1);
    ASSERT_EQ(files.size(), 3u);
    std::string all;
    for (const std::string& f : files) all += WavData(s.RecDir(1) + f);
    // The announced song's file: 3 s, give or take the 1-second tick.
    const size_t mid = WavData(s.RecDir(1) + files[1]).size() / 4;
    EXPECT_GE(mid, 2u * 44100);
    EXPECT_LE(mid, 4u * 44100);
    // All files together are one stretch of the looped input: nothing lost or doubled.
    const std::string loop = PcmBytes(pcm, 0, pcm.size() / 2);
    ASSERT_GT(all.size(), 4096u);
    size_t off = std::string::npos;
    for (size_t f = 0; f < loop.size() && off == std::string::npos; f += 4)
        if (loop.compare(f, 64, all, 0, 64) == 0) off = f;
    ASSERT_NE(off, std::string::npos);
    bool same = true;
    for (size_t i = 0; i < all.size() && same; ++i) same = all[i] == loop[(off + i) % loop.size()];
    EXPECT_TRUE(same) << "the files are not one gapless stretch of the input";
}
