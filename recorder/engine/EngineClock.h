// The recorder engine's clock: wall time (TDateTime, local) and a steady
// 64-bit millisecond count. The real clock follows the system; the settable
// clock starts at a given moment and runs with real time or stands still
// until told (tests); the audio clock is the audio position itself (--fast).
//
// Threads: Now() and TickMs() may be called from any thread; the setters
// from the thread that owns the engine (main thread, or the test).
#pragma once

#include "settings/DateTime.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace mirel::rec {

class EngineClock {
public:
    virtual ~EngineClock() = default;
    virtual TDateTime Now() const = 0;
    // Steady milliseconds (never jumps with the wall clock).
    virtual uint64_t TickMs() const = 0;
};

// The system's local wall clock and a monotonic tick count.
class RealClock : public EngineClock {
public:
    TDateTime Now() const override;
    uint64_t TickMs() const override;
};

// Starts at a given moment. Running: advances with real time from there
// (--clock). Stopped: stands still until Set or Advance (tests).
class SettableClock : public EngineClock {
public:
    explicit SettableClock(TDateTime start, bool running = false);
    TDateTime Now() const override;
    uint64_t TickMs() const override;
    void Set(TDateTime t);          // wall time jumps; ticks do not
    void Advance(uint64_t ms);      // both move on

private:
    uint64_t Elapsed() const;
    const bool running_;
    std::chrono::steady_clock::time_point origin_;
    std::atomic<double> base_;
    std::atomic<uint64_t> offsetMs_{0};
};

// The audio position as the time: start + frames / 44100 (--fast).
class AudioClock : public EngineClock {
public:
    explicit AudioClock(TDateTime start) : start_(start) {}
    TDateTime Now() const override;
    uint64_t TickMs() const override;
    void SetFrames(uint64_t frames) { frames_.store(frames); }
    uint64_t Frames() const { return frames_.load(); }

private:
    TDateTime start_;
    std::atomic<uint64_t> frames_{0};
};

// A moment as whole milliseconds since 1899-12-30, and back in the form
// EncodeDateTime gives (days + milliseconds of the day / 86400000), so equal
// moments compare equal however they were reached.
int64_t MsOf(TDateTime t);
TDateTime FromMs(int64_t ms);

// Parses "YYYY-MM-DD hh:mm:ss"; false when it is not a valid moment.
bool ParseClockText(const char* text, TDateTime& out);

} // namespace mirel::rec
