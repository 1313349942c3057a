// TF_Opts: the record-locations dialog. Edits the 32 locations of the
// player's own settings file. Main thread only.
#pragma once

#include "core/Locations.h"

#include <QDialog>

class QMenu;
class QAction;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mirel::player {

class TF_Opts : public QDialog {
    Q_OBJECT
public:
    // locations: edited in place when saved; file: where SaveLocations writes.
    TF_Opts(tPlayLocations& locations, std::string file, QWidget* parent = nullptr);

    // Shows the dialog modally; true when the locations were saved.
    static bool Goster(tPlayLocations& locations, const std::string& file, QWidget* parent);

    void MyButtonClick();
    void B_SaveClick();
    void B_CloseClick();
    void PM1Popup();
    void MI_GotoFolderClick();

    QString BeforeEditingValue;
    bool Modified = false;

    QTreeWidget* TL_ = nullptr;
    QPushButton* B_Save = nullptr;
    QPushButton* B_Close = nullptr;
    QMenu* PM1 = nullptr;
    QAction* MI_GotoFolder = nullptr;

    // Column numbers of TL_.
    enum { G_DIRECTORY_TYPE = 0, G_PLAYER_NAME = 1, G_DIRECTORY = 2, G_PREFIX = 3 };

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void TL_Edited(QTreeWidgetItem* item, int column);
    // Asks a question without blocking a caller that must not block (tests answer through this).
    tPlayLocations& locations_;
    std::string file_;
};

} // namespace mirel::player
