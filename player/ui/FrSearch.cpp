/*
 * Lists one day's recordings from one folder and reports which one is selected. Changing the date
 * runs dxDE_DateDateChange, which reads the day from Path into MyItems and rebuilds LB1; each row
 * stores its MyItems index as data, so rows and items stay linked. A row change goes through
 * SelectCurrentRow, which sets SelectedFN and the next same-prefix NextFN, and then through
 * SelectionChanged, which calls OnSelectionChange. DisableFileList stops listing while the date is
 * set from code, and Initializing keeps the focus where it is. Initialize must run first to set
 * Path and the callbacks; Refresh and ShowAndSelect list the day again and keep or set the
 * selection.
 */
#include "ui/FrSearch.h"

#include "settings/DateTime.h"

#include <QApplication>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>

namespace mirel::player {

namespace {

constexpr int FirstSearchDay = 37000; // 2001-04-19

// DayOfDate below does the reverse conversion; both go through the civil-calendar helpers.
QDate DateOfDay(int day) {
    const DateParts p = CivilFromDays(day);
    return QDate(p.Year, p.Month, p.Day);
}

int DayOfDate(const QDate& d) { return static_cast<int>(DaysFromCivil(d.year(), d.month(), d.day())); }

// Shows only the time of day, indented; for example 7:05:09 becomes "    07:05:09". The file name
// goes into the entry's tooltip.
QString EntryText(const Recording& r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "    %02d:%02d:%02d", r.Stamp.Hour, r.Stamp.Min, r.Stamp.Sec);
    return QString::fromLatin1(buf);
}

} // namespace

int TodayDayNumber() { return static_cast<int>(DateOf(Now())); }

// Puts a row of label, stretching date field and Today button above the list. The frame filters
// the list's keys, so eventFilter sees them before the list does.
TF_FrSearch::TF_FrSearch(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("F_FrSearch1"));
    auto* top = new QWidget(this);
    top->setObjectName(QStringLiteral("P_Top"));
    L_Date = new QLabel(top);
    L_Date->setObjectName(QStringLiteral("L_Date"));
    dxDE_Date = new QDateEdit(top);
    dxDE_Date->setObjectName(QStringLiteral("dxDE_Date"));
    dxDE_Date->setCalendarPopup(true);
    dxDE_Date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    dxDE_Date->setMinimumDate(QDate(1900, 1, 1));
    B_Today = new QToolButton(top);
    B_Today->setObjectName(QStringLiteral("B_Today"));
    B_Today->setText(QStringLiteral("Today"));
    // With no focus, clicking Today leaves the keyboard focus on the list.
    B_Today->setFocusPolicy(Qt::NoFocus);
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(L_Date);
    row->addWidget(dxDE_Date, 1);
    row->addWidget(B_Today);
    LB1 = new QListWidget(this);
    LB1->setObjectName(QStringLiteral("LB1"));
    LB1->installEventFilter(this);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->addWidget(top);
    col->addWidget(LB1, 1);

    // Both itemClicked and currentRowChanged lead to LB1Click. A click on the row that is already
    // current still reports, and moves with the keys report through the row change.
    connect(dxDE_Date, &QDateEdit::dateChanged, this, [this] { dxDE_DateDateChange(); });
    // When today is already shown, setDate emits no dateChanged, so the list is not read again.
    connect(B_Today, &QToolButton::clicked, this, [this] { dxDE_Date->setDate(QDate::currentDate()); });
    connect(LB1, &QListWidget::itemClicked, this, [this] { LB1Click(); });
    connect(LB1, &QListWidget::currentRowChanged, this, [this] { LB1Click(); });
    connect(LB1, &QListWidget::itemDoubleClicked, this, [this] { LB1DblClick(); });
}

void TF_FrSearch::Initialize(int DT, const std::string& _Path, bool _isPopup, std::function<void()> _OnSelect) {
    Initializing = true;
    // Adds a trailing slash, so "/rec" becomes "/rec/"; this matches the folder form that FolderOf
    // in the player returns. An empty path stays empty.
    Path = !_Path.empty() && _Path.back() != '/' ? _Path + "/" : _Path;
    isPopup = _isPopup;
    OnSelect = std::move(_OnSelect);
    SelectedFN.clear();
    NextFN.clear();
    MyItems.clear();
    LB1->clear();
    if (DT == 0) DT = TodayDayNumber();
    // Setting the date would list the day through dateChanged, or do nothing when the date is
    // unchanged. Blocking that and calling the handler directly lists the day exactly once in both
    // cases.
    DisableFileList = true;
    dxDE_Date->setDate(DateOfDay(DT));
    DisableFileList = false;
    dxDE_DateDateChange();
    // Set here as well, because the handler leaves LastDT alone for a day before FirstSearchDay.
    LastDT = DT;
    Initializing = false;
}

void TF_FrSearch::Finalize() {
    MyItems.clear();
    LB1->clear();
    SelectionChanged();
}

void TF_FrSearch::SelectionChanged() {
    if (OnSelectionChange) OnSelectionChange();
}

