/*
 * Runs the headless save from the command line: it parses and cross-checks the options, then finds
 * the recording folder from a location's settings or from --folder. It checks the format's
 * plug-in, plans which recording covers the start time and builds a SaveRequest. It then runs a
 * SaveJob on this thread while waiting for SIGINT or SIGTERM. Every refusal is printed to stderr
 * and returned as one of the Exit codes.
 */
#include "save/SaveCommand.h"

#include "core/Locations.h"
#include "core/TimeText.h"
#include "language/ML.h"
#include "save/SaveJob.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"
#include "settings/TextUtil.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/stat.h>

namespace mirel::player {

namespace {

// Values returned as the process status; Usage always yields ExitUsage, Refuse passes any of the
// others through.
enum Exit { ExitDone = 0, ExitUsage = 1, ExitNotFound = 2, ExitUnusable = 3, ExitInterrupted = 4 };

// Prints the reason and then all usage lines to stderr, so a caller can simply return its result.
int Usage(const std::string& why) {
    std::fprintf(stderr, "MirelPla --save: %s\n%s", why.c_str(), SaveUsage());
    return ExitUsage;
}

// Prints the text on a line of its own to stderr and hands the code back, so each refusal is one
// return statement.
int Refuse(int code, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return code;
}

// QFile::encodeName gives the bytes of the name in the local file-name encoding, as open and stat
// take them.
std::string PathOf(const QString& s) { return QFile::encodeName(s).toStdString(); }

// Language texts for the refusals: the start language, unless the program
// has loaded one already.
void EnsureLanguage(const std::string& programDir) {
    // A non-empty text for this id is taken as a sign that a language is loaded already, and
    // nothing is reloaded.
    if (!GetText(18087).empty()) return;
    // As the window does: the player's own file decides, else language 2.
    LoadStartLanguage(PlayerSettingsPath(programDir, false), 0, programDir);
}

} // namespace

const char* SaveUsage() {
    return "usage: MirelPla --save (--location N [--settings FILE] | --folder DIR [--prefix P])\n"
           "                --from \"YYYY-MM-DD hh:mm:ss\" (--to \"YYYY-MM-DD hh:mm:ss\" | --duration hh:mm:ss)\n"
           "                (--format ID | --copy) [--force] OUT\n";
}

int RunSaveCommand(const QStringList& argsIn) {
    QStringList args = argsIn;
    // Only one "--save" is removed; a second one reaches the loop and is refused as an unexpected
    // argument.
    args.removeOne("--save");

    std::optional<int> location, formatId;
    std::optional<std::string> settings, folder, prefix, from, to, duration, out;
    bool copy = false, force = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        // Takes the next argument into v, failing when none is left or v is set already, so each
        // option is accepted once; path values go through PathOf, others become UTF-8.
        const auto value = [&](std::optional<std::string>& v, bool path) -> bool {
            if (i + 1 >= args.size() || v) return false;
            v = path ? PathOf(args[++i]) : args[++i].toStdString();
            return true;
        };
        bool ok = true;
        if (a == "--help" || a == "-h") {
            std::fputs(SaveUsage(), stdout);
            return ExitDone;
        } else if (a == "--location" || a == "--format") {
            std::optional<std::string> v;
            ok = value(v, false);
            // The fresh local v never refuses a repeat, so the check on target does; e.g.
            // "--location 3 --location 4" fails on the second, as does "--location x" because
            // ParseInt gives nothing.
            const std::optional<int> n = ok ? ParseInt(*v) : std::nullopt;
            std::optional<int>& target = a == "--location" ? location : formatId;
            ok = ok && n && !target;
            if (ok) target = n;
        } else if (a == "--settings") ok = value(settings, true);
        else if (a == "--folder") ok = value(folder, true);
        else if (a == "--prefix") ok = value(prefix, true);
        else if (a == "--from") ok = value(from, false);
        else if (a == "--to") ok = value(to, false);
        else if (a == "--duration") ok = value(duration, false);
        else if (a == "--copy") copy = true;
        else if (a == "--force") force = true;
        else if (a.startsWith("--") || out) return Usage("unexpected argument \"" + a.toStdString() + "\"");
        else out = PathOf(a);
        // Reached for a missing value, an unparsable number or a repeated option.
        if (!ok) return Usage("\"" + a.toStdString() + "\" needs one value, given once");
    }
    // Exactly one of the two must be given; both or neither is a usage error.
    if (location.has_value() == folder.has_value()) return Usage("give either --location N or --folder DIR");
    if (location && prefix) return Usage("--prefix goes with --folder");
    if (settings && !location) return Usage("--settings goes with --location");
    if (!from) return Usage("--from is missing");
    // Exactly one of --format and --copy must be given.
    if (copy == formatId.has_value()) return Usage("give either --format ID or --copy");
    if (to && duration) return Usage("give either --to or --duration");
    // With --copy, neither --to nor --duration is needed and durMs stays 0.
    if (!copy && !to && !duration) return Usage("--to or --duration is missing");
    if (!out || out->empty()) return Usage("OUT is missing");

