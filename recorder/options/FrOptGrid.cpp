// TF_FrOpt's plan grid: the day shown, the rows posted, inserted and
// deleted, its context menu, and the day's periods moved between the page's
// working plan and the grid (through PlanRows).
#include "options/FrOpt.h"

#include "language/ML.h"
#include "language/QtText.h"
#include "options/OptionChecks.h"
#include "options/OptionsBoxes.h"
#include "options/PlanEdit.h"
#include "options/PlanRows.h"

#include <QAction>
#include <QComboBox>

#include <algorithm>

namespace mirel::opt {

// Tries at most twice. If the plan can't be sorted, it is replaced by the default plan for channel
// x. If the first DayRows pass fails, the default plan is loaded and the day is built again. A
// failure on the second pass still loads whatever rows DayRows produced. Afterwards the cursor
// goes to the first row's start time, or is cleared when the day is empty.
void TF_FrOpt::WriteBeltsToGrid(int Day) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!SortPlan(Belts)) {
            DefaultPlan(x, Belts);
            SortPlan(Belts);
        }
        // This is the id of the selected output format, or -1 when the combo box has no selection;
        // DayRows receives it with the plan.
        const int selected = CB_OutProp->currentIndex() >= 0 ? CB_OutProp->currentData().toInt() : -1;
        std::vector<PlanRow> rows;
        if (!DayRows(Belts, Day, selected, rows) && attempt == 0) {
            DefaultPlan(x, Belts);
            continue;
        }
        Q1->SetRows(std::move(rows));
        break;
    }
    if (Q1->RowCount() > 0)
        G_->setCurrentIndex(Q1->index(0, ColStartTm));
    else
        Q1->SetCurrent(-1, -1);
}

void TF_FrOpt::WriteBeltsToArray(int Day) {
    // The pending row's index is passed only while a row is being inserted; otherwise -1 is passed
    // with the grid's rows.
    StoreDayRows(Belts, Day, Q1->Rows(), Q1->State() == RowState::Insert ? Q1->PendingRow() : -1);
}

// Returns true when no row is pending or the grid's Post accepts it. On a refusal the cursor and
// focus go back to the pending row's start time. Every caller (day change, new row, menu moves,
// the dialog's save and close) stops when this is false.
bool TF_FrOpt::PostPendingRow() {
    const int pending = Q1->PendingRow();
    if (pending < 0) return true;
    if (Q1->Post()) return true;
    // Refused (its message was shown): the grid stays on the row.
    G_->setCurrentIndex(Q1->index(pending, ColStartTm));
    G_->setFocus();
    return false;
}

// Runs before the day tab changes, and false keeps the current day. The grid's rows go back into
// Belts only when the day was edited. DayModified is then cleared so the next day starts
// unmodified.
bool TF_FrOpt::PC1Changing() {
    // A pending row is posted or refused, never dropped silently.
    if (!PostPendingRow()) return false;
    if (DayModified) {
        WriteBeltsToArray(Day());
        DayModified = false;
    }
    return true;
}

void TF_FrOpt::PC1Change() {
    WriteBeltsToGrid(Day());
    G_->setFocus();
}

// day runs from 1 to 7, the tab index plus one, and choosing the day already shown returns true
// with no change. The order matters: PC1Changing stores the old day before the tab moves, and only
// then does PC1Change load the new one.
bool TF_FrOpt::SelectDay(int day) {
    if (day < 1 || day > 7) return false;
    if (day == Day()) return true;
    if (!PC1Changing()) return false;
    PC1->SetCurrent(day - 1);
    PC1Change();
    return true;
}

PlanRow TF_FrOpt::NewRecord() const {
    return NewPlanRow(x == NetChannel);
}

// The current row is posted first, and then the day's limit is checked. At MaxBeltsPerDay rows a
// warning names the limit and no row is begun.
void TF_FrOpt::StartRow(int pos) {
    if (!PostPendingRow()) return;
    if (Q1->RowCount() >= MaxBeltsPerDay) {
        ShowBox(this, BoxKind::Warning, MsgTitle(),
                Q(GetTextFmt(14140, {static_cast<long long>(MaxBeltsPerDay)})));
        return;
    }
    Q1->BeginInsert(pos, NewRecord());
    G_->setCurrentIndex(Q1->index(Q1->PendingRow(), ColStartTm));
    G_->setFocus();
}

