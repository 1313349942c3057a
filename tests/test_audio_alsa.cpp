// The ALSA capture backend without hardware: an ALSA configuration of the
// test's own whose device reads a raw file (the "file" plug-in over "null").
#include "Signal.h"
#include "TestUtil.h"
#include "audio/AudioInput.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace mirel;
using namespace mirel::audio;
using namespace mirel::test;

// The capture device is an ALSA "file" PCM whose capture side reads in.raw, so the blocks that
// arrive can be compared with the exact samples written.
TEST(AlsaInput, CapturesFromAConfiguredDevice) {
    TempFolder d;
    const auto tone = Sine(4.0, 1000, 0.5);
    // The tone is interleaved 16-bit stereo, as the frame skipping below assumes, so its byte
    // length is twice its sample count.
    WriteFile(d.File("in.raw"), std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2));
    WriteFile(d.File("asound.conf"), "pcm.mireltest {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" +
                                         d.File("in.raw") + "\"\n format \"raw\"\n}\n");
    // The third argument 1 overwrites any value already set. The test's own configuration is
    // listed first and the standard one after it, so the standard definitions, including "null",
    // stay available.
    setenv("ALSA_CONFIG_PATH", (d.File("asound.conf") + ":/usr/share/alsa/alsa.conf").c_str(), 1);
    // Naming the PCM here is what brings "mireltest" into Devices(), where the loop below has to
    // find it.
    setenv("MIREL_ALSA_DEVICES", "mireltest", 1);

    auto input = AudioInput::Open(AudioInput::Choice::Alsa);
    ASSERT_NE(input->BackendName().find("ALSA"), std::string::npos);
    int dev = -1;
    for (size_t i = 0; i < input->Devices().size(); ++i)
        if (input->Devices()[i].id == "mireltest") dev = static_cast<int>(i);
    ASSERT_GE(dev, 0);
    ASSERT_TRUE(input->SelectDevice(dev, nullptr));
    const auto lines = input->Lines();
    // A file PCM offers no mixer controls, so exactly one line is expected, and it is on.
    ASSERT_EQ(lines.size(), 1u); // no mixer: one line, on
    EXPECT_TRUE(lines[0].on);

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<int16_t>> blocks;
    std::string err;
    ASSERT_TRUE(input->Start(
        [&](const uint8_t* p, int n) {
            std::lock_guard<std::mutex> g(m);
            // Only the first two blocks are kept. n counts bytes, so the block holds n / 2
            // samples.
            if (blocks.size() < 2) blocks.emplace_back(reinterpret_cast<const int16_t*>(p), reinterpret_cast<const int16_t*>(p) + n / 2);
            cv.notify_all();
            return true;
        },
        [](const std::string&) {}, &err))
        << err;
    {
        std::unique_lock<std::mutex> l(m);
        // The predicate guards against spurious wakeups. The wait gives up after 10 s, and the
        // assertion then fails.
        ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return blocks.size() >= 2; }));
    }
    input->Stop();
    // The file's tone, sample for sample (after the few silent frames the
    // plug-in puts before its first period).
    ASSERT_EQ(blocks[0].size() * 2, static_cast<size_t>(BlockBytes));
    std::vector<int16_t> all(blocks[0]);
    all.insert(all.end(), blocks[1].begin(), blocks[1].end());
    size_t z = 0;
    while (z < all.size() && all[z] == 0 && all[z + 1] == 0) z += 2;
    EXPECT_LE(z / 2, 1024u);
    // (the tone's own first frame is 0, 0 and counts among the silent ones)
    EXPECT_EQ(std::memcmp(all.data() + z, tone.data() + 2, (all.size() - z) * 2), 0);

    // A device that does not exist fails the start with its reason.
    setenv("MIREL_ALSA_DEVICES", "mireltest,nosuchdevice", 1);
    auto again = AudioInput::Open(AudioInput::Choice::Alsa);
    int bad = -1;
    for (size_t i = 0; i < again->Devices().size(); ++i)
        if (again->Devices()[i].id == "nosuchdevice") bad = static_cast<int>(i);
    ASSERT_GE(bad, 0);
    ASSERT_TRUE(again->SelectDevice(bad, nullptr));
    EXPECT_FALSE(again->Start([](const uint8_t*, int) { return true; }, [](const std::string&) {}, &err));
    EXPECT_NE(err.find("nosuchdevice"), std::string::npos) << err;
}

#include "audio/Playback.h"

TEST(AlsaOutput, PlaysIntoAConfiguredDevice) {
    TempFolder d;
    const auto tone = Sine(1.0, 1000, 0.5);
    WriteFile(d.File("in.raw"), std::string(reinterpret_cast<const char*>(tone.data()), tone.size() * 2));
    // Wraps the raw samples in a WAV at 44100 Hz stereo, so PlaybackStream can open a file.
    RunCommand("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + d.File("in.raw") + " " + d.File("tone.wav"));
    // Here the file PCM's output path is out.raw, and whatever is played is written into it.
    WriteFile(d.File("asound.conf"), "pcm.mirelout {\n type file\n slave.pcm \"null\"\n file \"" + d.File("out.raw") +
                                         "\"\n format \"raw\"\n}\n");
    setenv("ALSA_CONFIG_PATH", (d.File("asound.conf") + ":/usr/share/alsa/alsa.conf").c_str(), 1);
    PlaybackStream s;
    ASSERT_TRUE(s.Open(d.File("tone.wav"), OutputDevice{"file", "mirelout", "alsa"}));
    std::atomic<int> ends{0};
    s.SetEndSync([&] { ++ends; });
    ASSERT_TRUE(s.Play(false));
    // Polls for up to 5 s (50 × 100 ms) until the end sync fires.
    for (int i = 0; i < 50 && ends.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ends.load(), 1);
    const std::string out = ReadFile(d.File("out.raw"));
    // The output may be longer than the tone, so only its prefix is compared.
    ASSERT_GE(out.size(), tone.size() * 2);
    EXPECT_EQ(std::memcmp(out.data(), tone.data(), tone.size() * 2), 0); // every sample went out as it was
}
