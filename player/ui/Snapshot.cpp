#include "ui/Snapshot.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <map>

namespace mirel::player {

namespace {

class SnapshotFilter : public QObject {
public:
    explicit SnapshotFilter(const QString& dir) : dir_(dir) { QDir().mkpath(dir_); }
    void Later(QWidget* w) {
        QPointer<QWidget> p(w);
        QTimer::singleShot(300, this, [this, p] {
            if (!p || !p->isVisible()) return;
            const QString name = p->objectName().isEmpty() ? QStringLiteral("window") : p->objectName();
            const int n = ++counts_[name];
            p->grab().save(QDir(dir_).filePath(QStringLiteral("%1-%2.png").arg(name).arg(n)));
        });
    }

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (w->isWindow() && w->windowType() != Qt::Popup && w->windowType() != Qt::ToolTip) Later(w);
        }
        return false;
    }

private:
    QString dir_;
    std::map<QString, int> counts_;
};

SnapshotFilter* Filter = nullptr;

} // namespace

void InstallSnapshots() {
    if (Filter) return;
    const QByteArray dir = qgetenv("MIREL_SNAPSHOT_DIR");
    if (dir.isEmpty() || !qApp) return;
    Filter = new SnapshotFilter(QString::fromLocal8Bit(dir));
    Filter->setParent(qApp);
    qApp->installEventFilter(Filter);
}

void SnapshotLater(QWidget* w) {
    if (Filter && w) Filter->Later(w);
}

} // namespace mirel::player
