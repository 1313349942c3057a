// What the audio layer does for the player: play after the end starts again,
// the "Default" device, an output that cannot open, a device lost while
// playing, a file still being written played past its first length, and which
// formats can be decoded.
#include "PulseDaemon.h"
#include "Signal.h"
#include "TestUtil.h"
#include "audio/Playback.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>

using namespace mirel::audio;
using namespace mirel::test;

namespace {

const OutputDevice NoSound{"No sound", "", "none"};

std::string Encode(const TempFolder& d, double seconds, const std::string& codecArgs) {
    const auto pcm = Sine(seconds, 1000, 0.5);
    WriteFile(d.File("src.raw"), std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    return RunCommand("ffmpeg -v error -f s16le -ar 44100 -ac 2 -i " + d.File("src.raw") + " " + codecArgs + " pipe:1");
}

template <typename F>
bool WaitFor(F cond, int ms) {
    for (int i = 0; i < ms / 20; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return cond();
}

} // namespace

TEST(PlayerPlayback, PlayAfterTheEndStartsAgainFromZero) {
    TempFolder d;
    const std::string wav = d.File("t.wav");
    WriteFile(wav, Encode(d, 0.6, "-f wav"));
    PlaybackStream s;
    ASSERT_TRUE(s.Open(wav, NoSound));
    std::atomic<int> ends{0};
    s.SetEndSync([&] { ++ends; });
    ASSERT_TRUE(s.Play(false));
    ASSERT_TRUE(WaitFor([&] { return ends.load() == 1; }, 10000));
    EXPECT_EQ(s.IsActive(), PlaybackStream::Stopped);
    s.SetEndSync([&] { ++ends; });
    ASSERT_TRUE(s.Play(false)); // no restart asked: at the end it starts from 0 all the same
    EXPECT_EQ(s.IsActive(), PlaybackStream::Playing);
    EXPECT_LT(s.BytesToSeconds(s.Position()), 0.3);
    ASSERT_TRUE(WaitFor([&] { return ends.load() == 2; }, 10000));
}

TEST(PlayerPlayback, AGrowingFileIsPlayedPastItsFirstLength) {
    struct Case {
        const char* ext;
        const char* codec;
    } cases[] = {{"mp3", "-c:a libmp3lame -b:a 128k -write_xing 0 -f mp3"}, {"wav", "-f wav"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        TempFolder d;
        const std::string whole = Encode(d, 4.0, c.codec);
        ASSERT_GT(whole.size(), 20000u);
        const std::string growing = d.File(std::string("A_20200101_120000.") + c.ext);
        // About one second is there when play starts; a writer adds whole
        // blocks of samples, as the recorder does.
        const size_t data = c.ext == std::string("wav") ? whole.find("data") + 8 : 0;
        const size_t start = data + (whole.size() / 4 - data) / 4 * 4;
        WriteFile(growing, whole.substr(0, start));
        PlaybackStream s;
        ASSERT_TRUE(s.Open(growing, NoSound));
        const double firstSeconds = s.BytesToSeconds(s.LengthBytes());
        EXPECT_LT(firstSeconds, 1.5);
        std::atomic<int> ends{0};
        s.SetEndSync([&] { ++ends; });
        ASSERT_TRUE(s.Play(false));
        // The recorder writes on in real time (a little slower, so play reaches the live edge).
        std::atomic<bool> stalled{false};
        std::thread writer([&] {
            const size_t chunk = (whole.size() - start) / 40 / 4 * 4;
            for (size_t at = start; at < whole.size(); at += chunk) {
                std::this_thread::sleep_for(std::chrono::milliseconds(90));
                FILE* f = std::fopen(growing.c_str(), "ab");
                std::fwrite(whole.data() + at, 1, std::min(chunk, whole.size() - at), f);
                std::fclose(f);
            }
        });
        while (ends.load() == 0 && WaitFor([&] { return ends.load() > 0; }, 50) == false)
            if (s.IsActive() == PlaybackStream::Stalled) stalled = true;
        writer.join();
        ASSERT_TRUE(WaitFor([&] { return ends.load() > 0; }, 20000));
        EXPECT_TRUE(stalled.load()) << "play should have waited at the live edge";
        EXPECT_GT(s.BytesToSeconds(s.LengthBytes()), 3.8);
        EXPECT_GT(s.BytesToSeconds(s.Position()), 3.8); // it played to the real end
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(ends.load(), 1);
    }
}

TEST(PlayerPlayback, DevicesDefaultRefusedAndLost) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.Start());
    const auto devices = ListOutputDevices();
    ASSERT_GE(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "No sound");
    EXPECT_EQ(devices[1].name, "Default");
    EXPECT_EQ(devices[1].backend, "pulse");

    TempFolder d;
    const std::string wav = d.File("t.wav");
    WriteFile(wav, Encode(d, 20.0, "-f wav"));
    {
        PlaybackStream bad;
        EXPECT_FALSE(bad.Open(wav, OutputDevice{"gone", "no-such-sink", "pulse"}));
        EXPECT_EQ(bad.LastError(), PlaybackErrOutput);
    }
    PlaybackStream s;
    ASSERT_TRUE(s.Open(wav, devices[1])); // the server's default: the null sink
    std::atomic<int> lost{0}, ends{0};
    s.SetDeviceLost([&] { ++lost; });
    s.SetEndSync([&] { ++ends; });
    ASSERT_TRUE(s.Play(false));
    ASSERT_TRUE(WaitFor([&] { return s.BytesToSeconds(s.Position()) > 0.3; }, 10000));
    pa.Kill();
    ASSERT_TRUE(WaitFor([&] { return lost.load() > 0; }, 15000));
    EXPECT_EQ(s.IsActive(), PlaybackStream::Stopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(lost.load(), 1);
}

TEST(PlayerPlayback, DecoderPresencePerFormat) {
    for (int f : {1, 3, 4, 5, 6, 8, 9, 10}) EXPECT_TRUE(DecoderPresentFor(f)) << f;
    for (int f : {0, 2, 7, 11, 12, 13, -1}) EXPECT_FALSE(DecoderPresentFor(f)) << f;
}
