// The rules a period of the day-plan editor must pass before it is stored
// into the page's working plan, and the count of events a plan expands to.
// Plain C++ over the plan types: no widgets.
#pragma once

#include "settings/Plan.h"

#include <string>

namespace mirel::opt {

// Outcome of checking one period.
struct PeriodCheck {
    enum Code { Ok = 0, StartNotBeforeEnd, TooShort, Overlap, TooManyEvents };
    Code Result = Ok;
    int OtherRow = 0;    // Overlap: the row (as the grid shows it) of the period it meets
    std::string Message; // the text for the operator, empty when Ok
    bool ok() const { return Result == Ok; }
};

// Checks the period (start, end, kind) for day before it is stored.
// ownSlot: the slot the period already holds when an existing row is edited,
// 0 when a row is being inserted; insertAt: the grid position (1-based) of
// an inserted row, 0 when editing (it keeps the overlap message's row number
// equal to the number the grid shows). Times are compared in whole
// milliseconds. An open period (kind 1) lasts 36 hours for the overlap test.
// candidate receives the plan with the period stored (for the event count).
PeriodCheck CheckPeriod(const tBelts& belts, int day, double start, double end, int recType, int ownSlot,
                        int insertAt);

// Stores the period into its slot: an inserted one moves the later slots one
// place down first. False (nothing stored) for a slot outside the day's list
// or an insert into a full day (30 periods).
bool StorePeriod(tBelts& belts, int day, int slot, bool inserting, const tBelt& period);

// How many events BuildEvents would make of the plan, without its cut at 499.
int PlanEventCount(const tBelts& belts);

// Milliseconds of a day fraction, rounded to the nearest whole one.
long long DayMs(double t);

} // namespace mirel::opt
