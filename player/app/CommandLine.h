// The player's command line:
//   MirelPla [SETTINGS [LEFT [TOP]]]                      the window
//   MirelPla --list (--location N [--settings FILE] | --folder DIR) --date YYYY-MM-DD
//   MirelPla --find TEXT (--location N [--settings FILE] | --folder DIR) [--prefix P] [--from D] [--to D]
//   MirelPla --report (--location N [--settings FILE] | --folder DIR) [--prefix P] --date D [--csv]
//   MirelPla --formats | --close | --help | --version
// The modes need no display and no sound device and never write the
// player's settings file. Exit codes: 0 done, 1 usage, 2 nothing found,
// 3 settings or folder unusable.
#pragma once

#include <string>
#include <vector>

namespace mirel::player {

constexpr int ExitOk = 0, ExitUsage = 1, ExitNothing = 2, ExitUnusable = 3;

// What the window takes from the command line.
struct WindowArgs {
    bool HasParams = false;    // any positional argument given (locations button disabled)
    std::string LocationsFile; // empty: the player's own settings file
    bool HasLeft = false, HasTop = false;
    int Left = 0, Top = 0;     // not a number: 0
};

// True when args (without the program name) ask for a command-line mode.
bool IsCommandLineMode(const std::vector<std::string>& args);

// Runs a command-line mode; returns the exit code. programDir: the program's
// folder (ending in "/"), where the player's own settings file is looked for.
int RunCommandLine(const std::vector<std::string>& args, const std::string& programDir);

// The window's positional arguments. False (with a message) for an option it does not know.
bool ParseWindowArgs(const std::vector<std::string>& args, WindowArgs& out, std::string* error);

// A whole number for a window edge as the window takes it: not a number gives 0.
int EdgeFromText(const std::string& s);

} // namespace mirel::player
