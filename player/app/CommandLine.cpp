/*
 * Handles the player's modes that run without a window. RunCommandLine dispatches on the first
 * argument. --list, --find and --report each parse their own options and get a folder either from
 * --folder or from a record location through LocationFolder. They print tab-separated lines, or
 * report text, to stdout and messages to stderr, and end with one of the Exit codes.
 * IsCommandLineMode tells these modes apart from the window's positional arguments, which
 * ParseWindowArgs reads into WindowArgs, with EdgeFromText giving the edges.
 */
#include "app/CommandLine.h"

#include "app/CloseSocket.h"
#include "core/DayList.h"
#include "core/DayLogRead.h"
#include "core/Locations.h"
#include "core/RecordingLength.h"
#include "core/TimeText.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"
#include "settings/InstallPaths.h"
#include "settings/TextUtil.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirel::player {

namespace {

// Printed to stdout by --help and to stderr after every usage error.
const char* const Usage =
    "Usage:\n"
    "  MirelPla [SETTINGS [LEFT [TOP]]]\n"
    "  MirelPla --list (--location N [--settings FILE] | --folder DIR) --date YYYY-MM-DD\n"
    "  MirelPla --find TEXT (--location N [--settings FILE] | --folder DIR) [--prefix P]\n"
    "           [--from YYYY-MM-DD] [--to YYYY-MM-DD]\n"
    "  MirelPla --report (--location N [--settings FILE] | --folder DIR) [--prefix P] --date YYYY-MM-DD "
    "[--csv]\n"
    "  MirelPla --formats | --close\n"
    "  MirelPla --help | --version\n"
    "\n"
    "  SETTINGS     the settings file the record locations come from (the recorder's MirelRec.ini,\n"
    "               another settings file, or by default the player's own MirelPla.ini)\n"
    "  LEFT TOP     where the window opens (default: centred)\n"
    "  --list       one line per recording of that day: start, length, file (tab-separated)\n"
    "  --location   record location N (1..32) of --settings FILE or of the player's own settings\n"
    "  --folder     a folder of recordings instead of a location\n"
    "  --find       titles of the day logs containing TEXT (case and accents ignored, Turkish i's alike):\n"
    "               date, time, channel prefix, title, recording, offset in it (tab-separated)\n"
    "  --report     the day's loudness per hour and in all (LUFS, LRA, true peak, silence, titles)\n"
    "  --prefix     only the day logs of this channel prefix (default: every prefix in the folder)\n"
    "  --formats    the formats a stretch can be saved in: Id and text\n"
    "  --close      closes every running player of this user\n"
    "Exit codes: 0 done, 1 usage, 2 nothing found, 3 settings or folder unusable.\n";

// Prints the message, a blank line and the full usage text, then returns ExitUsage so callers can
// return the result directly.
int UsageError(const std::string& what) {
    std::fprintf(stderr, "MirelPla: %s\n\n%s", what.c_str(), Usage);
    return ExitUsage;
}

bool ParseDate(const std::string& s, int& y, int& m, int& d) {
    return ParseIsoDate(s, y, m, d);
}

// The folder of --location N (of --settings FILE or the player's own
// settings); an exit code when it cannot be had.
int LocationFolder(const std::string& location, bool hasSettings, const std::string& settings,
                   const std::string& programDir, std::string& folder) {
    // strtol must consume the whole text, so "3x" is refused. The empty case is checked on its own
    // because strtol on "" leaves end at the terminator.
    char* end = nullptr;
    const long n = std::strtol(location.c_str(), &end, 10);
    if (location.empty() || *end != '\0' || n < 1 || n > MaxLocations)
        return UsageError("--location needs a number from 1 to 32");
    // The player's own settings path is also handed to LoadLocations alongside the chosen file.
    const std::string own = PlayerSettingsPath(programDir, false);
    const std::string file = hasSettings ? settings : own;
    // Only a file named by --settings must exist; the player's own file is not checked here.
    if (hasSettings && !FileExists(file)) {
        std::fprintf(stderr, "MirelPla: %s: no such settings file\n", file.c_str());
        return ExitUnusable;
    }
    const LocationsData data = LoadLocations(file, own);
    // The array is indexed by the location number itself.
    const tPlayPrms& p = data.PlayLocations[static_cast<size_t>(n)];
    if (!LocationUsable(static_cast<int>(n), p) || p.FilePath.empty()) {
        std::fprintf(stderr, "MirelPla: location %ld has no folder in %s\n", n, file.c_str());
        return ExitUnusable;
    }
    folder = p.FilePath;
    return ExitOk;
}

// args[0] is the mode itself, so options start at index 1. They may come in any order, and a
// repeated option keeps its last value.
int List(const std::vector<std::string>& args, const std::string& programDir) {
    std::string location, settings, folder, date;
    bool hasLocation = false, hasSettings = false, hasFolder = false, hasDate = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument as the option's value and skips it. Returns false when the
        // option is the last argument.
        auto value = [&](std::string& out, bool& has) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            has = true;
            return true;
        };
        bool ok = true;
        if (a == "--location") ok = value(location, hasLocation);
        else if (a == "--settings") ok = value(settings, hasSettings);
        else if (a == "--folder") ok = value(folder, hasFolder);
        else if (a == "--date") ok = value(date, hasDate);
        else return UsageError("unknown argument '" + a + "'");
        if (!ok) return UsageError(a + " needs a value");
    }
    // Equal flags mean both were given or neither was; exactly one is required.
    if (hasLocation == hasFolder) return UsageError("--list needs either --location N or --folder DIR");
    if (hasSettings && !hasLocation) return UsageError("--settings goes with --location");
    int y = 0, m = 0, d = 0;
    if (!hasDate || !ParseDate(date, y, m, d)) return UsageError("--list needs --date YYYY-MM-DD");

    if (hasLocation) {
        const int rc = LocationFolder(location, hasSettings, settings, programDir, folder);
        if (rc != ExitOk) return rc;
    }
    int err = 0;
    // A nonzero err means the folder could not be read, which gives ExitUnusable. An empty list
    // from a readable folder gives ExitNothing further down.
    const std::vector<Recording> list = ListDay(folder, y, m, d, &err);
    if (err != 0) {
        std::fprintf(stderr, "MirelPla: %s: %s\n", folder.c_str(), ErrnoMessage(err).c_str());
        return ExitUnusable;
    }
    for (const Recording& r : list) {
        // A negative length prints as "-".
        const int64_t len = RecordingLengthMs(r.Path);
        // The start shown is the earlier reading of the stamp, converted from seconds to ms.
        std::printf("%s\t%s\t%s\n", LocalStampText(static_cast<int64_t>(r.Start.Early) * 1000).c_str(),
                    len >= 0 ? DurationTextMs(len).c_str() : "-", r.Path.c_str());
    }
    std::fflush(stdout);
    return list.empty() ? ExitNothing : ExitOk;
}