// row is 0-based and plan slots are 1-based, hence row + 1. An edit skips its own slot in the
// overlap test. An insert renumbers the stored slots from row + 1 on in the message: inserting at
// row 2 and overlapping stored slot 3 reports row 4. The change is tried on a copy and kept only
// once every check passed.
bool TF_FrOpt::Q1BeforePost(int row, const PlanRow& r, bool inserting) {
    // Posts the page makes itself pass without any check.
    if (InternalPost) return true;
    const int day = Day();
    const PeriodCheck c = CheckPeriod(Belts, day, r.StartTm, r.EndTm, r.RecType, inserting ? 0 : row + 1,
                                      inserting ? row + 1 : 0);
    if (!c.ok()) {
        ShowBox(this, BoxKind::Warning, MsgTitle(), Q(c.Message));
        return false;
    }
    tBelts candidate = Belts;
    if (!StorePeriod(candidate, day, row + 1, inserting, BeltOfRow(r))) {
        ShowBox(this, BoxKind::Warning, MsgTitle(),
                Q(GetTextFmt(14140, {static_cast<long long>(MaxBeltsPerDay)})));
        return false;
    }
    // The event list holds 499 events: a plan that would be cut is refused.
    const int events = PlanEventCount(candidate);
    // A plan over MaxEvents is refused only when the change raises the count, so a plan that is
    // already too large can still be edited down.
    if (events > MaxEvents && events > PlanEventCount(Belts)) {
        ShowBox(this, BoxKind::Warning, MsgTitle(),
                Q(GetTextFmt(14142, {static_cast<long long>(MaxEvents)})));
        return false;
    }
    Belts = candidate;
    MyModify();
    return true;
}

bool TF_FrOpt::Q1BeforeDelete() {
    return ShowBox(this, BoxKind::YesNo, AskTitle(), T(18019) + "\n" + T(18020)) == BoxAnswer::Yes;
}

void TF_FrOpt::Q1AfterDelete() {
    WriteBeltsToArray(Day());
    MyModify();
}

// The menu follows the grid's state. Insert, delete, First and Last work only while browsing, and
// insert and delete also need an enabled grid. Post needs a modified row and Cancel needs any
// edit. First is offered below row 0, and Last above the final row.
void TF_FrOpt::PM_DataSetPopup() {
    const RowState st = Q1->State();
    const bool browse = st == RowState::Browse;
    const bool writable = G_->isEnabled();
    const int cur = Q1->CurrentRow(), n = Q1->RowCount();
    MI_Insert->setEnabled(browse && writable);
    MI_Post->setEnabled(!browse && Q1->Modified());
    MI_Cancel->setEnabled(!browse);
    MI_Delete->setEnabled(browse && writable && n > 0);
    MI_First->setEnabled(browse && cur > 0);
    MI_Last->setEnabled(browse && cur >= 0 && cur < n - 1);
}

void TF_FrOpt::PM_DataSetClick(GridAction action) {
    if (!G_->isEnabled()) return;
    // cur becomes 0 when the grid has no current row (-1).
    const int cur = std::max(0, G_->currentIndex().row());
    switch (action) {
    case GridAction::Insert:
        // An empty grid inserts at row 0; otherwise the new row goes at the cursor.
        StartRow(Q1->RowCount() == 0 ? 0 : cur);
        break;
    case GridAction::Append:
        StartRow(Q1->RowCount());
        break;
    case GridAction::Post:
        PostPendingRow();
        break;
    case GridAction::Cancel:
        Q1->Cancel();
        if (Q1->RowCount() > 0)
            G_->setCurrentIndex(
                Q1->index(std::min(cur, Q1->RowCount() - 1), std::max(1, G_->currentIndex().column())));
        break;
    case GridAction::Delete: {
        if (Q1->RowCount() == 0) break;
        if (Q1->State() == RowState::Insert) { // a new row is simply dropped
            Q1->Cancel();
            break;
        }
        if (!Q1BeforeDelete()) break;
        // Any edit in progress is dropped together with its row before the removal.
        Q1->Cancel(); // an edit in progress goes with its row
        Q1->RemoveRow(cur);
        // Writes the shortened day back to Belts and enables the dialog's Save.
        Q1AfterDelete();
        if (Q1->RowCount() > 0)
            G_->setCurrentIndex(Q1->index(std::min(cur, Q1->RowCount() - 1), ColStartTm));
        else
            Q1->SetCurrent(-1, -1);
        break;
    }
    case GridAction::First:
        if (PostPendingRow() && Q1->RowCount() > 0)
            G_->setCurrentIndex(Q1->index(0, std::max(1, G_->currentIndex().column())));
        break;
    case GridAction::Last:
        if (PostPendingRow() && Q1->RowCount() > 0)
            G_->setCurrentIndex(Q1->index(Q1->RowCount() - 1, std::max(1, G_->currentIndex().column())));
        break;
    }
}

} // namespace mirel::opt
