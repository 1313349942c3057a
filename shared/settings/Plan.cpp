#include "settings/Plan.h"

#include "settings/FileUtil.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace mirel {

namespace {

constexpr uint8_t CurrentMark = 101;
constexpr size_t CurrentRecSize = 22;
constexpr size_t LegacyRecSize = 19;

double GetDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void PutDouble(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void MarkAllDaysEmpty(tBelts& belts) {
    belts = tBelts{};
    for (int d = 1; d <= 7; ++d) belts(d, 1).OutPropId = BeltEndMark;
}

} // namespace

int tBelts::Count(int day) const {
    int n = 0;
    while (n < MaxBeltsPerDay && !(*this)(day, n + 1).IsEnd()) ++n;
    return n;
}

int tEvents::Count() const {
    int n = 0;
    while (n < MaxEvents && (*this)[n + 1].DOW != EventEndDOW) ++n;
    return n;
}

std::string PlanFileName(const std::string& base, int channel) {
    char num[8];
    std::snprintf(num, sizeof num, "%02d", channel);
    return base + ".D" + num;
}

void DefaultPlan(int channel, tBelts& belts) {
    MarkAllDaysEmpty(belts);
    if (channel == 3) return;
    const double t0 = EncodeTime(0, 0, 0), t12 = EncodeTime(12, 0, 0), tEnd = EncodeTime(23, 59, 59);
    for (int d = 1; d <= 7; ++d) {
        belts(d, 1) = tBelt{t0, t12, 1, 0, 0};
        belts(d, 2) = tBelt{t12, tEnd, 1, 0, 0};
        belts(d, 3) = tBelt{};
        belts(d, 3).OutPropId = BeltEndMark;
    }
}

bool LoadPlanFile(const std::string& path, int channel, tBelts& belts, std::string* why) {
    if (why) why->clear();
    auto damaged = [&](const std::string& reason) {
        if (why) *why = reason;
        DefaultPlan(channel, belts);
        return false;
    };
    std::string data;
    std::string readWhy;
    switch (ReadRegularFile(path, MaxPlanFileBytes, data, &readWhy)) {
    case ReadResult::Ok: break;
    case ReadResult::Missing:
        DefaultPlan(channel, belts);
        return false;
    default: return damaged(readWhy);
    }
    if (data.empty()) return damaged("it is empty");
    MarkAllDaysEmpty(belts);

    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    const bool legacy = bytes[0] < 100;
    const size_t recSize = legacy ? LegacyRecSize : CurrentRecSize;
    // A current-format file must hold whole records; a short tail is a read error.
    if (!legacy && data.size() % CurrentRecSize != 0) return damaged("it does not hold whole plan records");
    int counter = 1;
    int prevDay = -1;
    bool anyDay = false;
    for (size_t off = 0; off + recSize <= data.size(); off += recSize) {
        const uint8_t* r = bytes + off;
        tBelt b;
        int day;
        bool isEnd;
        if (legacy) {
            day = r[0];
            b.StartTm = GetDouble(r + 1);
            b.EndTm = GetDouble(r + 9);
            b.MaxSize = static_cast<uint8_t>((r[17] >> 2) & 0x1F);
            b.RecType_FolderIndex = (r[17] & 0x02) ? 128 : 0;
            isEnd = r[18] == 255;
            b.OutPropId = r[18] == 3 ? 0 : r[18];
        } else {
            if (r[0] != CurrentMark) return damaged("it is not a plan file (a record without its mark)");
            day = r[1];
            b.StartTm = GetDouble(r + 2);
            b.EndTm = GetDouble(r + 10);
            b.MaxSize = r[18];
            b.RecType_FolderIndex = r[19];
            b.OutPropId = static_cast<uint16_t>(r[20] | (r[21] << 8));
            isEnd = b.OutPropId == BeltEndMark;
        }
        // Records for days that do not exist are skipped.
        if (day < 1 || day > 7) continue;
        anyDay = true;
        // A start is a time of day; an end at most one day further (an open period
        // runs into the next day's first start). Anything else is a damaged file.
        if (!isEnd && (!(b.StartTm >= 0.0 && b.StartTm <= 1.0) || !(b.EndTm >= 0.0 && b.EndTm <= 2.0)))
            return damaged("it holds a period with times outside a day");
        if (day != prevDay) counter = 1;
        prevDay = day;
        if (!isEnd && counter <= MaxBeltsPerDay) {
            belts(day, counter) = b;
            ++counter;
        }
        belts(day, counter) = tBelt{};
        belts(day, counter).OutPropId = BeltEndMark;
    }
    // Every plan the program writes holds each day's end mark at least.
    if (!anyDay) return damaged("it holds no record for any day of the week");
    return true;
}

bool SavePlanFile(const std::string& path, const tBelts& belts) {
    std::vector<uint8_t> out;
    for (int d = 1; d <= 7; ++d) {
        for (int s = 1; s <= MaxBeltsPerDay; ++s) {
            const tBelt& b = belts(d, s);
            uint8_t r[CurrentRecSize] = {};
            r[0] = CurrentMark;
            r[1] = static_cast<uint8_t>(d);
            PutDouble(r + 2, b.StartTm);
            PutDouble(r + 10, b.EndTm);
            r[18] = b.MaxSize;
            r[19] = b.RecType_FolderIndex;
            r[20] = static_cast<uint8_t>(b.OutPropId & 0xFF);
            r[21] = static_cast<uint8_t>(b.OutPropId >> 8);
            out.insert(out.end(), r, r + CurrentRecSize);
            if (b.IsEnd()) break;
        }
    }
    return WriteFileAtomic(path, out.data(), out.size(), 0644);
}

bool SortPlan(tBelts& belts) {
    for (int d = 1; d <= 7; ++d) {
        for (int i = 1; i <= MaxBeltsPerDay && !belts(d, i).IsEnd(); ++i) {
            for (int j = i + 1; j <= MaxBeltsPerDay + 1 && !belts(d, j).IsEnd() && !belts(d, j - 1).IsEnd(); ++j) {
                if (belts(d, j).StartTm < belts(d, i).StartTm) std::swap(belts(d, j), belts(d, i));
            }
        }
    }
    return true;
}

void BuildEvents(tBelts& belts, tEvents& events) {
    events = tEvents{};
    int n = 0; // events appended so far
    auto append = [&](int day, double t, uint8_t type, uint16_t id) {
        if (n >= MaxEvents) return; // the list holds 499 events; the rest is cut
        ++n;
        events[n] = tEventRow{static_cast<uint8_t>(day), t, type, id};
    };
    for (int d = 1; d <= 7; ++d) {
        for (int s = 1; s <= MaxBeltsPerDay && !belts(d, s).IsEnd(); ++s) {
            tBelt& p = belts(d, s);
            append(d, p.StartTm, 1, p.OutPropId);
            if (p.Kind() == 1 || p.EndTm == 0) {
                if (d < 7 && !belts(d + 1, 1).IsEnd()) p.EndTm = belts(d + 1, 1).StartTm + 1.0;
                else p.EndTm = 0.999999;
            }
            // A new file every MaxSize hours inside the period; 0 hours means no split.
            // Periods built in memory are held to the range a plan file can hold,
            // so the split loop below is short and its sums cannot overflow.
            const bool inRange = p.StartTm >= 0.0 && p.StartTm <= 1.0 && p.EndTm >= 0.0 && p.EndTm <= 2.0;
            if (p.MaxSize > 0 && inRange) {
                const int64_t lengthMs = std::llround((p.EndTm - p.StartTm) * MSecsPerDay);
                const int64_t chunkMs = static_cast<int64_t>(p.MaxSize) * 3600000;
                const int64_t startMs = std::llround(p.StartTm * MSecsPerDay);
                for (int64_t k = 1; k * chunkMs < lengthMs && n < MaxEvents; ++k) {
                    double t = p.StartTm + static_cast<double>(k * p.MaxSize) / 24.0;
                    // The day is decided on whole milliseconds, so 22:00 + 2 h is
                    // 00:00 of the next day and never 23:59:59.999 of this one.
                    if (startMs + k * chunkMs >= static_cast<int64_t>(MSecsPerDay)) {
                        t = std::max(0.0, t - 1.0);
                        if (d < 7) append(d + 1, t, 1, p.OutPropId);
                    } else {
                        append(d, t, 1, p.OutPropId);
                    }
                }
            }
            if (p.Kind() == 0) append(d, p.EndTm, 0, 0);
        }
    }
    events[n + 1] = tEventRow{};
}

int FindCurEvent(const tEvents& events, TDateTime moment) {
    if (events[1].DOW == EventEndDOW) return -1;
    if (events[2].DOW == EventEndDOW) return 1;
    const int dow = DayOfWeek(moment);
    // Times of day compared in whole milliseconds: a moment exactly at an
    // event's time counts as past however the double was reached.
    const long long tod = std::llround((moment - DateOf(moment)) * MSecsPerDay);
    int i = 1;
    while (dow > events[i].DOW) {
        ++i;
        if (i > MaxEvents + 1 || events[i].DOW == EventEndDOW) return 1;
    }
    if (dow < events[i].DOW) return i;
    for (; i <= MaxEvents && events[i].DOW != EventEndDOW; ++i) {
        if (dow < events[i].DOW || tod < std::llround(events[i].EvTime * MSecsPerDay)) return i;
    }
    return 1;
}

} // namespace mirel
