// The weekly recording plan of a channel: for each day of the week a list of
// periods, stored in a file of fixed-size records, and its expansion into a
// flat list of timed start and stop events.
#pragma once

#include "settings/DateTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mirel {

constexpr int MaxBeltsPerDay = 30;   // slot 31 always holds the end mark
constexpr uint16_t BeltEndMark = 65535;
constexpr int MaxEvents = 499;       // row 500 always holds the end row
constexpr uint8_t EventEndDOW = 255;
// The largest plan file: 7 days of 30 periods and an end mark, 22 bytes each.
// A larger file is a damaged one.
constexpr size_t MaxPlanFileBytes = 7 * (MaxBeltsPerDay + 1) * 22;

#pragma pack(push, 1)
struct tBelt {
    double StartTm = 0;              // time of day
    double EndTm = 0;                // closed periods: end time of day
    uint8_t MaxSize = 0;             // hours per file
    uint8_t RecType_FolderIndex = 0; // bits 6-7 kind (0 closed, 1 open, 2 legacy), bits 0-5 folder
    uint16_t OutPropId = 0;          // catalogue Id, 0 = channel default, 65535 = end of the day

    int Kind() const { return RecType_FolderIndex >> 6; }
    bool IsEnd() const { return OutPropId == BeltEndMark; }
};

struct tEventRow {
    uint8_t DOW = EventEndDOW; // 1..7, 255 = end of the list
    double EvTime = 0;
    uint8_t EvType = 0;        // 1 start, 0 stop
    uint16_t OutPropId = 0;
};
#pragma pack(pop)
static_assert(sizeof(tBelt) == 20);
static_assert(sizeof(tEventRow) == 12);

// [day 1..7][slot 1..31]; index 0 of both dimensions is unused.
struct tBelts {
    std::array<std::array<tBelt, 32>, 8> Day{};
    tBelt& operator()(int day, int slot) { return Day[static_cast<size_t>(day)][static_cast<size_t>(slot)]; }
    const tBelt& operator()(int day, int slot) const {
        return Day[static_cast<size_t>(day)][static_cast<size_t>(slot)];
    }
    int Count(int day) const; // periods before the end mark
};

// Rows 1..500; row 0 is unused.
struct tEvents {
    std::array<tEventRow, 501> Row{};
    tEventRow& operator[](int i) { return Row[static_cast<size_t>(i)]; }
    const tEventRow& operator[](int i) const { return Row[static_cast<size_t>(i)]; }
    int Count() const; // rows before the end row
};

// base + ".D01" .. ".D03" (base: the settings folder's "MirelRec").
std::string PlanFileName(const std::string& base, int channel);

void DefaultPlan(int channel, tBelts& belts);
// Reads a channel's plan file; missing, unreadable or damaged files give the
// default plan. Returns true when the file was read, false when the default
// plan was used; why then says why a file that is there was not used (empty
// for a missing file).
bool LoadPlanFile(const std::string& path, int channel, tBelts& belts, std::string* why = nullptr);
// Writes the plan in the current format; false when the file cannot be written.
bool SavePlanFile(const std::string& path, const tBelts& belts);
bool SortPlan(tBelts& belts);
// Expands the plan; writes the computed end of open periods back into belts.
void BuildEvents(tBelts& belts, tEvents& events);
// Index of the next event after Moment, or -1 for an empty plan.
int FindCurEvent(const tEvents& events, TDateTime moment);

} // namespace mirel
