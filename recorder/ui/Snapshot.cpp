#include "ui/Snapshot.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace mirel::rec {

namespace {
SnapshotWriter* TheWriter = nullptr;
}

SnapshotWriter::SnapshotWriter(const QString& dir) : QObject(qApp), dir_(dir) {}

SnapshotWriter* SnapshotWriter::Install() {
    if (TheWriter) return TheWriter;
    const QByteArray dir = qgetenv("MIREL_SNAPSHOT_DIR");
    if (dir.isEmpty() || !qApp) return nullptr;
    QDir().mkpath(QString::fromLocal8Bit(dir));
    TheWriter = new SnapshotWriter(QString::fromLocal8Bit(dir));
    qApp->installEventFilter(TheWriter);
    return TheWriter;
}

SnapshotWriter* SnapshotWriter::Instance() { return TheWriter; }

bool SnapshotWriter::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::Show && o->isWidgetType()) {
        auto* w = static_cast<QWidget*>(o);
        if (w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip && !w->testAttribute(Qt::WA_DontShowOnScreen))
            Schedule(w);
    }
    return false;
}

void SnapshotWriter::Schedule(QWidget* w) {
    QPointer<QWidget> guard(w);
    QTimer::singleShot(300, this, [this, guard] {
        if (guard && guard->isVisible()) Save(guard);
    });
}

void SnapshotWriter::Save(QWidget* w) {
    QString name = w->objectName();
    if (name.isEmpty()) name = QString::fromLatin1(w->metaObject()->className());
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    const int n = ++counts_[name];
    const QString file = dir_ + QLatin1Char('/') + name + QLatin1Char('-') + QString::number(n) + QStringLiteral(".png");
    if (w->grab().save(file, "PNG")) written_ << file;
}

void SnapshotLater(QWidget* w) {
    if (TheWriter && w) TheWriter->Schedule(w->window());
}

} // namespace mirel::rec
