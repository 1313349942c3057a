// The player's playback session without a window: run-on into the recording
// that continues the one that ended (and not across a gap or into another
// channel), seeking, pause and stop, a file that cannot be opened and an end
// notification that arrives after the stream was replaced. Plays to "No sound"
// (real time, no sound server); the session's notifications are run on the
// test's thread from a queue, as the window runs them from its event loop.
#include "Signal.h"
#include "TestUtil.h"
#include "core/PlaySession.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace mirel;
using namespace mirel::player;
using namespace mirel::test;

namespace {

// 16-bit stereo PCM at 44.1 kHz in a WAV file.
void MakeWav(const std::string& path, double seconds) {
    const std::vector<int16_t> pcm = Sine(seconds, 1000, 0.3);
    const uint32_t dataBytes = static_cast<uint32_t>(pcm.size() * 2);
    std::string h;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](uint16_t v) {
        h += static_cast<char>(v & 0xFF);
        h += static_cast<char>(v >> 8);
    };
    h += "RIFF";
    put32(36 + dataBytes);
    h += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(2);
    put32(44100);
    put32(44100 * 4);
    put16(4);
    put16(16);
    h += "data";
    put32(dataBytes);
    std::string bytes = h;
    bytes.append(reinterpret_cast<const char*>(pcm.data()), dataBytes);
    WriteFile(path, bytes);
}

std::string Name(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

// Records what the session tells; its notifications wait in a queue until the test runs them.
class Owner : public PlaySessionView {
    std::mutex lock_;
    std::deque<std::function<void()>> queued_;

public:
    Owner()
        : session(*this, [this](std::function<void()> fn) {
              std::lock_guard<std::mutex> g(lock_);
              queued_.push_back(std::move(fn));
          }) {}

    void Opened() override { Events.push_back("opened " + Name(session.CurrentFile())); }
    void OpenFailed(const std::string& file, int error) override {
        Events.push_back("failed " + Name(file));
        LastError = error;
    }
    void Started() override { Events.push_back("started"); }
    void PlayFailed(int) override { Events.push_back("play failed"); }
    void Stopped() override { Events.push_back("stopped"); }
    void Ended() override { Events.push_back("ended"); }
    void LookingForNext() override { Events.push_back("looking"); }
    void RunningOnInto(const Continuation& next) override { Events.push_back("next " + next.Next.Name); }
    void DeviceLost() override { Events.push_back("lost"); }

    size_t Queued() {
        std::lock_guard<std::mutex> g(lock_);
        return queued_.size();
    }
    // Runs the queued notifications on this thread.
    void Drain() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(lock_);
                if (queued_.empty()) return;
                fn = std::move(queued_.front());
                queued_.pop_front();
            }
            fn();
        }
    }
    template <typename F> bool RunUntil(F cond, int ms, bool drain = true) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            if (drain) Drain();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (drain) Drain();
        return cond();
    }
    int Count(const std::string& event) const {
        return static_cast<int>(std::count(Events.begin(), Events.end(), event));
    }

    std::vector<std::string> Events;
    int LastError = 0;
    PlaySession session; // after the queue: it goes first, joining its thread
};

} // namespace

TEST(PlaySession, RunsOnIntoTheSameChannelsNextRecordingUntilAGap) {
    TempFolder d;
    // A_ 12:00:00 -> A_ 12:00:01 -> A_ 12:00:02, then nothing: 12:00:10 is 7 s
    // after the end and B_ is another channel.
    for (const char* f : {"A_20200101_120000.wav", "A_20200101_120001.wav", "B_20200101_120001.wav",
                          "A_20200101_120002.wav", "A_20200101_120010.wav"})
        MakeWav(d.File(f), 1.0);
    Owner o;
    ASSERT_TRUE(o.session.Open(d.File("A_20200101_120000.wav")));
    ASSERT_TRUE(o.session.Play());
    ASSERT_TRUE(o.RunUntil([&] { return o.Count("looking") == 3; }, 20000));
    const std::vector<std::string> expected{
        "opened A_20200101_120000.wav", "started", "ended", "looking", "next A_20200101_120001.wav",
        "opened A_20200101_120001.wav", "started", "ended", "looking", "next A_20200101_120002.wav",
        "opened A_20200101_120002.wav", "started", "ended", "looking"};
    EXPECT_EQ(o.Events, expected);
    EXPECT_EQ(o.session.PlaysStarted(), 3);
    EXPECT_EQ(Name(o.session.CurrentFile()), "A_20200101_120002.wav");
    const auto last = RecordingFromPath(o.session.CurrentFile());
    ASSERT_TRUE(last);
    EXPECT_EQ(o.session.StartUnixMs(), static_cast<int64_t>(last->Start.Early) * 1000);
    EXPECT_NEAR(o.session.LengthMs(), 1000, 30);
}

