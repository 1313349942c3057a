// The recorder's settings as a value: the "GENERAL" keys of the settings file
// "MirelRec.ini" and the three channels' records with their expanded plans.
// Read and written by functions over a settings folder; the program keeps the
// value it runs on and hands copies to the engine and the windows.
#pragma once

#include "settings/Catalogue.h"
#include "settings/Plan.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirel {

constexpr int ChannelCount = 3;
constexpr int ProgramVersionNumber = 3974;

class ErrorLog;
struct InstallPaths;

// The outcome of an operation: 0 success, negative failure, with a readable
// text. Notes: what went on with a fallback (a file or value not used), one
// line each, for the caller to log.
struct Outcome {
    int Code = 0;
    std::string Text;
    std::vector<std::string> Notes;
    bool Ok() const { return Code == 0; }
};

// One channel's settings and expanded plan.
struct tOption {
    std::string Path;        // channels 1, 2: recording folder; 3: tag file
    std::string Caption;     // 1, 2: tab name; 3: server "URL:Port"
    std::string FNamePrefix; // 1, 2: file name prefix; 3: scrambled server password
    int16_t ServerType = 0;  // 3: 0 none, 1 SHOUTCAST, 2 UDP, 3 RTP, 4 ICECAST
    std::string MountPoint;
    std::string StationName, WebAddress, Genre;
    int TagFileType = 0;
    int OutPropId = 0;
    int OutPropInx = -1;
    pOutProperty pOP = nullptr; // a row of the constant format catalogue
    bool AutoRecord = false;
    bool SoundSensitiveRecord = false; // channel 3: SEND_TO_PUBLIC
    bool StartNewFile = false;
    int DeletePeriod = 0;
    int DeleteHour = 0;
    bool ShowListenerCt = false;
    bool UTF8Tags = false;
    tEvents Events;

    // Back to the state before any reading (all fields empty, plan empty).
    void Reset() { *this = tOption{}; }
};

// The alarm detectors' settings: the [ALARMS] keys. A duration or rate of 0
// switches its detector off.
struct AlarmSettings {
    double SilenceDb = -50;           // SILENCE_DB: a peak below this (dBFS) is silence
    int SilenceSeconds = 30;          // SILENCE_SECONDS: silence (or one side silent) this long; 0 off
    int ClipPerMinute = 30;           // CLIP_PER_MINUTE: more full-scale blocks within a minute; 0 off
    int StreamDownSeconds = 60;       // STREAM_DOWN_SECONDS: the network channel off air this long; 0 off
    int DiskHours = 24;               // DISK_HOURS: a recording folder full within this many hours; 0 off
    int RecordingStoppedSeconds = 10; // RECORDING_STOPPED_SECONDS: idle or not growing this long; 0 off
    int ArchiveBehindHours =
        6; // ARCHIVE_BEHIND_HOURS: a finished recording not copied off-site this long; 0 off

    bool operator==(const AlarmSettings&) const = default;
};

struct RecSettings {
    int InputSoundcard = 0;
    bool CompressorOn = false, HideOnStart = false, ShowCounterOnStart = true;
    std::string ServerName;
    int MirelRecId = 0;
    std::array<tOption, ChannelCount + 1> Channel; // [1..3]
    // The channels' default formats, for the plug-ins installed.
    std::array<int, ChannelCount + 1> DefaultOutPropId{};
    AlarmSettings Alarms;

    tOption& operator[](int n) { return Channel[static_cast<size_t>(n)]; }
    const tOption& operator[](int n) const { return Channel[static_cast<size_t>(n)]; }
};

// Reads the settings file and the three plans of paths' settings folder into
// out. A settings file or plan that is there but not used (not a regular
// file, too large, damaged, not a settings file), a refused PREFIX and an
// unknown OUT_PROP_ID each give the default and a line in Notes naming the
// file or channel and why. A value that is not a number where one is needed
// stops the reading (Code -1, Text says which). An [ALARMS] value that is not
// a number in its range gives the key's default and a line in Notes.
Outcome ReadRecSettings(const InstallPaths& paths, RecSettings& out);
// Writes the settings file from s: replaced through a temporary file and a
// rename, or not at all (a line in log says why). generalOnly: the "GENERAL"
// keys only. The channel records of opts (index 1..3) are written when given.
bool WriteRecSettings(const InstallPaths& paths, const RecSettings& s, bool generalOnly, const ErrorLog& log);
// Writes one key of the settings file, keeping it readable by its owner only.
// why: the reason when it fails.
bool WriteRecSettingsKey(const InstallPaths& paths, const std::string& section, const std::string& key,
                         const std::string& value, const ErrorLog& log, std::string* why = nullptr);

} // namespace mirel
