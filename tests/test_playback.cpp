// Playback: spectrum, levels, volume, end notification, and sound really
// coming out of a PulseAudio device (captured back from its monitor).
#include "PulseDaemon.h"
#include "Signal.h"
#include "audio/AudioInput.h"
#include "audio/Playback.h"

#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <thread>

using namespace mirel;
using namespace mirel::audio;
using namespace mirel::test;

namespace {

// Renders a stereo tone as a WAV. The Sine samples go to a raw file as 16-bit little-endian bytes
// (two bytes each, hence size * 2), and ffmpeg reads them as 44.1 kHz two-channel PCM. The raw
// file stays in the temp folder beside the WAV.
std::string ToneWav(const TempFolder& d, const char* name, double seconds, double hz, double amplitude) {
    const auto pcm = Sine(seconds, hz, amplitude);
    const std::string raw = d.File(std::string(name) + ".raw");
    std::string wav = d.File(std::string(name) + ".wav");
    WriteFile(raw, std::string(reinterpret_cast<const char*>(pcm.data()), pcm.size() * 2));
    RunCommand("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + raw + " " + wav);
    return wav;
}

// On the "none" backend the next test still sees the stream playing, with levels, spectrum and end
// notification, without any sound server.
const OutputDevice NoSound{"No sound", "", "none"};

} // namespace

TEST(Playback, FftPeaksInTheRightBin) {
    for (double hz : {1000.0, 5000.0, 440.0}) {
        float mono[512], mags[256];
        for (int i = 0; i < 512; ++i) mono[i] = static_cast<float>(std::sin(2 * M_PI * hz * i / 44100));
        Fft512(mono, mags);
        const int peak = static_cast<int>(std::max_element(mags, mags + 256) - mags);
        // A bin is 44100 / 512 ≈ 86.13 Hz wide, so 1000 Hz lands at 11.6, 5000 Hz at 58.05 and 440
        // Hz at 5.1; a tolerance of one bin lets the peak fall on either neighbour.
        EXPECT_NEAR(peak, hz / (44100.0 / 512), 1.0) << hz;
        // A unit-amplitude sine must peak near 1.0, so the magnitudes come out on the signal's own
        // amplitude scale.
        EXPECT_NEAR(mags[peak], 1.0f, 0.2f) << hz;
    }
}

TEST(Playback, LevelVolumeSpectrumAndEndOnTheSilentDevice) {
    TempFolder d;
    const std::string wav = ToneWav(d, "tone", 1.5, 1000, 0.5);
    PlaybackStream s;
    ASSERT_TRUE(s.Open(wav, NoSound));
    EXPECT_EQ(s.IsActive(), PlaybackStream::Stopped);
    // Before Play the level reads as all ones, which no pair of measured 16-bit levels produces
    // here.
    EXPECT_EQ(s.Level(), 0xFFFFFFFFu);
    std::atomic<int> ends{0};
    s.SetEndSync([&] { ++ends; });
    s.Update(500);
    ASSERT_TRUE(s.Play(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(s.IsActive(), PlaybackStream::Playing);
    uint32_t level = s.Level();
    // The level packs two 16-bit values, the low half left and the high half right; amplitude 0.5
    // of full scale 32768 gives 16384.
    EXPECT_NEAR(static_cast<int>(level & 0xFFFF), 16384, 400);
    EXPECT_NEAR(static_cast<int>(level >> 16), 16384, 400);
    float mags[256];
    ASSERT_TRUE(s.Fft(mags));
    EXPECT_EQ(std::max_element(mags, mags + 256) - mags, 12); // 1 kHz at 86 Hz a bin
    s.SetVolume(0.5f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    level = s.Level();
    EXPECT_NEAR(static_cast<int>(level & 0xFFFF), 8192, 300); // volume 0.5 halves what goes out
    s.SetBalance(-1.0f);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    level = s.Level();
    EXPECT_NEAR(static_cast<int>(level >> 16), 0, 50); // balance fully left: the right side is silent
    const int64_t pos = s.Position();
    // The sleeps so far add up to 800 ms, so the position, converted from bytes to seconds, must
    // lie near 0.8 s; the bounds leave room for start-up and scheduling delay.
    EXPECT_GT(s.BytesToSeconds(pos), 0.6);
    EXPECT_LT(s.BytesToSeconds(pos), 1.2);
    // With 2.3 s slept in all, the 1.5 s tone is over: the callback has fired exactly once and the
    // stream is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(ends.load(), 1);
    EXPECT_EQ(s.IsActive(), PlaybackStream::Stopped);
    // Played again from the start (the end notification is set again), it ends once more.
    s.SetEndSync([&] { ++ends; });
    // Play(true) restarts from the beginning; Pause then Play(false) resumes, and 2 s covers the
    // whole 1.5 s again.
    ASSERT_TRUE(s.Play(true));
    s.Pause();
    EXPECT_EQ(s.IsActive(), PlaybackStream::Paused);
    ASSERT_TRUE(s.Play(false));
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(ends.load(), 2);
}

TEST(Playback, SoundComesOutOfThePulseDevice) {
    PulseDaemon pa;
    ASSERT_TRUE(pa.Start());
    const auto devices = ListOutputDevices();
    // Besides the leading "No sound" entry, the daemon's "test" sink must be listed.
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "No sound");
    const OutputDevice* sink = nullptr;
    for (const auto& dev : devices)
        if (dev.id == "test") sink = &dev;
    ASSERT_NE(sink, nullptr);

    // Record the sink's monitor while a tone plays into the sink.
    auto input = AudioInput::Open(AudioInput::Choice::Pulse);
    int monitor = -1;
    for (size_t i = 0; i < input->Devices().size(); ++i)
        if (input->Devices()[i].id == "test.monitor") monitor = static_cast<int>(i);
    ASSERT_GE(monitor, 0);
    ASSERT_TRUE(input->SelectDevice(monitor, nullptr));
    std::mutex m;
    std::vector<int16_t> captured;
    ASSERT_TRUE(input->Start(
        [&](const uint8_t* p, int n) {
            std::lock_guard<std::mutex> g(m);
            // n counts bytes, so n / 2 interleaved 16-bit samples are appended; the lock pairs
            // with the one taken before the analysis on the main thread.
            captured.insert(captured.end(), reinterpret_cast<const int16_t*>(p), reinterpret_cast<const int16_t*>(p) + n / 2);
            return true;
        },
        [](const std::string&) {}, nullptr));

    TempFolder d;
    const std::string wav = ToneWav(d, "tone", 3.0, 1000, 0.5);
    PlaybackStream s;
    ASSERT_TRUE(s.Open(wav, *sink));
    std::atomic<int> ends{0};
    s.SetEndSync([&] { ++ends; });
    ASSERT_TRUE(s.Play(false));
    // Waits up to 6 s (60 × 100 ms) for the 3 s tone to end, then 800 ms more so its tail passes
    // through the monitor before capture stops.
    for (int i = 0; i < 60 && ends.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    input->Stop();
    EXPECT_EQ(ends.load(), 1);
    std::lock_guard<std::mutex> g(m);
    // At least one second of stereo: 44100 frames of two samples.
    ASSERT_GE(captured.size(), 44100u * 2);
    // Somewhere in what the monitor heard is the tone: 1 kHz at about half scale.
    float best = 0;
    int bestBin = -1;
    // Windows start every 22050 samples, a quarter second of stereo; at + 1024 keeps the last
    // read, at + 1022, inside the buffer. Even starts keep each window on one channel of the
    // pairs. Taking the strongest peak over all windows ignores the silence heard before and after
    // the tone.
    for (size_t at = 0; at + 1024 < captured.size(); at += 22050) {
        float mono[512], mags[256];
        for (int i = 0; i < 512; ++i) mono[i] = captured[at + 2 * static_cast<size_t>(i)] / 32768.0f;
        Fft512(mono, mags);
        const int bin = static_cast<int>(std::max_element(mags, mags + 256) - mags);
        if (mags[bin] > best) {
            best = mags[bin];
            bestBin = bin;
        }
    }
    EXPECT_EQ(bestBin, 12);
    // Amplitude 0.5 shows up as a peak near 0.5 on the same scale as the first test.
    EXPECT_NEAR(best, 0.5f, 0.15f);
}

TEST(Playback, BadFilesDoNotOpen) {
    TempFolder d;
    // 3000 bytes of one repeated letter hold no audio that can be decoded, whatever the .mp3 name
    // says.
    WriteFile(d.File("x.mp3"), std::string(3000, 'z'));
    PlaybackStream s;
    EXPECT_FALSE(s.Open(d.File("x.mp3"), NoSound));
    // A stream whose Open failed refuses to play.
    EXPECT_FALSE(s.Play(false));
    PlaybackStream t;
    EXPECT_FALSE(t.Open(d.File("missing.wav"), NoSound));
}