// The options --find and --report share.
struct LogArgs {
    // Each Has flag records that its option was given, even with an empty value.
    std::string Text, Location, Settings, Folder, Prefix, From, To, Date;
    bool HasLocation = false, HasSettings = false, HasFolder = false, HasPrefix = false;
    bool HasFrom = false, HasTo = false, HasDate = false, Csv = false;
};

// With find, TEXT must be args[1] and non-empty, so even a TEXT that starts with "--" is taken as
// the text. --from and --to are accepted only with find; --date and --csv only without it. A
// location is resolved into a.Folder, and the folder must exist in both cases.
int ParseLogArgs(const std::vector<std::string>& args, bool find, LogArgs& a, const std::string& programDir) {
    size_t i = 1;
    if (find) {
        if (args.size() < 2 || args[1].empty()) return UsageError("--find needs the TEXT to look for");
        a.Text = args[1];
        i = 2;
    }
    for (; i < args.size(); ++i) {
        const std::string& o = args[i];
        auto value = [&](std::string& out, bool& has) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            has = true;
            return true;
        };
        bool ok = true;
        if (o == "--location")
            ok = value(a.Location, a.HasLocation);
        else if (o == "--settings")
            ok = value(a.Settings, a.HasSettings);
        else if (o == "--folder")
            ok = value(a.Folder, a.HasFolder);
        else if (o == "--prefix")
            ok = value(a.Prefix, a.HasPrefix);
        else if (find && o == "--from")
            ok = value(a.From, a.HasFrom);
        else if (find && o == "--to")
            ok = value(a.To, a.HasTo);
        else if (!find && o == "--date")
            ok = value(a.Date, a.HasDate);
        else if (!find && o == "--csv")
            a.Csv = true;
        else
            return UsageError("unknown argument '" + o + "'");
        if (!ok) return UsageError(o + " needs a value");
    }
    const char* mode = find ? "--find" : "--report";
    if (a.HasLocation == a.HasFolder)
        return UsageError(std::string(mode) + " needs either --location N or --folder DIR");
    if (a.HasSettings && !a.HasLocation) return UsageError("--settings goes with --location");
    if (a.HasLocation) {
        const int rc = LocationFolder(a.Location, a.HasSettings, a.Settings, programDir, a.Folder);
        if (rc != ExitOk) return rc;
    }
    // Checked for both --folder and a resolved location, so an unreadable path gives ExitUnusable
    // before any search.
    if (!DirectoryExists(a.Folder)) {
        std::fprintf(stderr, "MirelPla: %s: no such folder\n", a.Folder.c_str());
        return ExitUnusable;
    }
    return ExitOk;
}

