// The player's day list of a folder: prints one line per recording of the
// day (start, file), as the search list gets them. Timed against `ls`.
#include "core/DayList.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_day_list FOLDER YEAR MONTH DAY\n");
        return 1;
    }
    int err = 0;
    const auto list = mirel::player::ListDay(argv[1], std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), &err);
    for (const auto& r : list)
        std::printf("%02d:%02d:%02d\t%s\n", r.Stamp.Hour, r.Stamp.Min, r.Stamp.Sec, r.Path.c_str());
    return err != 0 ? 3 : 0;
}
