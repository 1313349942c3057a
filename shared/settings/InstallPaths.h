// Where a program's files are: its own folder and the encoder plug-ins beside
// it, the temporary folder, and the settings folder with the settings file,
// the plans and the error log. A value: main() works it out once and passes
// it (or the part they need) to the modules; tests build one for a folder of
// their own.
#pragma once

#include "settings/Catalogue.h"

#include <array>
#include <string>

namespace mirel {

// The encoder plug-ins, by format number [1..PluginSlots].
struct PluginSet {
    std::string ProgramDir;                         // ends with "/"
    std::array<std::string, PluginSlots + 1> Files; // relative to ProgramDir; empty: none for the format
    std::array<bool, PluginSlots + 1> Present{};    // the file is there
    std::array<bool, PluginSlots + 1> StreamOk{};   // present, and a format a stream can carry

    bool Has(int format) const;
    // The plug-in's full path; empty when the format has no plug-in file.
    std::string PathOf(int format) const;
    // The plug-in files of this build, looked for in programDir.
    static PluginSet Find(const std::string& programDir);
};

struct InstallPaths {
    std::string ProgramDir, ExeName, ComputerName; // ProgramDir ends with "/"
    std::string ConfigDir;                         // ~/.config/mirel/
    std::string TempDir;                           // $TMPDIR or /tmp, ends with "/"
    std::string SettingsDir, SettingsFile, PlanFileBase, ErrorLogFile;
    PluginSet Plugins;

    // The paths of the program file exePath (default: the running program).
    // The settings live beside the program when its folder is writable and
    // holds the settings file or the user's folder does not; else in
    // ConfigDir (made with mode 0700). Plug-ins are looked for at once.
    static InstallPaths ForProgram(const std::string& exePath = "");
    // Puts the settings file, plans and error log into dir (made with mode
    // 0700 when missing). False, and nothing changed, when it cannot be made.
    bool UseSettingsDir(const std::string& dir);
};

} // namespace mirel