int Find(const std::vector<std::string>& args, const std::string& programDir) {
    LogArgs a;
    if (const int rc = ParseLogArgs(args, true, a, programDir); rc != ExitOk) return rc;
    // Dates become Y*10000+M*100+D, so comparing the numbers orders the dates; for example month
    // 3, day 5 adds 305. The defaults 0 and 99991231 leave the range open at whichever end is not
    // given.
    int from = 0, to = 99991231, y = 0, m = 0, d = 0;
    if (a.HasFrom) {
        if (!ParseDate(a.From, y, m, d)) return UsageError("--from needs YYYY-MM-DD");
        from = y * 10000 + m * 100 + d;
    }
    if (a.HasTo) {
        if (!ParseDate(a.To, y, m, d)) return UsageError("--to needs YYYY-MM-DD");
        to = y * 10000 + m * 100 + d;
    }
    const std::vector<FindHit> hits = FindTitles(a.Folder, a.Prefix, from, to, a.Text);
    std::string out;
    for (const FindHit& h : hits) {
        std::string title = h.Title;
        // Tabs and line breaks in a title become spaces, so each hit stays on one line of six
        // fields.
        for (char& c : title)
            if (c == '\t' || c == '\n' || c == '\r') c = ' ';
        out += h.Date + '\t' + h.Time + '\t' + h.Prefix + '\t' + title + '\t' +
               (h.Recording.empty() ? "-" : h.Recording) + '\t' +
               (h.OffsetSec >= 0 ? DurationText(h.OffsetSec * 1000) : std::string("-")) + '\n';
    }
    // All hits are built into one string and written at once.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return hits.empty() ? ExitNothing : ExitOk;
}

