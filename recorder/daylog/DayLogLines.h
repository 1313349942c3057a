// The lines of the day log, one JSON object each (no newline), built the
// same way by the recorder and by the tests' generators. Numbers are written
// with std::to_chars (no locale); a figure that cannot be measured (-inf,
// NaN) is written as null.
//
// Plain C++; any thread.
#pragma once

#include "settings/DateTime.h"

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirel::rec {

// Width of the loudness bins of a minute line, in LU (bin k holds the values
// from k * BinWidth up to (k + 1) * BinWidth).
constexpr double LoudnessBinWidth = 0.5;
inline int LoudnessBin(double lufs) {
    const double k = lufs / LoudnessBinWidth;
    return static_cast<int>(k < 0 && k != static_cast<int>(k) ? static_cast<int>(k) - 1
                                                              : static_cast<int>(k));
}

// One minute of loudness figures. Gating blocks (400 ms, every 100 ms) and
// short-term values (3 s, every 100 ms) at or above -70 LUFS are kept as
// bins so that the reader can gate an hour or a day as BS.1770 / EBU Tech
// 3342 do: Blocks[k] = {count, sum of the blocks' mean-square energy}.
struct MinuteLoudness {
    TDateTime Start = 0; // the first 100 ms step's end, local time
    double Seconds = 0;  // audio covered
    double MomentaryMax = -HUGE_VAL, ShortTermMax = -HUGE_VAL, ShortTermMean = -HUGE_VAL; // LUFS
    double TruePeakMax = -HUGE_VAL;                                                       // dBTP
    double SilentSeconds = 0; // momentary loudness below SilenceLufs
    std::map<int, std::pair<uint32_t, double>> Blocks;
    std::map<int, uint32_t> ShortTerm;
};

// Momentary loudness under this counts as silence (the absolute gate of BS.1770).
constexpr double SilenceLufs = -70.0;

std::string JsonString(std::string_view s);         // quoted, escaped; invalid UTF-8 bytes become U+FFFD
std::string JsonNumber(double v, int decimals = 1); // null when not finite

std::string TitleLine(TDateTime t, std::string_view text);
std::string FileStartLine(TDateTime t, std::string_view name, int formatId);
// lufs / truePeak: nullopt (or not finite) when not measurable.
std::string FileEndLine(TDateTime t, std::string_view name, uint64_t samples, std::optional<double> lufs,
                        std::optional<double> truePeak);
std::string LoudnessLine(const MinuteLoudness& m);
// event: "raised" | "cleared".
std::string AlarmLine(TDateTime t, bool raised, std::string_view kind, std::string_view id,
                      std::string_view text);

// "<prefix><yyyymmdd>.jsonl" for the local date of t.
std::string DayLogFileName(std::string_view prefix, TDateTime t);

} // namespace mirel::rec