TEST(PlaySession, SeeksPausesAndStopsBackToTheStart) {
    TempFolder d;
    const std::string file = d.File("A_20200101_083000.wav");
    MakeWav(file, 10.0);
    Owner o;
    EXPECT_EQ(o.session.PlayState(), 0);
    ASSERT_TRUE(o.session.Open(file));
    EXPECT_EQ(o.session.PlayState(), 1);
    EXPECT_EQ(o.session.SampleRate(), 44100);
    EXPECT_EQ(o.session.Channels(), 2);
    EXPECT_EQ(o.session.SeekRelative(-3000), std::nullopt); // before the start: the position stays
    EXPECT_EQ(o.session.PositionMs(), 0);
    ASSERT_TRUE(o.session.Play());

    const std::optional<int64_t> p = o.session.SeekRelative(3000);
    ASSERT_TRUE(p);
    EXPECT_NEAR(*p, 3000, 500);
    EXPECT_NEAR(o.session.PositionMs(), 3000, 500);
    EXPECT_EQ(o.session.SeekRelative(20000), std::nullopt); // past the end: the position stays
    EXPECT_NEAR(o.session.PositionMs(), 3000, 500);
    o.session.SeekTo(8000);
    EXPECT_NEAR(o.session.PositionMs(), 8000, 500);
    const std::optional<int64_t> polled = o.session.PollPosition();
    ASSERT_TRUE(polled);
    EXPECT_NEAR(*polled, 8000, 500);

    o.session.TogglePause();
    EXPECT_EQ(o.session.PlayState(), 2);
    EXPECT_EQ(o.session.PollPosition(), std::nullopt); // paused: the display stays
    o.session.TogglePause();
    EXPECT_EQ(o.session.PlayState(), 1);

    o.session.Stop(); // back to the start of the same file, ready to play
    EXPECT_EQ(o.session.PositionMs(), 0);
    EXPECT_EQ(o.session.Stream()->IsActive(), audio::PlaybackStream::Stopped);
    EXPECT_EQ(o.session.CurrentFile(), file);
    const std::vector<std::string> expected{"opened A_20200101_083000.wav", "started", "stopped",
                                            "opened A_20200101_083000.wav"};
    EXPECT_EQ(o.Events, expected);
    EXPECT_EQ(o.session.PlaysStarted(), 1);
}

TEST(PlaySession, AFileThatCannotBeOpenedAndALateEndNotification) {
    TempFolder d;
    const std::string bad = d.File("A_20200101_100000.mp3");
    WriteFile(bad, std::string(4000, 'z'));
    const std::string good = d.File("A_20200101_110000.wav");
    MakeWav(good, 0.3);

    Owner o;
    EXPECT_FALSE(o.session.Open(bad));
    EXPECT_NE(o.LastError, 0);
    EXPECT_EQ(o.session.CurrentFile(), "");
    EXPECT_EQ(o.session.RequestedFile(), bad); // Stop would try it again
    EXPECT_EQ(o.session.PlayState(), 0);
    EXPECT_FALSE(o.session.Play());

    // The end of a stream that was replaced before its notification ran is dropped.
    ASSERT_TRUE(o.session.Open(good));
    ASSERT_TRUE(o.session.Play());
    ASSERT_TRUE(o.RunUntil([&] { return o.Queued() > 0; }, 10000, false));
    ASSERT_TRUE(o.session.Open(good));
    o.Drain();
    const std::vector<std::string> expected{"failed A_20200101_100000.mp3", "opened A_20200101_110000.wav",
                                            "started", "opened A_20200101_110000.wav"};
    EXPECT_EQ(o.Events, expected);
}
