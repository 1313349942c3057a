// Benchmark helper: writes a weekly plan in which every day holds open
// periods starting every MINUTES minutes from 00:00, as many as a day's
// slots take, so that a recording is cut into a new file every MINUTES
// minutes. Each period uses the channel's default format.
//
//   mirel_make_plan OUT_FILE MINUTES
#include "settings/Plan.h"

#include <cstdio>
#include <cstdlib>

using namespace mirel;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_FILE MINUTES\n", argv[0]);
        return 2;
    }
    char* end = nullptr;
    const long minutes = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || minutes < 1 || minutes > 1439) {
        std::fprintf(stderr, "%s: MINUTES must be 1..1439\n", argv[0]);
        return 2;
    }
    const int perDay = static_cast<int>((1440 + minutes - 1) / minutes);
    const int slots = perDay < MaxBeltsPerDay ? perDay : MaxBeltsPerDay;

    tBelts belts;
    for (int d = 1; d <= 7; ++d) {
        for (int s = 1; s <= slots; ++s) {
            tBelt& b = belts(d, s);
            b.StartTm = static_cast<double>((s - 1) * minutes) / 1440.0;
            b.EndTm = 0;                // open: runs until the next period starts
            b.MaxSize = 24;             // no cut inside a period
            b.RecType_FolderIndex = 64; // open kind, folder 0
            b.OutPropId = 0;            // the channel's default format
        }
        belts(d, slots + 1) = tBelt{};
        belts(d, slots + 1).OutPropId = BeltEndMark;
    }
    if (!SavePlanFile(argv[1], belts)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
