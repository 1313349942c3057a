// The player program seen from the recorder: started from the recorder's own
// folder with an argument list, and closed at the recorder's exit through
// each player's local socket ("player-<pid>", request "CLOSE\n").
#pragma once

#include <QString>
#include <QStringList>

namespace mirel::rec {

// Starts <programDir>/MirelPla with the settings file and the position the
// player takes (left, top). False with a reason when it cannot be started.
bool StartPlayer(const QString& programDir, const QString& settingsFile, int left, int top, QString* error);

// Sends "CLOSE\n" to every player socket in the socket folder; sockets that
// refuse the connection, or are gone by the time they are tried, are stale
// and removed. Returns how many were asked.
int CloseAllPlayers(const QString& socketFolder);

} // namespace mirel::rec
