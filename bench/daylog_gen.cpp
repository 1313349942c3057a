// Writes a year of day logs for the --find benchmark: two channels (A_, B_),
// 150 titles a day each, a file start and end every hour and a loudness line
// every minute, as the recorder writes them. Usage: bench_daylog_gen DIR YEAR
#include "daylog/DayLogLines.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

using namespace mirel;
using namespace mirel::rec;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_daylog_gen DIR YEAR\n");
        return 1;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const int year = std::atoi(argv[2]);
    const char* words[] = {"Şarkı", "İstanbul", "Ilık",    "Rüzgâr", "Gece",  "Haberler", "Reklam",
                           "Hava",  "Durumu",   "Çağrı",   "Güneş",  "Deniz", "Ankara",   "Türkü",
                           "Sabah", "Akşam",    "Program", "Spot",   "Müzik", "Yağmur"};
    // A fixed seed makes each run write the same logs for the same YEAR.
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> word(0, 19), sec(0, 86399);
    std::normal_distribution<double> loud(-23.0, 3.0);
    // Steps one day at a time until DecodeDate reports the next year, so a leap year gets 366
    // files per channel.
    for (TDateTime day = EncodeDate(year, 1, 1); DecodeDate(day).Year == year; day += 1) {
        for (const char* prefix : {"A_", "B_"}) {
            // One channel's whole day log is built in memory and written in one go.
            std::string out;
            for (int h = 0; h < 24; ++h) {
                // Hours are fractions of a day: h = 6 gives day + 0.25.
                const TDateTime t = day + h / 24.0;
                const DateParts d = DecodeDate(t);
                char name[64];
                std::snprintf(name, sizeof name, "%s%04d%02d%02d_%02d0000.mp3", prefix, d.Year, d.Month,
                              d.Day, h);
                out += FileStartLine(t, name, 380) + "\n";
                for (int m = 0; m < 60; ++m) {
                    MinuteLoudness ml;
                    // m / 1440.0 is m minutes as a fraction of a day.
                    ml.Start = t + m / 1440.0;
                    ml.Seconds = 60;
                    const double l = loud(rng);
                    ml.MomentaryMax = l + 6;
                    ml.ShortTermMax = l + 3;
                    ml.ShortTermMean = l;
                    ml.TruePeakMax = l + 18;
                    // Seven bins around the minute's loudness, l-3 to l+3, each get 80 short-term
                    // values and 80 blocks whose summed value is 80 times 10^((b+0.691)/10).
                    for (int k = -3; k <= 3; ++k) {
                        const double b = l + k;
                        ml.Blocks[LoudnessBin(b)] = {80, 80 * std::pow(10.0, (b + 0.691) / 10)};
                        ml.ShortTerm[LoudnessBin(b)] = 80;
                    }
                    out += LoudnessLine(ml) + "\n";
                }
                // Each hour's file ends exactly one hour after its start.
                out += FileEndLine(t + 1 / 24.0, name, 158760000, -23.1, -1.2) + "\n";
            }
            // The 150 titles follow all 24 hours in the text at random seconds of the day, so the
            // file's lines are not in time order.
            for (int n = 0; n < 150; ++n) {
                const TDateTime t = day + sec(rng) / 86400.0;
                out += TitleLine(t, std::string(words[word(rng)]) + " " + words[word(rng)] + " " +
                                        words[word(rng)]) +
                       "\n";
            }
            const std::string path = dir + DayLogFileName(prefix, day);
            FILE* f = std::fopen(path.c_str(), "w");
            // A file that cannot be opened ends the run with exit code 1; the days already written
            // stay on disk.
            if (!f) {
                std::perror(path.c_str());
                return 1;
            }
            std::fwrite(out.data(), 1, out.size(), f);
            std::fclose(f);
        }
    }
    return 0;
}
