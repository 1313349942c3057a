// The stream-down alarm against a real Icecast: the network channel is to be
// on air while the server is stopped, then the server starts. The engine runs
// on a running clock, fed paced audio, as a live input drives it.
#include "IcecastServer.h"
#include "RecHarness.h"

#include "streaming/StreamFactory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

using namespace mirel;
using namespace mirel::rec;
using namespace mirel::test;

namespace {

// Looks for a stream-down event on channel 3, the channel whose encoding the test checks, with the
// given raised flag.
bool Has(const std::vector<AlarmEvent>& events, bool raised) {
    for (const AlarmEvent& e : events)
        if (e.Kind == AlarmKind::StreamDown && e.Channel == 3 && e.Raised == raised) return true;
    return false;
}

} // namespace

TEST(AlarmStream, StreamDownWhileTheServerIsStoppedClearedWhenItIsBack) {
    IcecastServer server; // ports chosen, not started yet
    RecSetup s;
    // Only the network channel records; its CAPTION carries the not-yet-started server's address
    // and port, PREFIX its scrambled source password, and a stream-down is due after 3 s without
    // the stream.
    s.Settings("[RECORD_A]\nAUTO_RECORD=0\n[RECORD_B]\nAUTO_RECORD=0\n[RECORD_NET]\nAUTO_RECORD=1\nCAPTION="
               "127.0.0.1:" +
               std::to_string(server.Port()) +
               "\nMOUNT_POINT=live\nSERVER_TYPE=4\nOUT_PROP_ID=380\nSHOW_LISTENER_COUNT=0\nTAG_FILE_TYPE="
               "0\nPREFIX=" +
               ScramblePassword(server.SourcePassword()) + "\n[ALARMS]\nSTREAM_DOWN_SECONDS=3\n");
    SettableClock clock(At(2026, 12, 14, 10, 0, 0), true);
    ScriptedReporter reporter;
    ProcessLog log;
    EngineOptions o;
    UseProcessValues(o, log);
    // The [ALARMS] keys are taken from ReadRecSettings, since the settings UseProcessValues fills
    // do not carry them.
    RecSettings read;
    ASSERT_TRUE(ReadRecSettings(ProcessPaths(), read).Ok());
    o.Settings.Alarms = read.Alarms;
    o.Clock = &clock;
    o.Reporter = &reporter;
    // No engine timers: the loop below calls both ticks itself.
    o.Timers = false;
    // Real stream senders, so the engine really tries to connect to the server's port.
    o.SenderFactory = MakeStreamSenderFactory();
    std::vector<AlarmEvent> events;
    o.AlarmSinks.push_back([&events](const AlarmEvent& e) { events.push_back(e); });
    TRecEngine engine(std::move(o));
    engine.Start();

    // 50 ms blocks of a tone in real time, the 1-second tick every 20th.
    std::vector<int16_t> block(2205 * 2);
    uint64_t frame = 0;
    int blocks = 0;
    // Each pass feeds one 50 ms block (2205 stereo frames, 8820 bytes), ticks Timer2Timer after it
    // and Timer1Timer every 20th block, then sleeps 50 ms so the audio keeps real time; true once
    // done holds, false after the given seconds of wall time.
    auto runUntil = [&](const std::function<bool()>& done, int seconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (blocks % 20 == 0) engine.Timer1Timer();
            // frame runs on across calls, so the tone stays continuous between the two runs.
            for (size_t i = 0; i < 2205; ++i, ++frame)
                block[2 * i] = block[2 * i + 1] = static_cast<int16_t>(
                    12000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(frame) / 44100));
            engine.RecordProc(reinterpret_cast<const uint8_t*>(block.data()),
                              static_cast<int>(block.size() * 2));
            engine.Timer2Timer();
            ++blocks;
            QCoreApplication::processEvents();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return Has(events, true); }, 30))
        << "no stream-down while the server is stopped";
    EXPECT_FALSE(engine.Encoding(3));
    EXPECT_EQ(engine.ActiveAlarms().size(), 1u);
    // The server starts only after the raise, so the clear can come only from a reconnect.
    ASSERT_TRUE(server.Start());
    EXPECT_TRUE(runUntil([&] { return Has(events, false); }, 60)) << "no clear once the server is back";
    EXPECT_TRUE(engine.Encoding(3));
    EXPECT_TRUE(engine.ActiveAlarms().empty());
    engine.Shutdown();
    QCoreApplication::processEvents();
}
