// TF_Events: one channel's weekly events as a week around today. A node per
// day (three days back, today fourth and bold, three ahead), the weekday's
// stop and start events under it, the event due next in red. Opened without
// blocking; the window frees itself when closed.
#pragma once

#include "settings/DateTime.h"
#include "settings/InstallPaths.h"
#include "settings/Plan.h"
#include "settings/RecSettings.h"

#include <QDialog>

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mirel::rec {

class TF_Events : public QDialog {
    Q_OBJECT
public:
    enum Column { TL_EVENT_TIME = 0, TL_EVENT_INDEX = 1, TL_EVENT_TYPE = 2, TL_FORMAT_NAME = 3 };

    // Shows channel x's plan (a copy of its settings record o) around the
    // day of now, curEventInx the row due next, each start's format named as
    // plugins offers it, and returns at once.
    static TF_Events* Goster(int x, const tOption& o, int curEventInx, TDateTime now,
                             const PluginSet& plugins, QWidget* parent = nullptr);

    QTreeWidget* TL_ = nullptr;
    QPushButton* B_Close = nullptr;
    int RecInx = 0;
    int CurEvInx = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    explicit TF_Events(QWidget* parent);
    void Fill(int x, TDateTime now);
    void TL_Expanding(QTreeWidgetItem* node);
    void TL_Collapsed(QTreeWidgetItem* node);
    void Decorate(QTreeWidgetItem* item, int position, bool dayNode);

    tOption opt_; // the channel's settings as they were when the window opened
    PluginSet plugins_;
    const tEvents* pE = nullptr;
    int today_ = 0;
    bool filling_ = false;
};

// The pictures of the event types (0 stop, 1 start).
QIcon EventTypeIcon(int type);

} // namespace mirel::rec
