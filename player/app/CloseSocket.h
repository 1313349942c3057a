// The player's close socket: every player listens on
// <socket folder>/player-<pid>; a line "CLOSE" closes it as if its window had
// been closed. The recorder at its exit and `MirelPla --close` send it to
// every player socket in the folder, removing stale ones.
//
// Main thread only (Qt local sockets).
#pragma once

#include "player/app/PlayerClose.h" // SendCloseToPlayers

#include <QLocalServer>
#include <QString>

#include <functional>
#include <memory>

namespace mirel::player {

// $XDG_RUNTIME_DIR/mirel/, else /tmp/mirel-<uid>/ (made with mode 0700 when
// missing); the folder ends with "/". Empty when that folder is not private
// to this user (another user planted it): nothing is sent or listened to there.
QString SocketFolder();

class CloseServer {
public:
    // onClose: a CLOSE request arrived (main thread).
    explicit CloseServer(std::function<void()> onClose);
    ~CloseServer(); // stops listening and removes the socket
    // Listens on <folder>player-<pid>. False with a reason when it cannot
    // (an empty folder: no private socket folder).
    bool Listen(const QString& folder, QString* error = nullptr);
    QString Path() const;

private:
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onClose_;
};

} // namespace mirel::player