int Report(const std::vector<std::string>& args, const std::string& programDir) {
    LogArgs a;
    if (const int rc = ParseLogArgs(args, false, a, programDir); rc != ExitOk) return rc;
    int y = 0, m = 0, d = 0;
    if (!a.HasDate || !ParseDate(a.Date, y, m, d)) return UsageError("--report needs --date YYYY-MM-DD");
    const int ymd = y * 10000 + m * 100 + d;
    std::vector<DayReport> reports;
    // ymd is both bounds, so only that one day's logs are listed.
    for (const DayLogFile& f : ListDayLogs(a.Folder, a.Prefix, ymd, ymd)) {
        DayReport r = ReportDay(f);
        // A report is dropped only when both its own prefix and the file's prefix are empty.
        if (!r.Prefix.empty() || !f.Prefix.empty()) reports.push_back(std::move(r));
    }
    // No report gives a message on stderr and ExitNothing, with nothing printed to stdout.
    if (reports.empty()) {
        std::fprintf(stderr, "MirelPla: no day log of %s in %s\n", a.Date.c_str(), a.Folder.c_str());
        return ExitNothing;
    }
    const std::string out = a.Csv ? ReportCsv(reports) : ReportText(reports);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return ExitOk;
}

} // namespace

// Empty text gives 0. errno is cleared first so strtol's overflow can be seen. Overflow, trailing
// characters or a value outside -100000..100000 give 0 too: "12px" gives 0, while "-40" gives -40.
int EdgeFromText(const std::string& s) {
    if (s.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -100000 || v > 100000) return 0;
    return static_cast<int>(v);
}

// An argument counts as an option when it starts with '-' followed by a non-digit. So "-40" stays
// a window edge and a lone "-" is not an option.
bool IsCommandLineMode(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a.size() > 1 && a[0] == '-' && !(a.size() > 1 && (a[1] >= '0' && a[1] <= '9'))) return true;
    return false;
}

bool ParseWindowArgs(const std::vector<std::string>& args, WindowArgs& out, std::string* error) {
    // out is reset first, so a failed or short call leaves nothing from an earlier call.
    out = WindowArgs{};
    if (args.size() > 3) {
        if (error) *error = "at most three arguments: SETTINGS LEFT TOP";
        return false;
    }
    // Set for any argument at all, even an empty settings path.
    out.HasParams = !args.empty();
    if (args.size() >= 1) out.LocationsFile = args[0];
    if (args.size() >= 2) {
        out.HasLeft = true;
        out.Left = EdgeFromText(args[1]);
    }
    if (args.size() >= 3) {
        out.HasTop = true;
        out.Top = EdgeFromText(args[2]);
    }
    return true;
}

int RunCommandLine(const std::vector<std::string>& args, const std::string& programDir) {
    // With no arguments there is no mode, which counts as a usage error.
    if (args.empty()) return UsageError("no mode given");
    const std::string& mode = args[0];
    if (mode == "--help" || mode == "-h") {
        if (args.size() != 1) return UsageError("--help takes no other argument");
        std::fputs(Usage, stdout);
        return ExitOk;
    }
    if (mode == "--version") {
        if (args.size() != 1) return UsageError("--version takes no other argument");
        std::printf("MirelPla %d.%02d.%d\n", 3, 2, 2);
        return ExitOk;
    }
    if (mode == "--formats") {
        if (args.size() != 1) return UsageError("--formats takes no other argument");
        // One line per offered format: its Id, a tab, then its text.
        for (const auto& [text, id] : OfferedFormats(PluginSet::Find(programDir), false))
            std::printf("%d\t%s\n", id, text.c_str());
        return ExitOk;
    }
    if (mode == "--close") {
        if (args.size() != 1) return UsageError("--close takes no other argument");
        // ExitNothing when no player was asked, which includes an empty socket folder.
        return SendCloseToPlayers(SocketFolder()) > 0 ? ExitOk : ExitNothing;
    }
    if (mode == "--list") return List(args, programDir);
    if (mode == "--find") return Find(args, programDir);
    if (mode == "--report") return Report(args, programDir);
    // Any other first argument is refused with the usage text.
    return UsageError("unknown argument '" + mode + "'");
}

} // namespace mirel::player
