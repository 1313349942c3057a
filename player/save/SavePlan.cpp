/*
 * Builds the plan of a save from the recordings on disk and checks stretches against it.
 * PlanFromFile opens the selected recording with the decoder to measure it, derives its rate,
 * average bit rate and format, and links the following recording when NextRecording finds one
 * whose gap GapContinues accepts. PlanCovering picks, from two days' lists, the recording that
 * starts latest at or before a moment and plans from it. ExtendPlan appends further continuing
 * recordings to More until MaxEndMs reaches a target. The name proposals and text parsers work on
 * a finished plan or on plain text.
 */
#include "save/SavePlan.h"

#include "audio/DecodeStream.h"
#include "core/RecordingLength.h"
#include "save/SaveJob.h"
#include "settings/Catalogue.h"
#include "settings/DateTime.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

namespace mirel::player {

namespace {

// Broken-down local time with a full year and a month from 1 to 12.
struct LocalParts {
    int Year, Month, Day, Hour, Min, Sec;
};

LocalParts LocalOf(int64_t unixMs) {
    // Floor division, so negative times round down: -1 ms gives (-1 - 999) / 1000 = -1 s, the
    // second before the epoch, not 0.
    const time_t t = static_cast<time_t>(unixMs >= 0 ? unixMs / 1000 : (unixMs - 999) / 1000);
    struct tm lt {};
    localtime_r(&t, &lt);
    return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec};
}

// Keeps the trailing slash so a name can be appended directly: "/rec/A_x.flac" gives "/rec/". A
// bare name gives "./".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// False when the range runs past the end of s. An empty range inside s is true.
bool AllDigits(const std::string& s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Callers check the range with AllDigits first, because std::stoi throws on text that is not a
// number.
int Num(const std::string& s, size_t from, size_t n) { return std::stoi(s.substr(from, n)); }

} // namespace

// The bounds are strict, so a gap or overlap exactly equal to the tolerance does not continue.
bool GapContinues(int64_t gapMs) { return gapMs > -ContinuationToleranceMs && gapMs < ContinuationToleranceMs; }

// Sums the time line: start plus duration, then the silence for each gap and each further
// duration. Example: start 0, duration 60000, Next 30000 ms after a 500 ms gap gives 60000 +
// GapSilenceMs(500) + 30000.
int64_t StretchPlan::MaxEndMs() const {
    int64_t end = SelectedStartMs + SelectedDurMs;
    if (Next) end += GapSilenceMs(GapMs) + NextDurMs;
    for (const ChainLink& l : More)
        end += GapSilenceMs(l.GapMs) + l.DurMs;
    return end;
}

PlanError PlanFromFile(const std::string& selectedFN, StretchPlan& plan, int* code, std::optional<int64_t> startUnixMs) {
    // Reset first so a failed plan carries no stale Next or More from an earlier call.
    plan = StretchPlan{};
    const std::optional<Recording> rec = RecordingFromPath(selectedFN);
    if (!rec) return PlanError::NotARecording;
    plan.Selected = *rec;
    // An explicit start overrides the stamp's early reading. PlanCovering passes the reading it
    // matched, so a recording in a repeated hour can start at its late reading.
    plan.SelectedStartMs = startUnixMs ? *startUnixMs : static_cast<int64_t>(rec->Start.Early) * 1000;
    {
        // The scope closes the decoder before the file is stat'ed and the folder searched.
        audio::DecodeStream s;
        if (!s.Open(selectedFN)) {
            if (code) *code = s.LastError();
            return PlanError::CannotOpen;
        }
        plan.SelectedDurMs = s.LengthMs();
        // 44100 stands in when the decoder reports no rate.
        plan.SourceRate = s.Info().freq > 0 ? s.Info().freq : 44100;
    }
    struct stat st {};
    // Bytes × 8 / ms is bits per millisecond, which equals kbit/s. Example: 1,440,000 bytes over
    // 60,000 ms gives 192. An empty recording skips this and keeps 0.
    if (plan.SelectedDurMs > 0 && ::stat(selectedFN.c_str(), &st) == 0)
        plan.SourceKbps = static_cast<int>(static_cast<int64_t>(st.st_size) * 8 / plan.SelectedDurMs);
    plan.SourceFormat = FormatFromExtension(selectedFN);

    // The next recording by the player's rule, held to the save's bound (a
    // gap of 3 s or more does not continue).
    const std::optional<Continuation> c =
        NextRecording(FolderOf(selectedFN), *rec, plan.SelectedStartMs, plan.SelectedDurMs);
    if (c) {
        // A negative gap means the next recording starts before the selected one ends.
        const int64_t gap = c->StartUnixMs - (plan.SelectedStartMs + plan.SelectedDurMs);
        // -1 marks both a gap out of bounds and a recording that cannot be measured. In either
        // case Next stays unset.
        const int64_t len = GapContinues(gap) ? RecordingLengthMs(c->Next.Path) : -1;
        if (len >= 0) {
            plan.Next = c->Next;
            plan.NextStartMs = c->StartUnixMs;
            plan.NextDurMs = len;
            plan.GapMs = gap;
        }
    }
    return PlanError::None;
}

PlanError PlanCovering(const std::string& folder, const std::optional<std::string>& prefix, int64_t fromMs,
                       StretchPlan& plan, int* code) {
    const LocalParts day = LocalOf(fromMs);
    const int64_t dayNo = DaysFromCivil(day.Year, day.Month, day.Day);
    std::optional<Recording> best;
    int64_t bestStart = 0;
    // The previous day is searched too, so a recording that began before midnight and runs past it
    // is still found.
    for (const int64_t d : {dayNo - 1, dayNo}) {
        const DateParts p = CivilFromDays(d);
        for (const Recording& r : ListDay(folder, p.Year, p.Month, p.Day)) {
            if (prefix && r.Prefix != *prefix) continue;
            // In a repeated hour the later reading that is not after fromMs fits best.
            for (const time_t s : {r.Start.Late, r.Start.Early}) {
                const int64_t ms = static_cast<int64_t>(s) * 1000;
                if (ms > fromMs) continue;
                if (!best || ms > bestStart) {
                    best = r;
                    bestStart = ms;
                }
                break;
            }
        }
    }
    // No recording starts at or before fromMs.
    if (!best) return PlanError::NotARecording;
    // bestStart is passed so the plan starts at the reading that was matched.
    const PlanError e = PlanFromFile(best->Path, plan, code, bestStart);
    if (e != PlanError::None) return e;
    // The covered span ends after the selected recording plus the silence before Next. Next's own
    // length is not counted here.
    const int64_t coveredTo = plan.SelectedStartMs + plan.SelectedDurMs + (plan.Next ? GapSilenceMs(plan.GapMs) : 0);
    return fromMs < coveredTo ? PlanError::None : PlanError::NotARecording;
}

void ExtendPlan(StretchPlan& plan, int64_t untilMs) {
    if (!plan.Next) return;
    while (plan.MaxEndMs() < untilMs) {
        // The chain's last recording is Next while More is empty, else the last link.
        const Recording& last = plan.More.empty() ? *plan.Next : plan.More.back().Rec;
        const int64_t lastStart = plan.More.empty() ? plan.NextStartMs : plan.More.back().StartMs;
        const int64_t lastDur = plan.More.empty() ? plan.NextDurMs : plan.More.back().DurMs;
        const std::optional<Continuation> c = NextRecording(FolderOf(last.Path), last, lastStart, lastDur);
        // Each early return leaves the links added so far, so the time line may still end before
        // untilMs.
        if (!c) return;
        const int64_t gap = c->StartUnixMs - (lastStart + lastDur);
        if (!GapContinues(gap)) return;
        const int64_t len = RecordingLengthMs(c->Next.Path);
        if (len < 0) return;
        plan.More.push_back(ChainLink{c->Next, c->StartUnixMs, len, gap});
    }
}

int CheckStretch(const StretchPlan& plan, int64_t fromMs, int64_t durMs) {
    // The start is checked first, so a stretch that is wrong at both ends gets 14082.
    if (fromMs < plan.SelectedStartMs) return 14082;
    if (fromMs + durMs > plan.MaxEndMs()) return 14084;
    return 0;
}

std::string AudioFileExtension(int encFormat) {
    switch (encFormat) {
    case efOGG: return ".ogg";
    case efMP2: return ".mp2";
    case efMP3: return ".mp3";
    case efWMA: return ".wma";
    case efWAV: return ".wav";
    case efFLAC: return ".flac";
    case efAACPlus: return ".aac";
    case efAACMP4: return ".m4a";
    // Unknown format numbers give an empty extension, which FormatFromExtension never matches.
    default: return "";
    }
}

std::string AudioFileTypeName(int encFormat) {
    switch (encFormat) {
    case efOGG: return "OGG Vorbis";
    case efMP2: return "MPEG-1 Layer II";
    case efMP3: return "MP3";
    case efWMA: return "Windows Media Audio";
    case efWAV: return "Wave";
    case efFLAC: return "FLAC";
    case efAACPlus: return "AAC";
    case efAACMP4: return "MPEG-4 Audio";
    default: return "";
    }
}

int FormatFromExtension(const std::string& fileName) {
    const size_t slash = fileName.rfind('/');
    const size_t dot = fileName.rfind('.');
    // A dot before the last slash belongs to a folder name: "a.b/file" gives 0.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    std::string ext = fileName.substr(dot);
    // The extension keeps its dot and is lowercased, so "X.M4A" matches ".m4a".
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (int f : {efOGG, efMP2, efMP3, efWMA, efWAV, efFLAC, efAACPlus, efAACMP4})
        if (ext == AudioFileExtension(f)) return f;
    return 0;
}

std::string ProposedStretchName(const StretchPlan& plan, int64_t fromMs, int64_t durMs, const std::string& ext) {
    const Recording& r = plan.Selected;
    // The separator between date and time as the recording's name has it.
    const char sep = r.Name.size() > r.Prefix.size() + 8 ? r.Name[r.Prefix.size() + 8] : '_';
    // Only the end's time of day is written, so a stretch past midnight shows an end time below
    // its start time.
    const LocalParts a = LocalOf(fromMs), b = LocalOf(fromMs + durMs);
    char buf[64];
    // Year % 10000 keeps the year field four digits, so the text fits the buffer.
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%c%02d%02d%02d_%02d%02d%02d", a.Year % 10000, a.Month, a.Day, sep,
                  a.Hour, a.Min, a.Sec, b.Hour, b.Min, b.Sec);
    // The folder comes from Path, and the prefix from the recording's parsed name.
    return FolderOf(r.Path) + r.Prefix + buf + ext;
}

