// MIREL_SNAPSHOT_DIR=DIR: a PNG of every top-level window 300 ms after it is
// shown (and whenever a window asks, e.g. on a tab change), named
// objectName-n.png. Works on the offscreen platform and under Xvfb.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>

class QWidget;

namespace mirel::rec {

class SnapshotWriter : public QObject {
public:
    // Installs the writer on the application when MIREL_SNAPSHOT_DIR is set
    // (once; later calls return the same writer). nullptr when it is not set.
    static SnapshotWriter* Install();
    static SnapshotWriter* Instance();
    // Saves w 300 ms from now (w must be a top-level window).
    void Schedule(QWidget* w);
    // The files written so far (full paths), in order.
    const QStringList& Written() const { return written_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    explicit SnapshotWriter(const QString& dir);
    void Save(QWidget* w);
    QString dir_;
    std::map<QString, int> counts_;
    QStringList written_;
};

// Asks the writer (when installed) for a snapshot of w.
void SnapshotLater(QWidget* w);

} // namespace mirel::rec
