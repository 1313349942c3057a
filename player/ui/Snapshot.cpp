/*
 * Builds one WindowSnapshots watcher when the environment names a snapshot folder and passes
 * windows on to it; until then SnapshotLater does nothing.
 */
#include "ui/Snapshot.h"

#include "settings/WindowSnapshots.h"

#include <QWidget>

namespace mirel::player {

namespace {

WindowSnapshots* Filter = nullptr;

QString FileName(const QWidget* w) {
    // A window with an empty objectName is saved under the name window.
    return w->objectName().isEmpty() ? QStringLiteral("window") : w->objectName();
}

} // namespace

void InstallSnapshots() {
    if (Filter) return;
    const QString dir = WindowSnapshots::FolderFromEnvironment();
    if (dir.isEmpty()) return;
    Filter = new WindowSnapshots(dir, &FileName, false);
}

void SnapshotLater(QWidget* w) {
    if (Filter && w) Filter->Schedule(w);
}

} // namespace mirel::player
