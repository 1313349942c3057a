// Helpers of the stream sender tests: the plug-ins' globals, a test signal,
// a recorder of status codes and log lines, and a paced feeder.
#pragma once

#include "engine/StreamSender.h"
#include "recorder/streaming/EncStream.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel::test {

// Points the plug-in table at the build's Plugins folder.
void InitStreamGlobals();

// 44.1 kHz stereo 16-bit: a 440 Hz / 660 Hz tone.
std::vector<uint8_t> TonePcm(double seconds);

// Status codes and log lines of one stream, waitable.
class StreamEvents {
public:
    tOnStreamEncodeMessage Status();
    StreamLogFn Log();
    // Waits until code has been reported (counting from the start, or since
    // the given count of codes).
    bool WaitFor(int code, std::chrono::milliseconds timeout, size_t from = 0);
    size_t Count() const;
    std::vector<int> Codes() const;
    std::vector<std::string> Lines() const;
    std::string AllLines() const;

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<int> codes_;
    std::vector<std::string> lines_;
};

// Puts the PCM in 100 ms blocks, paced at real time times speed, looping,
// until stopped; records the slowest Put.
class Feeder {
public:
    Feeder(TEncStreamThread* s, double speed = 1.0);
    ~Feeder() { Stop(); }
    void Stop();
    std::chrono::nanoseconds Slowest() const { return std::chrono::nanoseconds(slowest_.load()); }
    std::vector<int64_t> Latencies() const;

private:
    TEncStreamThread* s_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> slowest_{0};
    mutable std::mutex m_;
    std::vector<int64_t> lat_;
    std::thread t_;
};

// The plug-in of encFmt in the build's Plugins folder (InitStreamGlobals first).
std::string PluginPathOf(int encFmt);
rec::TStreamEncoderParams StreamParams(int type, int encFmt, int bitrate, const std::string& address,
                                       const std::string& mount, const std::string& password);
// Opens a stream whose log lines go to log.
std::unique_ptr<TEncStreamThread> OpenStream(rec::TStreamEncoderParams p, tOnStreamEncodeMessage status,
                                             StreamLogFn log);

// Waits until pred() is true or the time is up.
template <typename F>
bool WaitUntil(F pred, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return pred();
}

} // namespace mirel::test
