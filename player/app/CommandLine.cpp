#include "app/CommandLine.h"

#include "app/CloseSocket.h"
#include "core/DayList.h"
#include "core/Locations.h"
#include "core/RecordingLength.h"
#include "core/TimeText.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"
#include "settings/TextUtil.h"
#include "settings/rGlobals.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mirel::player {

namespace {

const char* const Usage =
    "Usage:\n"
    "  MirelPla [SETTINGS [LEFT [TOP]]]\n"
    "  MirelPla --list (--location N [--settings FILE] | --folder DIR) --date YYYY-MM-DD\n"
    "  MirelPla --formats | --close\n"
    "  MirelPla --help | --version\n"
    "\n"
    "  SETTINGS     the settings file the record locations come from (the recorder's MirelRec.ini,\n"
    "               another settings file, or by default the player's own MirelPla.ini)\n"
    "  LEFT TOP     where the window opens (default: centred)\n"
    "  --list       one line per recording of that day: start, length, file (tab-separated)\n"
    "  --location   record location N (1..32) of --settings FILE or of the player's own settings\n"
    "  --folder     a folder of recordings instead of a location\n"
    "  --formats    the formats a stretch can be saved in: Id and text\n"
    "  --close      closes every running player of this user\n"
    "Exit codes: 0 done, 1 usage, 2 nothing found, 3 settings or folder unusable.\n";

int UsageError(const std::string& what) {
    std::fprintf(stderr, "MirelPla: %s\n\n%s", what.c_str(), Usage);
    return ExitUsage;
}

bool ParseDate(const std::string& s, int& y, int& m, int& d) {
    return ParseIsoDate(s, y, m, d);
}

int List(const std::vector<std::string>& args, const std::string& programDir) {
    std::string location, settings, folder, date;
    bool hasLocation = false, hasSettings = false, hasFolder = false, hasDate = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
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
    if (hasLocation == hasFolder) return UsageError("--list needs either --location N or --folder DIR");
    if (hasSettings && !hasLocation) return UsageError("--settings goes with --location");
    int y = 0, m = 0, d = 0;
    if (!hasDate || !ParseDate(date, y, m, d)) return UsageError("--list needs --date YYYY-MM-DD");

    if (hasLocation) {
        char* end = nullptr;
        const long n = std::strtol(location.c_str(), &end, 10);
        if (location.empty() || *end != '\0' || n < 1 || n > MaxLocations)
            return UsageError("--location needs a number from 1 to 32");
        const std::string own = PlayerSettingsPath(programDir, false);
        const std::string file = hasSettings ? settings : own;
        if (hasSettings && !FileExists(file)) {
            std::fprintf(stderr, "MirelPla: %s: no such settings file\n", file.c_str());
            return ExitUnusable;
        }
        const LocationsData data = LoadLocations(file, own);
        const tPlayPrms& p = data.PlayLocations[static_cast<size_t>(n)];
        if (!LocationUsable(static_cast<int>(n), p) || p.FilePath.empty()) {
            std::fprintf(stderr, "MirelPla: location %ld has no folder in %s\n", n, file.c_str());
            return ExitUnusable;
        }
        folder = p.FilePath;
    }
    int err = 0;
    const std::vector<Recording> list = ListDay(folder, y, m, d, &err);
    if (err != 0) {
        std::fprintf(stderr, "MirelPla: %s: %s\n", folder.c_str(), ErrnoMessage(err).c_str());
        return ExitUnusable;
    }
    for (const Recording& r : list) {
        const int64_t len = RecordingLengthMs(r.Path);
        std::printf("%s\t%s\t%s\n", LocalStampText(static_cast<int64_t>(r.Start.Early) * 1000).c_str(),
                    len >= 0 ? DurationTextMs(len).c_str() : "-", r.Path.c_str());
    }
    std::fflush(stdout);
    return list.empty() ? ExitNothing : ExitOk;
}

} // namespace

int EdgeFromText(const std::string& s) {
    if (s.empty()) return 0;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < -100000 || v > 100000) return 0;
    return static_cast<int>(v);
}

bool IsCommandLineMode(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a.size() > 1 && a[0] == '-' && !(a.size() > 1 && (a[1] >= '0' && a[1] <= '9'))) return true;
    return false;
}

bool ParseWindowArgs(const std::vector<std::string>& args, WindowArgs& out, std::string* error) {
    out = WindowArgs{};
    if (args.size() > 3) {
        if (error) *error = "at most three arguments: SETTINGS LEFT TOP";
        return false;
    }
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
        for (const auto& [text, id] : OfferedFormats(false)) std::printf("%d\t%s\n", id, text.c_str());
        return ExitOk;
    }
    if (mode == "--close") {
        if (args.size() != 1) return UsageError("--close takes no other argument");
        return SendCloseToPlayers(SocketFolder()) > 0 ? ExitOk : ExitNothing;
    }
    if (mode == "--list") return List(args, programDir);
    return UsageError("unknown argument '" + mode + "'");
}

} // namespace mirel::player