void TF_FrSearch::dxDE_DateDateChange() {
    if (DisableFileList) return;
    const QDate d = dxDE_Date->date();
    // An invalid or too-early date leaves the list and the selection as they were, and nothing is
    // reported.
    if (!d.isValid() || DayOfDate(d) < FirstSearchDay) return;
    // The blocker holds until the method returns, so clearing, inserting and setCurrentRow(0) fire
    // no LB1Click midway. The selection is reported once, explicitly, at the end.
    const QSignalBlocker block(LB1);
    LB1->clear();
    MyItems = ListDay(Path, d.year(), d.month(), d.day());
    // ListDay gives the entries in time order already; each entry keeps the
    // index of its file as its data word.
    for (size_t i = 0; i < MyItems.size(); ++i) {
        auto* item = new QListWidgetItem(EntryText(MyItems[i]), LB1);
        item->setData(Qt::UserRole, static_cast<int>(i));
        item->setToolTip(QString::fromStdString(MyItems[i].Name));
    }
    LastDT = DayOfDate(d);
    // Only a date change by the user moves the focus into the list.
    if (!Initializing) LB1->setFocus();
    if (LB1->count() > 0) {
        LB1->setCurrentRow(0);
        LB1Click();
    } else {
        // An empty day still reports the change; with no current row, Selected() returns nullptr.
        SelectionChanged();
    }
}

void TF_FrSearch::LB1Click() {
    SelectCurrentRow();
    SelectionChanged();
}

// Finds the row's MyItems entry through its stored index, checked against the vector's size.
// Example: rows A (prefix ch1), B (ch2), C (ch1); selecting A gives NextFN = C, and selecting C
// gives an empty NextFN.
void TF_FrSearch::SelectCurrentRow() {
    const int row = LB1->currentRow();
    if (row < 0) return;
    const int idx = LB1->item(row)->data(Qt::UserRole).toInt();
    if (idx < 0 || static_cast<size_t>(idx) >= MyItems.size()) return;
    const Recording& cur = MyItems[static_cast<size_t>(idx)];
    SelectedFN = cur.Path;
    NextFN.clear();
    // The next entry of the same channel: another channel's file in a shared
    // folder never continues this one.
    for (int r = row + 1; r < LB1->count(); ++r) {
        const int j = LB1->item(r)->data(Qt::UserRole).toInt();
        if (j >= 0 && static_cast<size_t>(j) < MyItems.size() && MyItems[static_cast<size_t>(j)].Prefix == cur.Prefix) {
            NextFN = MyItems[static_cast<size_t>(j)].Path;
            break;
        }
    }
}

// After OnSelect, a popup host closes the active top-level window when that window is not the one
// holding this frame.
void TF_FrSearch::LB1DblClick() {
    if (LB1->currentRow() < 0) return; // an empty list: nothing to play
    if (OnSelect) OnSelect();
    if (isPopup) {
        if (QWidget* w = QApplication::activeWindow(); w && w != window()) w->close();
    }
}

void TF_FrSearch::Refresh() {
    // Copied first, because the listing below runs LB1Click on row 0 and overwrites SelectedFN.
    const std::string keep = SelectedFN;
    const QSignalBlocker block(LB1);
    const bool wasInit = Initializing;
    Initializing = true; // no focus change
    dxDE_DateDateChange();
    Initializing = wasInit;
    // If the kept file is gone, row 0 stays current. The outer blocker stops setCurrentRow from
    // reporting, and LB1Click then reports once for the row that was restored.
    for (int r = 0; r < LB1->count(); ++r) {
        const int j = LB1->item(r)->data(Qt::UserRole).toInt();
        if (MyItems[static_cast<size_t>(j)].Path == keep) {
            LB1->setCurrentRow(r);
            break;
        }
    }
    LB1Click();
}

bool TF_FrSearch::ShowAndSelect(int day, const std::string& path) {
    // The date is changed only when it differs; the dateChanged signal then lists the day, as long
    // as DisableFileList is clear.
    if (DayOfDate(dxDE_Date->date()) != day) {
        const bool wasInit = Initializing;
        Initializing = true;
        dxDE_Date->setDate(DateOfDay(day)); // fills the list
        Initializing = wasInit;
    }
    for (int r = 0; r < LB1->count(); ++r) {
        const int j = LB1->item(r)->data(Qt::UserRole).toInt();
        if (MyItems[static_cast<size_t>(j)].Path == path) {
            const QSignalBlocker block(LB1);
            LB1->setCurrentRow(r);
            // Puts the row before the match at the top, so one earlier entry stays visible; a
            // match in the first row does not scroll.
            if (r > 0) LB1->scrollToItem(LB1->item(r - 1), QAbstractItemView::PositionAtTop);
            LB1Click();
            return true;
        }
    }
    return false;
}

// The pointer goes into MyItems and is valid only until the next listing replaces the vector.
const Recording* TF_FrSearch::Selected() const {
    const int row = LB1->currentRow();
    if (row < 0) return nullptr;
    const int idx = LB1->item(row)->data(Qt::UserRole).toInt();
    return idx >= 0 && static_cast<size_t>(idx) < MyItems.size() ? &MyItems[static_cast<size_t>(idx)] : nullptr;
}

int TF_FrSearch::Count() const { return LB1->count(); }
int TF_FrSearch::CurrentRow() const { return LB1->currentRow(); }

bool TF_FrSearch::eventFilter(QObject* o, QEvent* e) {
    if (o == LB1 && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Left || key == Qt::Key_Right) return true; // the window's keys
        // Enter and Return act as a double click on the current row.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            LB1DblClick();
            return true;
        }
    }
    return QFrame::eventFilter(o, e);
}

} // namespace mirel::player