    const std::optional<int64_t> fromMs = ParseLocalStamp(*from);
    if (!fromMs) return Usage("--from \"" + *from + "\" is not YYYY-MM-DD hh:mm:ss");
    int64_t durMs = 0;
    if (to) {
        const std::optional<int64_t> toMs = ParseLocalStamp(*to);
        if (!toMs) return Usage("--to \"" + *to + "\" is not YYYY-MM-DD hh:mm:ss");
        // A --to earlier than --from gives a negative length, refused below unless copying.
        durMs = *toMs - *fromMs;
    } else if (duration) {
        const std::optional<int64_t> d = ParseDuration(*duration);
        if (!d) return Usage("--duration \"" + *duration + "\" is not hh:mm:ss");
        durMs = *d;
    }
    // A copy ignores the times, so a zero or negative stretch passes for it.
    if (!copy && durMs <= 0) return Usage("the stretch is empty");

    const InstallPaths paths = InstallPaths::ForProgram();
    EnsureLanguage(paths.ProgramDir);

    // Where the recordings are.
    std::string dir;
    if (location) {
        if (*location < 1 || *location > MaxLocations) return Usage("--location is 1 to 32");
        const std::string own = PlayerSettingsPath(paths.ProgramDir, false);
        const std::string file = settings ? *settings : own;
        // Only an explicitly named settings file must exist; the player's own file is passed to
        // LoadLocations in either case.
        if (settings && !FileExists(*settings)) return Refuse(ExitUnusable, GetTextFmt(18221, {*settings}));
        const LocationsData data = LoadLocations(file, own);
        // The table is indexed by the location number itself, which the range check above keeps at
        // 1 or more.
        const tPlayPrms& p = data.PlayLocations[static_cast<size_t>(*location)];
        if (!LocationUsable(*location, p) || p.FilePath.empty())
            return Refuse(ExitNotFound, "MirelPla --save: location " + std::to_string(*location) + " is not set");
        dir = p.FilePath;
        // The location's own prefix is used; --prefix together with --location was refused above.
        prefix = p.Prefix;
    } else {
        dir = *folder;
    }
    // The folder is passed on always ending in '/' (unless empty).
    if (!dir.empty() && dir.back() != '/') dir += '/';
    if (!DirectoryExists(dir)) return Refuse(ExitUnusable, GetTextFmt(18221, {dir}));

    int row = -1;
    if (formatId) {
        // A negative row means the format id has no catalogue row.
        row = FindOutPropInx(*formatId);
        if (row < 0) return Usage("--format " + std::to_string(*formatId) + " is not in the catalogue (MirelPla --formats)");
        const int fmt = OutCatalogue[static_cast<size_t>(row)].encFormat;
        if (!paths.Plugins.Has(fmt))
            return Refuse(
                ExitUnusable,
                GetTextFmt(18221,
                           {paths.ProgramDir +
                            paths.Plugins.Files[static_cast<size_t>(std::clamp(fmt, 0, PluginSlots))]}));
    }

