/*
 * Checks and applies edits to a week's plan held in tBelts, with days 1..7 and 1-based slots.
 * CheckPeriod tests one period for order, length and overlap. StorePeriod writes a period over a
 * slot or inserts it, moving later slots down. PlanEventCount counts the events the plan would
 * expand to. Times are fractions of a day, compared as whole milliseconds through DayMs.
 */
#include "options/PlanEdit.h"

#include "language/ML.h"

#include <algorithm>
#include <cmath>

namespace mirel::opt {

// Rounds to the nearest millisecond: 0.5 days gives 43200000.
long long DayMs(double t) { return std::llround(t * MSecsPerDay); }

namespace {

// The end of a stored period for the overlap test: its end time when it is
// closed, 36 hours (1.5 days) otherwise.
double SlotEnd(const tBelt& b) { return b.Kind() == 0 ? b.EndTm : 1.5; }

} // namespace

PeriodCheck CheckPeriod(const tBelts& belts, int day, double start, double end, int recType, int ownSlot,
                        int insertAt) {
    PeriodCheck r;
    const long long s = DayMs(start);
    // A period whose recType is not 0 is checked as ending at 1.5 days.
    const long long e = DayMs(recType != 0 ? 1.5 : end);
    if (s >= e) {
        r.Result = PeriodCheck::StartNotBeforeEnd;
        r.Message = GetTextFmt(18041, {GetText(18437), GetText(18435)});
        return r;
    }
    // The minimum is 10 seconds: 08:00:00 to 08:00:05 is 5000 ms and is refused.
    if (e - s < 10000) {
        r.Result = PeriodCheck::TooShort;
        r.Message = GetTextFmt(18041, {GetText(14052), "10 " + GetText(18521)});
        return r;
    }
    const int count = belts.Count(day);
    for (int i = 1; i <= count; ++i) {
        // An ownSlot of 0 tests every slot.
        if (i == ownSlot) continue;
        const tBelt& b = belts(day, i);
        // Periods are half-open, so one ending exactly where another starts does not overlap it.
        if (s < DayMs(SlotEnd(b)) && DayMs(b.StartTm) < e) {
            r.Result = PeriodCheck::Overlap;
            r.OtherRow = (insertAt > 0 && i >= insertAt) ? i + 1 : i;
            r.Message = GetTextFmt(14054, {static_cast<long long>(r.OtherRow)});
            return r;
        }
    }
    return r;
}

bool StorePeriod(tBelts& belts, int day, int slot, bool inserting, const tBelt& period) {
    const int count = belts.Count(day);
    if (slot < 1 || slot > (inserting ? count + 1 : count)) return false;
    if (inserting) {
        if (count >= MaxBeltsPerDay) return false;
        // From the bottom up; the end mark moves with the slots (slot 31 keeps its own).
        for (int s = MaxBeltsPerDay; s > slot; --s) belts(day, s) = belts(day, s - 1);
    }
    belts(day, slot) = period;
    return true;
}

int PlanEventCount(const tBelts& in) {
    // Works on a copy because open ends are filled in while counting.
    tBelts b = in;
    int n = 0;
    for (int d = 1; d <= 7; ++d) {
        for (int s = 1; s <= MaxBeltsPerDay && !b(d, s).IsEnd(); ++s) {
            tBelt& p = b(d, s);
            ++n; // the start
            if (p.Kind() == 1 || p.EndTm == 0) {
                // An open end becomes the next day's first start plus one day: a next start of
                // 0.25 gives 1.25. On day 7, or before an empty day, it becomes 0.999999.
                if (d < 7 && !b(d + 1, 1).IsEnd()) p.EndTm = b(d + 1, 1).StartTm + 1.0;
                else p.EndTm = 0.999999;
            }
            const bool inRange = p.StartTm >= 0.0 && p.StartTm <= 1.0 && p.EndTm >= 0.0 && p.EndTm <= 2.0;
            if (p.MaxSize > 0 && inRange) {
                const long long lengthMs = DayMs(p.EndTm - p.StartTm);
                const long long chunkMs = static_cast<long long>(p.MaxSize) * 3600000;
                const long long startMs = DayMs(p.StartTm);
                // Adds one split for each whole MaxSize hours before the end. From 0.0 to 0.5 (12
                // h) with MaxSize 5, splits fall at 5 h and 10 h, which gives two events.
                for (long long k = 1; k * chunkMs < lengthMs; ++k) {
                    // Splits past Saturday's midnight are not entered.
                    if (startMs + k * chunkMs >= static_cast<long long>(MSecsPerDay)) {
                        if (d < 7) ++n;
                    } else {
                        ++n;
                    }
                }
            }
            // Only a period of kind 0 adds a stop event.
            if (p.Kind() == 0) ++n; // the stop
        }
    }
    return n;
}

} // namespace mirel::opt
