/*
 * Implements the engine clocks and the conversion between TDateTime and whole milliseconds. A
 * settable clock reads its base plus the elapsed milliseconds. Those are the Advance offset, plus
 * steady time since construction when running. The audio clock reads its start plus the frames in
 * milliseconds. Both count ticks from 1000000.
 */
#include "engine/EngineClock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace mirel::rec {

TDateTime RealClock::Now() const { return mirel::Now(); }

uint64_t RealClock::TickMs() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

SettableClock::SettableClock(TDateTime start, bool running)
    : running_(running), origin_(std::chrono::steady_clock::now()), base_(start) {}

uint64_t SettableClock::Elapsed() const {
    uint64_t ms = offsetMs_.load();
    if (running_)
        ms += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin_).count());
    return ms;
}

int64_t MsOf(TDateTime t) { return std::llround(t * MSecsPerDay); }

TDateTime FromMs(int64_t ms) {
    const int64_t day = 86400000;
    // Floor division, so moments before the epoch keep a positive time of day: ms = -1 gives days
    // = -1 and a remainder of 86399999.
    const int64_t days = (ms >= 0 ? ms : ms - (day - 1)) / day;
    return static_cast<double>(days) + static_cast<double>(ms - days * day) / MSecsPerDay;
}

TDateTime SettableClock::Now() const { return FromMs(MsOf(base_.load()) + static_cast<int64_t>(Elapsed())); }

uint64_t SettableClock::TickMs() const { return 1000000u + Elapsed(); }

// Elapsed is taken off the new base so Now() reads t at once, while TickMs keeps counting.
void SettableClock::Set(TDateTime t) { base_.store(t - static_cast<double>(Elapsed()) / MSecsPerDay); }

void SettableClock::Advance(uint64_t ms) { offsetMs_.fetch_add(ms); }

TDateTime AudioClock::Now() const {
    // Whole milliseconds, so a tick at 44100 frames reads exactly one second on.
    return FromMs(MsOf(start_) + static_cast<int64_t>(TickMs() - 1000000u));
}

// Integer division: 44100 frames give exactly 1000 ms, and 44099 frames give 999.
uint64_t AudioClock::TickMs() const { return 1000000u + frames_.load() * 1000u / 44100u; }

bool ParseClockText(const char* text, TDateTime& out) {
    int y, mo, d, h, mi, s;
    char tail;
    // The trailing %c makes any text after the seconds yield 7 conversions, so it is refused.
    if (!text || std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
    if (y < 1900 || !IsValidDate(y, mo, d) || !IsValidTime(h, mi, s)) return false; // 31 April and the like
    out = EncodeDateTime(y, mo, d, h, mi, s);
    return true;
}

} // namespace mirel::rec
