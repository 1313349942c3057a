/*
 * Keeps at most one SnapshotWriter for the process, created by Install only when
 * FolderFromEnvironment gives a non-empty folder. SnapshotLater hands a widget's top-level window
 * to it, and FileName gives the file names.
 */
#include "ui/Snapshot.h"

#include <QWidget>

namespace mirel::rec {

namespace {

SnapshotWriter* TheWriter = nullptr;

QString FileName(const QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    // A slash in an object name would otherwise act as a path separator inside the snapshot
    // folder.
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return name;
}

} // namespace

SnapshotWriter::SnapshotWriter(const QString& dir) : WindowSnapshots(dir, &FileName, true) {}

SnapshotWriter* SnapshotWriter::Install() {
    if (TheWriter) return TheWriter;
    const QString dir = FolderFromEnvironment();
    if (dir.isEmpty()) return nullptr;
    TheWriter = new SnapshotWriter(dir);
    return TheWriter;
}

SnapshotWriter* SnapshotWriter::Instance() { return TheWriter; }

void SnapshotLater(QWidget* w) {
    if (TheWriter && w) TheWriter->Schedule(w->window());
}

} // namespace mirel::rec
