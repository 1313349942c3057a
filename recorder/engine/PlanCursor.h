// A channel's place in its plan: the next event's row, the row of a period
// already running at start-up, and the last event run (so an event never
// runs twice for the same moment). Each channel owns one.
//
// Threads: main thread only.
#pragma once

#include "settings/DateTime.h"
#include "settings/Plan.h"

#include <cstdint>
#include <functional>

namespace mirel::rec {

class TPlanCursor {
public:
    // The next event from CurDT (start-up, clock jumps, new settings).
    void Refind(const tEvents& events, TDateTime CurDT);
    // Runs every event of events due at CurDT, in order, each once: run(row)
    // for each. While joinRuns() says so (a recording runs), a stop followed
    // within a second by a start is passed over: the start's file takes over
    // with no gap. False when an event was missed (the tick came too late):
    // the cursor has been set anew from CurDT.
    bool RunDue(const tEvents& events, TDateTime CurDT, const std::function<bool()>& joinRuns,
                const std::function<void(int)>& run);
    // After row CurEventInx has run: the next row (the first after the last).
    void Advance(const tEvents& events);

    // The next event's row, and at start-up the row of a period already
    // running (-1: none).
    int CurEventInx = -1, ContEventInx = -1;

private:
    TDateTime EventMoment(const tEvents& events, int e, TDateTime CurDT) const;
    TDateTime NextMomentAfter(const tEvents& events, int e, TDateTime from) const;

    int lastExecInx_ = 0;
    int64_t lastExecT_ = 0; // milliseconds
};

} // namespace mirel::rec
