/*
 * Edits the record locations in a four-column tree, in which row r holds location r+1. Cell edits
 * and folder picks enable B_Save, and that enabled state is the dialog's only record of unsaved
 * changes. B_SaveClick checks the rows, writes a copy through SaveLocations, and only then updates
 * locations_ and sets Modified. closeEvent offers to save while changes are pending, and Goster
 * runs the dialog modally and returns Modified.
 */
#include "ui/Opts.h"

#include "language/ML.h"
#include "settings/FileUtil.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace mirel::player {

namespace {
// Looks up the current language's text for a message number.
QString T(int n) { return QString::fromStdString(GetText(n)); }
// Examples: "/a" becomes "/a/", "/a/" stays as it is, and "" stays empty.
std::string WithSlash(const std::string& s) { return !s.empty() && s.back() != '/' ? s + "/" : s; }
} // namespace

TF_Opts::TF_Opts(tPlayLocations& locations, std::string file, QWidget* parent)
    : QDialog(parent), locations_(locations), file_(std::move(file)) {
    setObjectName(QStringLiteral("F_Opts"));
    setWindowTitle(T(14062));
    auto* group = new QGroupBox(this);
    TL_ = new QTreeWidget(group);
    TL_->setObjectName(QStringLiteral("TL_"));
    TL_->setRootIsDecorated(false);
    TL_->setColumnCount(4);
    TL_->setHeaderLabels({QStringLiteral("No"), T(18440), T(18238), T(18442)});
    TL_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    TL_->setContextMenuPolicy(Qt::CustomContextMenu);
    TL_->installEventFilter(this);
    // Locations are read from index 1 to MaxLocations. Folders are shown with a trailing slash, so
    // the later comparison of edited text does not see the slash as a change.
    for (int i = 1; i <= MaxLocations; ++i) {
        const tPlayPrms& p = locations_[static_cast<size_t>(i)];
        auto* item = new QTreeWidgetItem(TL_, {QString::number(i), QString::fromStdString(p.Name),
                                               QString::fromStdString(WithSlash(p.FilePath)), QString::fromStdString(p.Prefix)});
        // The type column is editable by its flag, but it is greyed, and both the double-click
        // handler and TL_Edited ignore it.
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        item->setForeground(G_DIRECTORY_TYPE, Qt::gray);
    }
    TL_->header()->resizeSection(G_DIRECTORY_TYPE, 40);
    TL_->header()->resizeSection(G_PLAYER_NAME, 160);
    TL_->header()->resizeSection(G_DIRECTORY, 260);
    auto* gl = new QVBoxLayout(group);
    gl->addWidget(TL_);
    B_Save = new QPushButton(T(18000), this);
    B_Save->setObjectName(QStringLiteral("B_Save"));
    B_Close = new QPushButton(T(18001), this);
    B_Close->setObjectName(QStringLiteral("B_Close"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(B_Save);
    buttons->addWidget(B_Close);
    auto* col = new QVBoxLayout(this);
    col->addWidget(group, 1);
    col->addLayout(buttons);
    PM1 = new QMenu(this);
    PM1->setObjectName(QStringLiteral("PM1"));
    MI_GotoFolder = PM1->addAction(T(18010) + QStringLiteral("..."));
    MI_GotoFolder->setObjectName(QStringLiteral("MI_GotoFolder"));
    // Enabled means there are unsaved edits; closeEvent and the save path both test it.
    B_Save->setEnabled(false);
    resize(620, 420);

    connect(B_Save, &QPushButton::clicked, this, [this] { B_SaveClick(); });
    connect(B_Close, &QPushButton::clicked, this, [this] { B_CloseClick(); });
    connect(MI_GotoFolder, &QAction::triggered, this, [this] { MI_GotoFolderClick(); });
    // The menu's state is updated first; the click point is in viewport coordinates and is mapped
    // to screen coordinates for the popup.
    connect(TL_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        PM1Popup();
        PM1->popup(TL_->viewport()->mapToGlobal(p));
    });
    // The value is recorded before the editor opens, so TL_Edited can tell a real change from an
    // editor closed without one.
    connect(TL_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
        if (column == G_DIRECTORY_TYPE) return;
        BeforeEditingValue = item->text(column); // TL_Editing
        TL_->editItem(item, column);
    });
    // Connected after the rows are filled, so building the rows does not enable Save.
    connect(TL_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) { TL_Edited(item, column); });
}

// Typing the original text back leaves Save as it was; this handler only ever enables it.
void TF_Opts::TL_Edited(QTreeWidgetItem* item, int column) {
    if (column == G_DIRECTORY_TYPE) return;
    if (item->text(column) != BeforeEditingValue) B_Save->setEnabled(true);
}

