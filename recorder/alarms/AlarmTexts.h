// The alarms' human texts: their numbers in the language files and the
// English wording used when the loaded language lacks a text or holds one that
// does not fit its arguments (a language file made before the alarms). The
// numbers in a text come in as arguments already formatted locale-free.
//
// Threads: any (the language table is read through ML's own snapshot).
#pragma once

#include "language/ML.h"

#include <array>
#include <string>
#include <vector>

namespace mirel::rec::alarmtext {

enum Id : int {
    InputLost = 18800,       // -
    InputLostWhy = 18801,    // %s why
    InputBack = 18802,       // -
    WriteFailed = 18803,     // -
    WriteFailedWhy = 18804,  // %s why
    WrittenAgain = 18805,    // -
    Silence = 18806,         // %s dBFS, %d seconds
    SoundAgain = 18807,      // -
    LeftSilent = 18808,      // %s dBFS, %d seconds
    RightSilent = 18809,     // %s dBFS, %d seconds
    SoundBothSides = 18810,  // -
    CheckOff = 18811,        // %s the clear's text
    ClippingOff = 18812,     // -
    Clipping = 18813,        // %d blocks, %d limit
    ClippingOver = 18814,    // %d limit
    FileNotGrowing = 18815,  // %d seconds
    NotRecording = 18816,    // %d seconds
    RecordsAgain = 18817,    // -
    PeriodEnded = 18818,     // -
    StreamDown = 18819,      // %d seconds
    StreamBack = 18820,      // -
    StreamNotWanted = 18821, // -
    DiskCheckOff = 18822,    // -
    NoLongerRecords = 18823, // -
    GbFree = 18824,          // %s GB
    GbFreeHours = 18825,     // %s GB, %s hours
    DiskLow = 18826,         // %s the state
    DiskRoom = 18827,        // %s the state
    StartedAgain = 18828,    // -
    RecorderStops = 18829,   // %s the raise's text
    ArchiveBehind = 18830,   // %d recordings waiting, %s hours since the oldest ended
    ArchiveCaughtUp = 18831, // -
    ArchiveCheckOff = 18832, // -
    ArchiveNotUsed = 18833,  // -
};

struct EnglishText {
    int Number;
    const char* Text;
};

// Kept word for word as lang/en.txt has them (a test compares the two).
inline constexpr std::array<EnglishText, 34> English{{
    {InputLost, "The audio input is lost; it is tried again every 10 s"},
    {InputLostWhy, "The audio input is lost (%s); it is tried again every 10 s"},
    {InputBack, "The audio input is back"},
    {WriteFailed, "the recording cannot be written"},
    {WriteFailedWhy, "the recording cannot be written (%s)"},
    {WrittenAgain, "the recording is written again"},
    {Silence, "Silence: no sound on either side (below %s dBFS) for %d s"},
    {SoundAgain, "Sound again"},
    {LeftSilent, "The left side has no sound (below %s dBFS) for %d s while the other has"},
    {RightSilent, "The right side has no sound (below %s dBFS) for %d s while the other has"},
    {SoundBothSides, "Sound again on both sides"},
    {CheckOff, "%s (the check is switched off)"},
    {ClippingOff, "Clipping: the check is switched off"},
    {Clipping, "Clipping: %d blocks at full scale within a minute (more than %d)"},
    {ClippingOver, "Clipping: no more than %d blocks a minute at full scale for a minute"},
    {FileNotGrowing, "the plan says the channel records, but its file has not grown for %d s"},
    {NotRecording, "the plan says the channel records, but it does not record for %d s"},
    {RecordsAgain, "the channel records again"},
    {PeriodEnded, "the plan's recording period has ended"},
    {StreamDown, "the stream is off air for %d s"},
    {StreamBack, "the stream is on air again"},
    {StreamNotWanted, "the stream is no longer wanted on air"},
    {DiskCheckOff, "the free-space check is switched off"},
    {NoLongerRecords, "the channel no longer records"},
    {GbFree, "%s GB free"},
    {GbFreeHours, "%s GB free, %s hours at the current write rate"},
    {DiskLow, "the recording folder fills up: %s"},
    {DiskRoom, "the recording folder has room again: %s"},
    {StartedAgain, "The recorder has started again; this alarm of its previous run is over"},
    {RecorderStops, "The recorder stops; %s"},
    {ArchiveBehind, "Off-site copies are behind: %d finished recording(s) wait, the oldest ended %s h ago"},
    {ArchiveCaughtUp, "Off-site copies have caught up"},
    {ArchiveCheckOff, "Off-site copies: the check is switched off"},
    {ArchiveNotUsed, "Off-site copies are no longer made"},
}};

inline const char* EnglishTemplate(int n) {
    for (const EnglishText& e : English)
        if (e.Number == n) return e.Text;
    return "";
}

// Text n of the loaded language with its arguments; the English one when the
// language has none that fits.
inline std::string Text(int n, const std::vector<FmtArg>& args = {}) {
    bool ok = false;
    const std::string t = GetText(n);
    if (!t.empty()) {
        std::string r = FormatTemplate(t, args, ok);
        if (ok) return r;
    }
    return FormatTemplate(EnglishTemplate(n), args, ok);
}

} // namespace mirel::rec::alarmtext
