// Weekly plan files from outside: LoadPlanFile on any bytes (current and
// legacy records), then SortPlan, BuildEvents and FindCurEvent as the
// recorder runs them at start-up. A file that was read holds only periods
// a plan can hold, saves and loads back to the same periods, and expands into
// at most MaxEvents events with days 1..7; the next-event search always
// names an event of the list.
#include "FuzzUtil.h"

#include "settings/DateTime.h"
#include "settings/Plan.h"

#include <cmath>
#include <cstring>
#include <vector>

using namespace mirel;

namespace {

bool SameBelts(const tBelts& a, const tBelts& b) {
    for (int d = 1; d <= 7; ++d) {
        if (a.Count(d) != b.Count(d)) return false;
        for (int s = 1; s <= a.Count(d); ++s)
            if (std::memcmp(&a(d, s), &b(d, s), sizeof(tBelt)) != 0) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const int channel = 1 + in.U8() % 3;
    const uint32_t when = in.U32();
    size_t n = 0;
    const uint8_t* file = in.Rest(&n);
    const std::string path = fuzz::WriteScratch("MirelRec.D01", file, n);

    tBelts belts;
    const bool read = LoadPlanFile(path, channel, belts);
    for (int d = 1; d <= 7; ++d) {
        const int count = belts.Count(d);
        FUZZ_CHECK(count <= MaxBeltsPerDay);
        FUZZ_CHECK(belts(d, count + 1).IsEnd());
        for (int s = 1; s <= count; ++s) {
            const tBelt& b = belts(d, s);
            FUZZ_CHECK(b.StartTm >= 0.0 && b.StartTm <= 1.0);
            FUZZ_CHECK(b.EndTm >= 0.0 && b.EndTm <= 2.0);
        }
    }
    if (read) {
        const std::string copy = fuzz::ScratchDir() + "MirelRec.D02";
        FUZZ_CHECK(SavePlanFile(copy, belts));
        tBelts back;
        FUZZ_CHECK(LoadPlanFile(copy, channel, back));
        FUZZ_CHECK(SameBelts(belts, back));
    }

    FUZZ_CHECK(SortPlan(belts));
    tEvents events;
    BuildEvents(belts, events);
    const int count = events.Count();
    FUZZ_CHECK(count >= 0 && count <= MaxEvents);
    FUZZ_CHECK(events[count + 1].DOW == EventEndDOW);
    for (int i = 1; i <= count; ++i) {
        FUZZ_CHECK(events[i].DOW >= 1 && events[i].DOW <= 7);
        FUZZ_CHECK(events[i].EvType <= 1);
        FUZZ_CHECK(std::isfinite(events[i].EvTime));
    }

    // The search at a moment of the week from the input, and exactly at each event's time.
    const TDateTime monday = EncodeDate(2026, 12, 14);
    std::vector<TDateTime> moments = {monday + (when % (7u * 86400000u)) / 86400000.0};
    for (int i = 1; i <= count && i <= 40; ++i) {
        const double t = events[i].EvTime;
        if (t >= 0.0 && t < 1.0) moments.push_back(monday + ((events[i].DOW + 5) % 7) + t);
    }
    for (TDateTime m : moments) {
        const int next = FindCurEvent(events, m);
        if (count == 0) FUZZ_CHECK(next == -1);
        else FUZZ_CHECK(next >= 1 && next <= count);
    }
    return 0;
}
