// The glue between a weekly plan and the plan grid's rows (see PlanRows.h).
#include "options/PlanRows.h"

#include <algorithm>

namespace mirel::opt {

// Periods are read from slot 1 to Count(day). A start outside [0, 1) or an end outside [0, 2]
// stops the fill; NaN fails too, since every comparison with it is false.
bool DayRows(const tBelts& belts, int day, int channelFormat, std::vector<PlanRow>& rows) {
    rows.clear();
    const int n = belts.Count(day);
    for (int s = 1; s <= n; ++s) {
        const tBelt& b = belts(day, s);
        if (!(b.StartTm >= 0.0 && b.StartTm < 1.0) || !(b.EndTm >= 0.0 && b.EndTm <= 2.0))
            return false; // a time the editor cannot show
        PlanRow r;
        r.RecType = b.Kind();
        r.StartTm = b.StartTm;
        r.EndTm = r.RecType == 1 ? 0 : b.EndTm;
        r.MaxFileSize = b.MaxSize;
        r.FormatId = b.OutPropId == channelFormat ? 0 : b.OutPropId;
        rows.push_back(r);
    }
    return true;
}

// The kind is stored times 64 in RecType_FolderIndex, so open becomes 64. The file length is
// clamped into one byte, 0..255.
tBelt BeltOfRow(const PlanRow& r) {
    tBelt b;
    b.StartTm = r.StartTm;
    b.EndTm = r.RecType == 1 ? 0 : r.EndTm;
    b.MaxSize = static_cast<uint8_t>(std::clamp(r.MaxFileSize, 0, 255));
    b.RecType_FolderIndex = static_cast<uint8_t>(r.RecType * 64);
    b.OutPropId = static_cast<uint16_t>(r.FormatId);
    return b;
}

// Rows fill slots from 1 with skipRow left out, then the end mark goes into the next slot: 3 rows
// with skipRow 1 fill slots 1 and 2 and mark slot 3.
void StoreDayRows(tBelts& belts, int day, const std::vector<PlanRow>& rows, int skipRow) {
    int b = 1;
    for (size_t i = 0; i < rows.size() && b <= MaxBeltsPerDay; ++i) {
        if (static_cast<int>(i) == skipRow) continue; // not posted
        belts(day, b++) = BeltOfRow(rows[i]);
    }
    belts(day, b) = tBelt{};
    belts(day, b).OutPropId = BeltEndMark;
}

// Every new row starts as a closed period at 00:00 in the channel's default format; only the file
// length depends on net.
PlanRow NewPlanRow(bool net) {
    PlanRow r;
    r.RecType = 0;
    r.StartTm = 0;
    r.EndTm = 0;
    r.FormatId = 0;
    r.MaxFileSize = net ? 48 : 1;
    return r;
}

} // namespace mirel::opt
