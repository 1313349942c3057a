// MIREL_SNAPSHOT_DIR=DIR: a PNG of every top-level window of the player 300 ms
// after it is shown, named objectName-n.png ("window" for a window without a
// name; offscreen and under Xvfb alike). The writing itself is WindowSnapshots'.
//
// Threads: main (GUI) thread only.
#pragma once

class QWidget;

namespace mirel::player {

// Installs the watcher on the application when MIREL_SNAPSHOT_DIR is set.
void InstallSnapshots();
// Saves w (a top-level window) 300 ms from now when snapshots are on.
void SnapshotLater(QWidget* w);

} // namespace mirel::player
