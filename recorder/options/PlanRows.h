// The glue between a channel's weekly plan (tBelts) and the rows of the plan
// grid: one day's periods as rows, the rows back as the day's periods, and a
// new row's defaults.
//
// Threads: main thread only (they work on the options page's copy of the plan).
#pragma once

#include "options/PlanGrid.h"
#include "settings/Plan.h"

#include <vector>

namespace mirel::opt {

// The rows the grid shows for day (1 Sunday .. 7 Saturday). A period in the
// channel's own format (channelFormat) shows as the default (0); any other Id
// stays, also one the lists do not offer. False when a period holds a time the
// editor cannot show: rows then holds the periods before it.
bool DayRows(const tBelts& belts, int day, int channelFormat, std::vector<PlanRow>& rows);

// The period a row stands for.
tBelt BeltOfRow(const PlanRow& r);

// Stores rows as the periods of day (at most MaxBeltsPerDay), followed by the
// end mark. skipRow: a new row not posted yet (left out), -1 for none.
void StoreDayRows(tBelts& belts, int day, const std::vector<PlanRow>& rows, int skipRow);

// A new row: a closed period from 00:00 in the default format; files of one
// hour (the network channel: 48).
PlanRow NewPlanRow(bool net);

} // namespace mirel::opt
