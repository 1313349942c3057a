// The plan position of a channel and the walk over the events due at a tick.
#include "engine/PlanCursor.h"

#include "engine/EngineClock.h"

namespace mirel::rec {

namespace {
constexpr double OneSecond = 1.0 / 86400.0;
}

TDateTime TPlanCursor::EventMoment(const tEvents& events, int e, TDateTime CurDT) const {
    const tEventRow& r = events[e];
    const TDateTime p = CurDT - 10 * OneSecond;
    if (DayOfWeek(p) == r.DOW) return DateOf(p) + r.EvTime;
    if (DayOfWeek(CurDT) == r.DOW) return DateOf(CurDT) + r.EvTime;
    return 0;
}

// The first moment of row e at or after from (today or tomorrow), else 0.
TDateTime TPlanCursor::NextMomentAfter(const tEvents& events, int e, TDateTime from) const {
    const tEventRow& r = events[e];
    for (int d = 0; d <= 1; ++d) {
        const TDateTime day = DateOf(from) + d;
        if (DayOfWeek(day) == r.DOW && MsOf(day + r.EvTime) >= MsOf(from)) return day + r.EvTime;
    }
    return 0;
}

void TPlanCursor::Refind(const tEvents& events, TDateTime CurDT) {
    CurEventInx = FindCurEvent(events, CurDT);
    lastExecInx_ = 0;
    lastExecT_ = 0;
    // When every event of the week lies before now (the plan's last day, late
    // in it), the next one is the first row, whose moment may be today's and
    // past: it is next week's, not one to run late or to miss again at every
    // tick.
    const int e = CurEventInx;
    if (e >= 1) {
        const TDateTime moment = EventMoment(events, e, CurDT);
        if (moment != 0 && MsOf(moment) <= MsOf(CurDT)) {
            lastExecInx_ = e;
            lastExecT_ = MsOf(moment);
        }
    }
}

bool TPlanCursor::RunDue(const tEvents& events, TDateTime CurDT, const std::function<bool()>& joinRuns,
                         const std::function<void(int)>& run) {
    // Moments are compared in whole milliseconds.
    const int64_t now = MsOf(CurDT), windowStart = now - 10000;
    for (int guard = 0; guard <= MaxEvents; ++guard) {
        const int e = CurEventInx;
        if (e < 1) return true;
        const TDateTime moment = EventMoment(events, e, CurDT);
        if (moment == 0) return true;
        const int64_t t = MsOf(moment);
        if (t < lastExecT_ || (t == lastExecT_ && e <= lastExecInx_)) return true; // done: next week's
        if (t <= windowStart) {
            Refind(events, CurDT);
            return false;
        }
        if (t > now) return true;
        lastExecInx_ = e;
        lastExecT_ = t;
        const tEventRow& r = events[e];
        if (r.EvType == 0 && joinRuns()) {
            // A stop followed within a second by a start (a period ending at
            // 23:59:59 and the next one at 00:00:00): one switch, no gap.
            const int n = events[e + 1].DOW == EventEndDOW ? 1 : e + 1;
            if (n != e && events[n].EvType == 1) {
                const TDateTime tn = NextMomentAfter(events, n, moment);
                if (tn != 0 && MsOf(tn) - t <= 1000) {
                    CurEventInx = n;
                    continue;
                }
            }
        }
        run(e);
    }
    return true;
}

void TPlanCursor::Advance(const tEvents& events) {
    CurEventInx = events[CurEventInx + 1].DOW == EventEndDOW ? 1 : CurEventInx + 1;
}

} // namespace mirel::rec
