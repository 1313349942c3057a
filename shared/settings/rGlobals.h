// A process-wide instance of the settings, paths and error log for the
// tests, benchmarks and fuzzers that set up a recorder's folder the way the
// programs once did (InitGlobals, SetSettingsDir, ReadSettings). No program
// reads it: MirelRec, MirelPla, MirelWeb and MirelArchive hold their paths,
// settings and log as values in main() (InstallPaths, RecSettings, ErrorLog)
// and hand them on.
#pragma once

#include "settings/Catalogue.h"
#include "settings/DateTime.h"
#include "settings/ErrorLog.h"
#include "settings/InstallPaths.h"
#include "settings/Plan.h"
#include "settings/RecSettings.h"
#include "settings/Scramble.h"
#include "settings/TextUtil.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mirel {

// Folders end with "/". Set by InitGlobals.
extern std::string ProgramDir, ExeName, ComputerName, WindowsDir, TempDir;
extern std::string SettingsDir, SettingsFile, PlanFileBase, ErrorLogFile, ErrorLogHeader;
extern std::array<std::string, PluginSlots + 1> PluginFiles; // [1..12], relative to ProgramDir
extern std::array<bool, PluginSlots + 1> PluginPresent;      // [1..12]
extern std::array<bool, PluginSlots + 1> StreamFormatOk;     // [1..12]
extern int InputSoundcard;
extern bool CompressorOn, HideOnStart, ShowCounterOnStart;
extern std::string ServerName;
extern int MirelRecId;
extern std::array<int, ChannelCount + 1> DefaultOutPropId; // [1..3]
extern std::array<tOption, ChannelCount + 1> SP_Options;   // [1..3]
// Primary language byte of the user-interface language (0 when unknown).
extern int UILanguage;
// The time cached by the 1-second tick; 0 until the first tick.
extern std::atomic<double> NowDT;
// Headless runs also echo error log lines on stderr.
extern std::atomic<bool> ErrorLogToStderr;

// Fills the process-wide values. exePath: the program file (default: the running one).
void InitGlobals(const std::string& exePath = "");
// Puts the settings file, plans and error log into dir (created with mode
// 0700 when missing). False when the folder cannot be made.
bool SetSettingsDir(const std::string& dir);
// Fills PluginPresent and StreamFormatOk from the files beside the program,
// and DefaultOutPropId (AAC+ when its plug-in is there).
void CheckPlugins();
// The process's paths and plug-ins as a value, from the values above.
InstallPaths ProcessPaths();
// The process's settings as a value, from the values above.
RecSettings ProcessSettings();
// Puts s into the values above (SP_Options and the general ones).
void UseProcessSettings(const RecSettings& s);
// The process's plan files (PlanFileBase).
std::string PlanFileName(int channel);
bool LoadPlan(int channel, tBelts& belts, std::string* why = nullptr);
bool SavePlan(int channel, const tBelts& belts);
// ErrorLogHeader from the language texts now loaded.
void BuildErrorLogHeader();

// Reads the settings file and the three plans. A settings file or plan that is
// there but not used (not a regular file, too large, damaged, not a settings
// file), a refused PREFIX and an unknown OUT_PROP_ID each give the default and
// a line in Notes naming the file or channel and why. A value that is not a
// number where one is needed stops the reading (Code -1, Text says which).
Outcome ReadSettings();
// Settings writes replace the file through a temporary file and a rename, or
// fail (a line in the error log says why) and leave the old file whole.
bool WriteSettings(bool generalOnly);
// Writes the settings file from the given channel records (index 1..3) and
// start-up switches instead of the live ones: a caller can write what it is
// about to apply and apply it only when the write succeeded.
bool WriteSettingsFrom(const std::array<const tOption*, ChannelCount + 1>& opts, bool hideOnStart,
                       bool showCounterOnStart);
// Writes one key of the settings file, keeping it readable by its owner only.
// why: the reason when it fails.
bool WriteSettingsKey(const std::string& section, const std::string& key, const std::string& value,
                      std::string* why = nullptr);

// One line into the error log; callable from any thread, never throws. A line
// the log cannot take goes to stderr with the reason.
void WriteErrorLog(const std::string& text) noexcept;
// Empty when the error log can be opened for appending, else the reason.
std::string ErrorLogProblem();

} // namespace mirel
