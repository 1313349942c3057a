// Sends the close request to every player socket in a folder.
#include "player/app/PlayerClose.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>

namespace mirel::player {

// Tries each player-* entry in turn with a blocking connect. Only a socket that refuses the
// connection or no longer exists is removed. One that merely times out is kept but not counted in
// the returned number.
int SendCloseToPlayers(const QString& folder, int waitMs) {
    int asked = 0;
    if (folder.isEmpty()) return 0;
    const QDir dir(folder);
    // QDir::System is needed because socket files are not listed as plain files.
    for (const QString& name : dir.entryList({QStringLiteral("player-*")}, QDir::System | QDir::Files)) {
        const QString path = dir.filePath(name);
        QLocalSocket s;
        s.connectToServer(path);
        if (!s.waitForConnected(waitMs)) {
            if (s.error() == QLocalSocket::ConnectionRefusedError ||
                s.error() == QLocalSocket::ServerNotFoundError)
                QFile::remove(path); // its player is gone
            continue;
        }
        s.write("CLOSE\n");
        s.waitForBytesWritten(waitMs);
        s.disconnectFromServer();
        ++asked;
    }
    return asked;
}

} // namespace mirel::player
