// Planning a save: which recordings a stretch is cut from, how long they are,
// whether the next recording continues the selected one (and the silence
// between them), the latest moment a stretch may reach, the checks of a
// chosen stretch and the proposed file name. Shared by the dialog and the
// command line.
//
// The stretch's time line: the selected recording from its start, then the
// gap's silence (GapSilenceMs), then the next recording, then (only when a
// plan is extended, as the web clips do) each further recording that
// continues the one before, after its own gap's silence. All moments are
// absolute (POSIX milliseconds), so daylight-saving switches count as what
// they are. Plain C++; the owner's thread (it opens the recordings).
#pragma once

#include "core/DayList.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirel::player {

// A recording further along the chain, after Next.
struct ChainLink {
    Recording Rec;
    int64_t StartMs = 0; // absolute start (the reading of its stamp that continues the chain)
    int64_t DurMs = 0;
    int64_t GapMs = 0; // from the end of the recording before it to its start
};

struct StretchPlan {
    Recording Selected;
    int64_t SelectedStartMs = 0; // absolute start of the selected recording
    int64_t SelectedDurMs = 0;
    std::optional<Recording> Next; // set only when it continues the selected one
    int64_t NextStartMs = 0;
    int64_t NextDurMs = 0;
    int64_t GapMs = 0; // from the end of the selected recording to the start of the next
    std::vector<ChainLink> More; // recordings after Next, in order; empty unless extended
    // What the selected recording is, for choosing a matching output format.
    int SourceRate = 44100;
    int SourceKbps = 0; // average bit rate; 0 for an empty recording
    int SourceFormat = 0; // format number by the extension, 0 unknown

    // The latest moment a stretch may reach (end of the time line).
    int64_t MaxEndMs() const;
    // Offset of an absolute moment in the time line.
    int64_t OffsetOf(int64_t unixMs) const { return unixMs - SelectedStartMs; }
};

enum class PlanError {
    None,
    NotARecording, // the name does not carry a start stamp
    CannotOpen,    // the selected recording cannot be decoded (code in *code)
};

// Plans from a selected recording: measures it and looks for the recording
// that continues it in its folder (same prefix, gap over -3 s and under 3 s;
// the day lists of both dates around its end are searched, so a stretch runs
// on across midnight). reading: which reading of an ambiguous stamp (a stamp
// inside the hour that a daylight-saving switch repeats) is meant; nullopt
// takes the early one.
PlanError PlanFromFile(const std::string& selectedFN, StretchPlan& plan, int* code = nullptr,
                       std::optional<int64_t> startUnixMs = std::nullopt);

// The recording of folder (with prefix, when given) that covers the absolute
// moment fromMs: the latest that starts at or before it, among the day lists
// of fromMs's date and the day before, as long as fromMs lies before the end
// of its time line. PlanError::None and the plan, or NotARecording when none covers it
// (CannotOpen when the covering recording cannot be decoded).
PlanError PlanCovering(const std::string& folder, const std::optional<std::string>& prefix, int64_t fromMs,
                       StretchPlan& plan, int* code = nullptr);

// Follows the continuation rule on from the plan's last recording (Next, or
// the last of More) while the time line ends before untilMs: each recording
// continuing the one before (same folder and prefix, gap within the save's
// bound, the day lists of the dates around its end searched, so the chain
// runs across midnight) is added to More. A plan without Next is left alone.
// Stops at a recording that cannot be measured.
void ExtendPlan(StretchPlan& plan, int64_t untilMs);

// Checks a stretch [fromMs, fromMs + durMs): 0 when it lies inside the time
// line, 14082 when it starts before the selected recording, 14084 when it
// ends after MaxEndMs (the language text numbers of the refusals).
int CheckStretch(const StretchPlan& plan, int64_t fromMs, int64_t durMs);

// The continuation rule's bound for the save: a gap of 3 s or more, or an
// overlap of 3 s or more, does not continue.
bool GapContinues(int64_t gapMs);

// File extension (with its dot) and file type name of a format number.
std::string AudioFileExtension(int encFormat);
std::string AudioFileTypeName(int encFormat);
// Format number of a file name's extension (case ignored), 0 when unknown.
int FormatFromExtension(const std::string& fileName);

// Proposed name of a re-encoded stretch: the selected recording's folder and
// prefix, then the local date and start time of the stretch and its end
// time: A_20200101_123000_124500.mp3.
std::string ProposedStretchName(const StretchPlan& plan, int64_t fromMs, int64_t durMs, const std::string& ext);
// Proposed name of a copy: "A_20200101_120000 - copy.flac".
std::string ProposedCopyName(const std::string& selectedFN);

// Local wall-clock "YYYY-MM-DD hh:mm:ss" -> absolute ms; nullopt when the text
// is not such a date and time. A time the clocks skip reads as if they had not.
std::optional<int64_t> ParseLocalStamp(const std::string& text);
// "hh:mm:ss" (hours may exceed 24) -> ms; nullopt when not such a text.
std::optional<int64_t> ParseDuration(const std::string& text);

} // namespace mirel::player
