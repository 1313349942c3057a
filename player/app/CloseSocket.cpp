/*
 * Gives the player a per-user socket folder and a local server through which another process can
 * ask it to close. SocketFolder gets the folder from XDG_RUNTIME_DIR through SocketDir.
 * CloseServer::Listen then opens player-<pid> in that folder. Each "CLOSE" line read from any
 * connection calls the callback given to the constructor.
 */
#include "app/CloseSocket.h"

#include "settings/RuntimeDir.h"

#include <QDir>
#include <QLocalSocket>

#include <cstdlib>
#include <unistd.h>

namespace mirel::player {

QString SocketFolder() {
    // An unset variable is passed on as an empty string, not a null pointer.
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    return QString::fromStdString(
        mirel::SocketDir(rt ? std::string(rt) : std::string(), mirel::SocketDir::Use::Make).Path());
}

CloseServer::CloseServer(std::function<void()> onClose) : onClose_(std::move(onClose)) {}

CloseServer::~CloseServer() {
    if (server_) server_->close();
}

bool CloseServer::Listen(const QString& folder, QString* error) {
    if (folder.isEmpty()) {
        if (error) *error = QStringLiteral("no private socket folder");
        return false;
    }
    const QString path = QDir(folder).filePath(QStringLiteral("player-%1").arg(::getpid()));
    server_ = std::make_unique<QLocalServer>();
    // UserAccessOption limits access to the socket to the current user.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path); // a stale socket of an earlier process with our pid
    if (!server_->listen(path)) {
        if (error) *error = server_->errorString();
        // Dropping the server keeps Path empty after a failed Listen.
        server_.reset();
        return false;
    }
    // The server is the context object, so this handler goes away with it. Each accepted socket
    // deletes itself once it disconnects.
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* s = server_->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // Only complete lines are taken. A partial line waits in the buffer for the next
                // readyRead. trimmed lets "CLOSE" followed by a carriage return or spaces match as
                // well.
                while (s->canReadLine()) {
                    const QByteArray line = s->readLine().trimmed();
                    if (line == "CLOSE" && onClose_) onClose_();
                }
                if (s->bytesAvailable() > 256) s->abort(); // no line of ours is that long
            });
        }
    });
    return true;
}

QString CloseServer::Path() const { return server_ ? server_->fullServerName() : QString(); }

} // namespace mirel::player