bool TF_Opts::eventFilter(QObject* o, QEvent* e) {
    if (o == TL_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        QTreeWidgetItem* item = TL_->currentItem();
        // F4 browses for the current row's folder.
        if (k->key() == Qt::Key_F4) {
            MyButtonClick();
            return true;
        }
        // Enter opens the editor in the current column, or in the name column when the grey type
        // column is current; for example, column 0 becomes 1.
        if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && item && !TL_->isPersistentEditorOpen(item, std::max(TL_->currentColumn(), 1)) &&
            qobject_cast<QTreeWidget*>(o) == TL_) {
            const int column = std::max(TL_->currentColumn(), 1);
            BeforeEditingValue = item->text(column);
            TL_->editItem(item, column);
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

void TF_Opts::MyButtonClick() {
    QTreeWidgetItem* item = TL_->currentItem();
    if (!item) return;
    // The folder browser starts at the row's folder; Cancel returns an empty text and nothing
    // changes.
    const QString dir = QFileDialog::getExistingDirectory(this, T(18220), item->text(G_DIRECTORY));
    if (dir.isEmpty()) return;
    // Save is enabled directly, because the itemChanged that setText causes compares against an
    // older BeforeEditingValue.
    item->setText(G_DIRECTORY, QString::fromStdString(WithSlash(dir.toStdString())));
    B_Save->setEnabled(true);
}

void TF_Opts::PM1Popup() {
    QTreeWidgetItem* item = TL_->currentItem();
    // Only rows with a name can open their folder, the same rule that the save check uses to skip
    // rows.
    MI_GotoFolder->setEnabled(item && !item->text(G_PLAYER_NAME).isEmpty());
}

void TF_Opts::MI_GotoFolderClick() {
    if (QTreeWidgetItem* item = TL_->currentItem())
        QDesktopServices::openUrl(QUrl::fromLocalFile(item->text(G_DIRECTORY)));
}

void TF_Opts::B_SaveClick() {
    if (QWidget* editor = TL_->focusWidget(); editor && editor != TL_) TL_->setFocus(); // ends the cell editor
    // The first row must have a folder. Otherwise a message is shown, and Save stays enabled, so a
    // pending close stays open.
    if (TL_->topLevelItem(0)->text(G_DIRECTORY).trimmed().isEmpty()) {
        QMessageBox::question(this, T(18004), T(14060), QMessageBox::StandardButtons(QMessageBox::Ok));
        return;
    }
    // Each named row whose folder is missing asks Yes/No. Any answer other than Yes stops the
    // whole save and leaves locations_ unchanged; unnamed rows are not checked.
    for (int r = 0; r < TL_->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* item = TL_->topLevelItem(r);
        if (item->text(G_PLAYER_NAME).isEmpty()) continue;
        const std::string folder = item->text(G_DIRECTORY).toStdString();
        if (DirectoryExists(folder)) continue;
        const QString q = QString::fromStdString(GetTextFmt(18035, {folder})) + QStringLiteral("\n\n") + T(18022);
        if (QMessageBox::question(this, T(18004), q, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
    }
    // The rows are written into a copy, so a failed SaveLocations leaves locations_, Modified and
    // the enabled Save untouched.
    tPlayLocations edited = locations_;
    for (int r = 0; r < TL_->topLevelItemCount() && r < MaxLocations; ++r) {
        const QTreeWidgetItem* item = TL_->topLevelItem(r);
        edited[static_cast<size_t>(r) + 1] = {item->text(G_PLAYER_NAME).toStdString(),
                                               WithSlash(item->text(G_DIRECTORY).toStdString()),
                                               item->text(G_PREFIX).toStdString()};
    }
    if (!SaveLocations(file_, edited)) {
        QMessageBox::warning(this, T(18184), QString::fromStdString(file_) + QStringLiteral(": cannot be written"));
        return;
    }
    // Once set, Modified stays true for the dialog's life, even when later edits are dropped.
    locations_ = edited;
    B_Save->setEnabled(false);
    Modified = true;
}

void TF_Opts::B_CloseClick() { close(); }

void TF_Opts::closeEvent(QCloseEvent* e) {
    // Yes saves, and the dialog stays open if the save was refused or failed. No closes and drops
    // the edits. Cancel keeps the dialog open.
    if (B_Save->isEnabled()) {
        const auto a = QMessageBox::question(this, T(18005), T(18038),
                                             QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        if (a == QMessageBox::Cancel) {
            e->ignore();
            return;
        }
        if (a == QMessageBox::Yes) {
            B_SaveClick();
            if (B_Save->isEnabled()) { // not saved: stay
                e->ignore();
                return;
            }
        }
    }
    e->accept();
    QDialog::closeEvent(e);
}

// The dialog lives on the stack and works on the caller's locations by reference, so saved edits
// are in place when exec returns.
bool TF_Opts::Goster(tPlayLocations& locations, const std::string& file, QWidget* parent) {
    TF_Opts d(locations, file, parent);
    d.exec();
    return d.Modified;
}

} // namespace mirel::player
