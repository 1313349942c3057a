// MIREL_SNAPSHOT_DIR=DIR: a PNG of every top-level window of the recorder
// 300 ms after it is shown (and whenever a window asks, e.g. on a tab change),
// named objectName-n.png (the class name for a window without one; "/" becomes
// "_"); windows never put on screen are left out. The writing itself is
// WindowSnapshots'.
//
// Threads: main (GUI) thread only.
#pragma once

#include "settings/WindowSnapshots.h"

class QWidget;

namespace mirel::rec {

class SnapshotWriter : public WindowSnapshots {
public:
    // Installs the writer on the application when MIREL_SNAPSHOT_DIR is set
    // (once; later calls return the same writer). nullptr when it is not set.
    static SnapshotWriter* Install();
    static SnapshotWriter* Instance();

private:
    explicit SnapshotWriter(const QString& dir);
};

// Asks the writer (when installed) for a snapshot of w's window.
void SnapshotLater(QWidget* w);

} // namespace mirel::rec