std::string ProposedCopyName(const std::string& selectedFN) {
    const size_t slash = selectedFN.rfind('/');
    const size_t dot = selectedFN.rfind('.');
    // No extension: " - copy" is appended. Otherwise it goes before the dot: "x.flac" becomes "x -
    // copy.flac".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return selectedFN + " - copy";
    return selectedFN.substr(0, dot) + " - copy" + selectedFN.substr(dot);
}

std::optional<int64_t> ParseLocalStamp(const std::string& text) {
    // YYYY-MM-DD hh:mm:ss
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    // Each field's first offset: four year digits at 0, then two digits each.
    for (size_t i : {0u, 5u, 8u, 11u, 14u, 17u})
        if (!AllDigits(text, i, i == 0 ? 4 : 2)) return std::nullopt;
    StartStamp s;
    s.Year = Num(text, 0, 4);
    s.Month = Num(text, 5, 2);
    s.Day = Num(text, 8, 2);
    s.Hour = Num(text, 11, 2);
    s.Min = Num(text, 14, 2);
    s.Sec = Num(text, 17, 2);
    // The day's upper bound is checked by the round trip below.
    if (s.Month < 1 || s.Month > 12 || s.Day < 1 || s.Hour > 23 || s.Min > 59 || s.Sec > 59) return std::nullopt;
    const DateParts back = CivilFromDays(DaysFromCivil(s.Year, s.Month, s.Day));
    if (back.Day != s.Day || back.Month != s.Month) return std::nullopt; // 31 April and the like
    // The early reading is taken, so a time in a repeated hour means its first pass.
    return static_cast<int64_t>(StampToUnix(s).Early) * 1000;
}

std::optional<int64_t> ParseDuration(const std::string& text) {
    const size_t c1 = text.find(':');
    // Hours take 1 to 6 digits, which keeps std::stoll and the millisecond product in range.
    if (c1 == std::string::npos || c1 == 0 || c1 > 6) return std::nullopt;
    // Exactly ":mm:ss" must follow the hours. Example: "125:30:05" has c1 = 3 and size 9, and
    // gives ((125·60 + 30)·60 + 5)·1000 = 451,805,000 ms.
    if (!AllDigits(text, 0, c1) || text.size() != c1 + 6 || text[c1 + 3] != ':' || !AllDigits(text, c1 + 1, 2) ||
        !AllDigits(text, c1 + 4, 2))
        return std::nullopt;
    const int64_t h = std::stoll(text.substr(0, c1));
    const int m = Num(text, c1 + 1, 2), s = Num(text, c1 + 4, 2);
    if (m > 59 || s > 59) return std::nullopt;
    return ((h * 60 + m) * 60 + s) * 1000;
}

} // namespace mirel::player
