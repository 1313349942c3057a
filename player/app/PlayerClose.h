// The close request to the players, as `MirelPla --close` and the recorder at
// its exit send it: "CLOSE\n" to every player-<pid> socket in the socket
// folder, removing sockets whose player is gone.
//
// Main thread only (Qt local sockets; blocking, at most waitMs per socket).
#pragma once

#include <QString>

namespace mirel::player {

// Sends "CLOSE\n" to every player socket in folder (nothing when folder is
// empty: no private socket folder, never the working folder). A socket that
// refuses the connection or is gone is stale and removed. Returns how many
// players were asked.
int SendCloseToPlayers(const QString& folder, int waitMs = 2000);

} // namespace mirel::player
