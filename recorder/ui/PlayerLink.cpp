#include "ui/PlayerLink.h"

#include "player/app/PlayerClose.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace mirel::rec {

bool StartPlayer(const QString& programDir, const QString& settingsFile, int left, int top, QString* error) {
    const QString program = QDir(programDir).filePath(QStringLiteral("MirelPla"));
    if (!QFileInfo(program).isExecutable()) {
        if (error) *error = program + QStringLiteral(": not found");
        return false;
    }
    const QStringList args{settingsFile, QString::number(left), QString::number(top)};
    if (!QProcess::startDetached(program, args, programDir)) {
        if (error) *error = program + QStringLiteral(": cannot be started");
        return false;
    }
    return true;
}

int CloseAllPlayers(const QString& socketFolder) {
    // The recorder is on its way out: it waits less for each player than `MirelPla --close`.
    return player::SendCloseToPlayers(socketFolder, 1000);
}

} // namespace mirel::rec