    StretchPlan plan;
    int code = 0;
    // On failure, code receives a number that is shown beside the name of the recording that could
    // not be opened.
    const PlanError pe = PlanCovering(dir, prefix, *fromMs, plan, &code);
    if (pe == PlanError::CannotOpen)
        return Refuse(ExitUnusable, GetTextFmt(18221, {plan.Selected.Path}) + " (" + GetText(18181) + ": " +
                                        std::to_string(code) + ")");
    if (pe != PlanError::None)
        return Refuse(ExitNotFound, "MirelPla --save: no recording" + (prefix ? " of \"" + *prefix + "\"" : std::string()) +
                                        " in " + dir + " covers " + *from);
    // A copy only needs the covering recording, so its stretch is not checked.
    if (!copy) {
        // CheckStretch returns the id of a refusal text; only these two ids stop the save, any
        // other value lets it go on.
        const int refusal = CheckStretch(plan, *fromMs, durMs);
        if (refusal == 14082) return Refuse(ExitNotFound, GetTextFmt(14082, {LocalTimeText(plan.SelectedStartMs)}));
        if (refusal == 14084)
            return Refuse(ExitNotFound, GetTextFmt(14084, {LocalDateText(plan.MaxEndMs()) + " " + LocalTimeText(plan.MaxEndMs())}));
    }

    SaveRequest req;
    req.Copy = copy;
    req.SelectedFN = plan.Selected.Path;
    req.NextFN = plan.Next ? plan.Next->Path : std::string();
    req.GapMs = plan.GapMs;
    // The request's start is made relative to the start of the selected recording.
    req.StartMs = plan.OffsetOf(*fromMs);
    req.DurationMs = durMs;
    req.OutPropId = formatId.value_or(0);
    req.Target = *out;
    req.Overwrite = force;
    req.PluginFile = EncoderPluginFor(paths.Plugins, req.OutPropId);
    req.TempDir = paths.TempDir;
    // The command's messages go to stderr; the plug-in's own lines too.
    req.Log = [](const std::string& line) { std::fprintf(stderr, "MirelPla: %s\n", line.c_str()); };
    // Checked here before any thread starts; the worker checks again.
    if (TargetIsSource(req.Target, req.SelectedFN, req.NextFN)) return Refuse(ExitUnusable, GetText(14078));
    struct stat st {};
    // lstat, not stat, so a dangling symbolic link at OUT also counts as an existing target.
    if (!force && ::lstat(req.Target.c_str(), &st) == 0)
        return Refuse(ExitUnusable, GetTextFmt(18193, {req.Target}) + " (--force)");

    // SIGINT and SIGTERM become a stop: blocked here (the worker inherits the
    // mask) and taken synchronously while waiting.
    sigset_t stopSignals, old;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked before the worker thread is made, so neither thread gets these signals' default
    // action and they wait for sigtimedwait here; the old mask is kept for restoring.
    pthread_sigmask(SIG_BLOCK, &stopSignals, &old);
    bool interrupted = false;
    {
        SaveJob job;
        job.Start(req);
        // Running is polled at least every 100 ms; on a timeout sigtimedwait returns -1.
        const timespec tick{0, 100 * 1000 * 1000};
        while (job.Running()) {
            siginfo_t info;
            // Only the first signal asks for a stop; later ones are taken and ignored while the
            // worker winds down.
            if (sigtimedwait(&stopSignals, &info, &tick) > 0 && !interrupted) {
                interrupted = true;
                job.Stop();
            }
        }
        // The join makes the worker's result visible here; Result is read only after it.
        job.Wait();
        const SaveResult r = job.Result();
        const timespec none{0, 0};
        siginfo_t info;
        // Pending signals are taken before the mask is restored, since unblocking them would
        // deliver them with their default action and end the process.
        while (sigtimedwait(&stopSignals, &info, &none) > 0) {
        } // a signal that came after the end changes nothing
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        // Done gives 0, Stopped gives 4, and every error status gives 3 with the job's message.
        switch (r.Status) {
        case SaveStatus::Done: return ExitDone;
        case SaveStatus::Stopped: return ExitInterrupted;
        default: return Refuse(ExitUnusable, r.Text);
        }
    }
}

} // namespace mirel::player
