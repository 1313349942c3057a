// MirelPla: the player. Without options it opens its window; the options
// of the command line (--list, --formats, --close, --help, --version) run
// without a display or a sound device and never write the settings file.
#include "app/CommandLine.h"
#include "core/Locations.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/ErrorLog.h"
#include "settings/InstallPaths.h"
#include "ui/Player.h"
#include "ui/Snapshot.h"

#if __has_include("save/SaveCommand.h")
#include "save/SaveCommand.h"
#include "save/uSaveFile.h"
#define MIREL_PLAYER_SAVE 1
#endif

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <string>
#include <vector>

using namespace mirel;
using namespace mirel::player;

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    av_log_set_level(AV_LOG_ERROR); // the decoders' notes are no business of the user's
    // Where the program, its plug-ins and the temporary files are; the
    // recorder's error log beside its settings takes the save job's lines.
    const InstallPaths paths = InstallPaths::ForProgram();
    if (IsCommandLineMode(args)) {
        QCoreApplication app(argc, argv);
#ifdef MIREL_PLAYER_SAVE
        if (!args.empty() && args[0] == "--save") return RunSaveCommand(QCoreApplication::arguments().mid(1));
        if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
            const int rc = RunCommandLine(args, paths.ProgramDir);
            std::fputs(SaveUsage(), stdout);
            return rc;
        }
#endif
        return RunCommandLine(args, paths.ProgramDir);
    }
    WindowArgs wa;
    std::string error;
    if (!ParseWindowArgs(args, wa, &error)) {
        std::fprintf(stderr, "MirelPla: %s (see MirelPla --help)\n", error.c_str());
        return ExitUsage;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Mirel Player"));
    InstallSnapshots();
    TF_Player::Options o;
    o.ProgramDir = paths.ProgramDir;
    o.PlayerSettingsFile = PlayerSettingsPath(paths.ProgramDir, true);
    o.LocationsFile = wa.LocationsFile.empty() ? o.PlayerSettingsFile : wa.LocationsFile;
    // The player's own file decides its language; without the key it is language 2.
    if (const auto msg = LoadStartLanguage(o.PlayerSettingsFile, 0, paths.ProgramDir))
        QMessageBox::warning(nullptr, QString(), QString::fromStdString(*msg));

    o.HasParams = wa.HasParams;
    o.HasLeft = wa.HasLeft;
    o.HasTop = wa.HasTop;
    o.Left = wa.Left;
    o.Top = wa.Top;
    TF_Player w(o);
#ifdef MIREL_PLAYER_SAVE
    const ErrorLog log(paths.ErrorLogFile);
    QObject::connect(&w, &TF_Player::SaveToFileRequested, &w,
                     [&w, &paths, &log](const QString& sel, const QString& next) {
                         const SaveSetup setup{paths.Plugins, paths.TempDir,
                                               [&log](const std::string& line) { log.Write(line); }};
                         TF_SaveFile::Goster(&w, setup, sel, next);
                     });
#endif
    w.show();
    return app.exec();
}
