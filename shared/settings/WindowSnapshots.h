// Pictures of a program's top-level windows for reviews and the tests: with
// MIREL_SNAPSHOT_DIR=DIR set, a PNG of every top-level window 300 ms after it
// is shown (and whenever the program asks, e.g. on a tab change), named
// <name>-<n>.png in DIR. Works on the offscreen platform and under Xvfb. Each
// program says how its windows' files are named.
//
// Threads: main (GUI) thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>

class QWidget;

namespace mirel {

class WindowSnapshots : public QObject {
public:
    // The name of a window's files ("-<n>.png" follows it).
    using NameFn = QString (*)(const QWidget* w);

    // MIREL_SNAPSHOT_DIR with the folder made; empty when it is not set or no
    // application runs (no snapshots then).
    static QString FolderFromEnvironment();

    // Watches every window of the application (it is the application's child
    // and event filter). skipOffScreen: windows that are never put on screen
    // (Qt::WA_DontShowOnScreen) are left out.
    WindowSnapshots(const QString& dir, NameFn name, bool skipOffScreen);

    // Saves w 300 ms from now, when it is still visible then (w: a top-level window).
    void Schedule(QWidget* w);
    // The files written so far (full paths), in order.
    const QStringList& Written() const { return written_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void Save(QWidget* w);

    QString dir_;
    NameFn name_;
    bool skipOffScreen_;
    std::map<QString, int> counts_;
    QStringList written_;
};

} // namespace mirel
