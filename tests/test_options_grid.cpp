// The day-plan grid: the checks of a period before it is stored, the limits
// of a day and a week, pending rows before a day change, a save and a close.
#include "options/PlanEdit.h"
#include "test_options_fixture.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <QComboBox>
#include <QSpinBox>
#include <QTableView>
#include <QTimeEdit>
#include <QToolButton>

using namespace mirel;
using namespace mirel::opt;
using namespace mirel::test;

namespace {

QTime Tm(const char* t) { return QTime::fromString(QString::fromLatin1(t), QStringLiteral("HH:mm:ss")); }

// Starts a new row (appended, or inserted at pos) and types its values.
void TypeRow(TF_FrOpt* p, const char* start, const char* end, int kind = 0, int insertAt = -1) {
    if (insertAt < 0) p->PM_DataSetClick(GridAction::Append);
    else {
        p->G_->setCurrentIndex(p->Q1->index(insertAt, ColStartTm));
        p->PM_DataSetClick(GridAction::Insert);
    }
    const int r = p->Q1->PendingRow();
    ASSERT_GE(r, 0);
    if (kind) p->Q1->setData(p->Q1->index(r, ColRecType), kind, Qt::EditRole);
    p->Q1->setData(p->Q1->index(r, ColStartTm), Tm(start), Qt::EditRole);
    if (end) p->Q1->setData(p->Q1->index(r, ColEndTm), Tm(end), Qt::EditRole);
}

} // namespace

class PlanGrid : public OptionsFixture {};

TEST_F(PlanGrid, PostingAPeriodChecksItsTimesAndOverlaps) {
    struct Case {
        const char* name;
        const char* start;
        const char* end;
        int kind;
        bool openAt20; // an open period from 20:00 is on the day too
        int insertAt;  // -1 append
        bool accepted;
        QString message; // part of the refusal
    } cases[] = {
        {"5 seconds", "10:00:00", "10:00:05", 0, false, -1, false, "Period length must be greater than 10 seconds"},
        {"10 seconds", "10:00:00", "10:00:10", 0, false, -1, true, ""},
        {"end before start", "11:00:00", "10:30:00", 0, false, -1, false, "End time must be greater than Start time"},
        {"touching the end", "10:00:00", "12:00:00", 0, false, -1, true, ""},
        {"over period 1", "09:00:00", "11:00:00", 0, false, -1, false, "overlaps period 1 "},
        {"ending with period 1", "07:00:00", "10:00:00", 0, false, -1, false, "overlaps period 1 "},
        {"inserted before period 1", "07:00:00", "09:00:00", 0, false, 0, false, "overlaps period 2 "},
        {"inserted before, touching", "06:00:00", "08:00:00", 0, false, 0, true, ""},
        {"after an open period", "21:00:00", "22:00:00", 0, true, -1, false, "overlaps period 2 "},
        {"ending when the open one starts", "18:00:00", "20:00:00", 0, true, -1, true, ""},
        {"open over period 1", "09:00:00", nullptr, 1, false, -1, false, "overlaps period 1 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tBelts plan = MondayPlan();
        if (c.openAt20) {
            plan(2, 2) = tBelt{EncodeTime(20, 0, 0), 0, 1, 64, 0};
            plan(2, 3).OutPropId = BeltEndMark;
        }
        ASSERT_TRUE(SavePlan(1, plan));
        auto d = Open();
        TF_FrOpt* p = d->F_FrOpt1;
        ASSERT_EQ(p->Day(), 2); // today, Monday
        const int before = p->Belts.Count(2);
        boxes.clear();
        TypeRow(p, c.start, c.end, c.kind, c.insertAt);
        EXPECT_EQ(p->PostPendingRow(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(boxes.empty()) << LastBox().toStdString();
            EXPECT_EQ(p->Belts.Count(2), before + 1);
            EXPECT_TRUE(d->B_Save->isEnabled());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes[0].text.contains(c.message)) << boxes[0].text.toStdString();
            EXPECT_EQ(boxes[0].caption, QString("Warning"));
            EXPECT_EQ(p->Belts.Count(2), before);
            EXPECT_GE(p->Q1->PendingRow(), 0); // the row stays in edit
            EXPECT_EQ(p->G_->currentIndex().row(), p->Q1->PendingRow());
        }
    }
}

TEST_F(PlanGrid, AnInsertedRowTakesItsSlotAndLaterSlotsMoveDown) {
    ASSERT_TRUE(SavePlan(1, MondayPlan()));
    auto d = Open();
    TF_FrOpt* p = d->F_FrOpt1;
    TypeRow(p, "06:00:00", "07:00:00", 0, 0);
    ASSERT_TRUE(p->PostPendingRow());
    ASSERT_EQ(p->Belts.Count(2), 2);
    EXPECT_EQ(DayMs(p->Belts(2, 1).StartTm), 6 * 3600000LL);
    EXPECT_EQ(DayMs(p->Belts(2, 2).StartTm), 8 * 3600000LL);
    EXPECT_TRUE(p->Belts(2, 3).IsEnd());
    EXPECT_EQ(p->Q1->data(p->Q1->index(1, ColRank), Qt::DisplayRole).toInt(), 2);
}

TEST_F(PlanGrid, ADayHoldsThirtyPeriodsAndAWeekAtMost499Events) {
    // 30 periods on Monday: a 31st row is refused with a message.
    tBelts full;
    for (int d = 1; d <= 7; ++d) full(d, 1).OutPropId = BeltEndMark;
    for (int s = 1; s <= MaxBeltsPerDay; ++s)
        full(2, s) = tBelt{EncodeTime(0, 0, 0) + (s - 1) * 40 / 1440.0, EncodeTime(0, 30, 0) + (s - 1) * 40 / 1440.0, 1,
                           0, 0};
    ASSERT_TRUE(SavePlan(1, full));
    {
        auto d = Open();
        TF_FrOpt* p = d->F_FrOpt1;
        ASSERT_EQ(p->Q1->RowCount(), 30);
        p->PM_DataSetClick(GridAction::Append);
        EXPECT_EQ(p->Q1->RowCount(), 30);
        EXPECT_EQ(p->Q1->PendingRow(), -1);
        EXPECT_TRUE(LastBox().contains("at most 30 periods")) << LastBox().toStdString();
    }

    // Six days of 83 events each (one period split 23 times, 29 short ones)
    // make 498; two more events on Saturday would be cut: refused.
    tBelts week;
    for (int d = 1; d <= 7; ++d) week(d, 1).OutPropId = BeltEndMark;
    for (int d = 1; d <= 6; ++d) {
        week(d, 1) = tBelt{0, EncodeTime(23, 50, 0), 1, 0, 0};
        for (int s = 2; s <= 30; ++s) {
            const double t = EncodeTime(23, 50, 0) + (s - 2) * 15.0 / 86400.0;
            week(d, s) = tBelt{t, t + 10.0 / 86400.0, 1, 0, 0};
        }
    }
    ASSERT_EQ(PlanEventCount(week), 498);
    ASSERT_TRUE(SavePlan(1, week));
    boxes.clear();
    auto d = Open();
    TF_FrOpt* p = d->F_FrOpt1;
    ASSERT_TRUE(p->SelectDay(7));
    TypeRow(p, "10:00:00", "10:00:10");
    EXPECT_FALSE(p->PostPendingRow());
    EXPECT_TRUE(LastBox().contains("more than 499 events")) << LastBox().toStdString();
    EXPECT_EQ(p->Belts.Count(7), 0);
}

TEST_F(PlanGrid, APendingRowIsPostedOrRefusedBeforeADayChangeASaveAndAClose) {
    ASSERT_TRUE(SavePlan(1, MondayPlan()));
    {
        // Day change: a valid row goes into Monday; the day changes.
        auto d = Open();
        TF_FrOpt* p = d->F_FrOpt1;
        TypeRow(p, "13:00:00", "14:00:00");
        EXPECT_TRUE(p->SelectDay(3));
        EXPECT_EQ(p->Day(), 3);
        EXPECT_EQ(p->Belts.Count(2), 2);
        // An overlapping row is refused and keeps the day and the row.
        ASSERT_TRUE(p->SelectDay(2));
        TypeRow(p, "09:00:00", "09:30:00");
        boxes.clear();
        p->PC1->Tab(4)->click(); // Thursday's tab
        EXPECT_EQ(p->Day(), 2);
        EXPECT_TRUE(p->PC1->Tab(1)->isChecked());
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_GE(p->Q1->PendingRow(), 0);
        EXPECT_EQ(p->Q1->Rows()[static_cast<size_t>(p->Q1->PendingRow())].StartTm, EncodeTime(9, 0, 0));
        // A close is refused as well; Esc (cancel) drops the row, then it closes.
        EXPECT_FALSE(d->close());
        EXPECT_TRUE(d->isVisible());
        p->PM_DataSetClick(GridAction::Cancel);
        answers = {BoxAnswer::No}; // do not save the 13:00 row
        EXPECT_TRUE(d->close());
    }
    {
        // Save: the pending row is posted and reaches the plan file.
        auto d = Open();
        TF_FrOpt* p = d->F_FrOpt1;
        TypeRow(p, "15:00:00", "16:00:00");
        ASSERT_TRUE(d->B_SaveClick());
        tBelts back;
        ASSERT_TRUE(LoadPlan(1, back));
        ASSERT_EQ(back.Count(2), 2);
        EXPECT_EQ(DayMs(back(2, 2).StartTm), 15 * 3600000LL);
        EXPECT_EQ(SP_Options[1].Events.Count(), 5); // 08:00, 09:00 (split), 10:00 stop, 15:00, 16:00 stop
    }
}

TEST_F(PlanGrid, OpenPeriodsAndFormatsOfTheRows) {
    tBelts plan = MondayPlan();
    plan(2, 1).OutPropId = 35; // AAC+: not offered below
    plan(2, 2) = tBelt{EncodeTime(12, 0, 0), EncodeTime(13, 0, 0), 1, 0, 110};
    plan(2, 3).OutPropId = BeltEndMark;
    ASSERT_TRUE(SavePlan(1, plan));
    WriteFile(SettingsFile, "[RECORD_A]\nPATH=" + recA.Path() + "\nOUT_PROP_ID=110\n");
    SetPlugins(false);
    auto d = Open();
    TF_FrOpt* p = d->F_FrOpt1;
    TPlanModel* m = p->Q1;
    // The channel's own format shows as the default row; a format that is
    // not offered keeps its Id.
    EXPECT_EQ(m->Rows()[1].FormatId, 0);
    EXPECT_EQ(m->data(m->index(1, ColFormat), Qt::DisplayRole).toString(), QString("<Default format>"));
    EXPECT_EQ(m->Rows()[0].FormatId, 35);
    EXPECT_TRUE(m->data(m->index(0, ColFormat), Qt::DisplayRole).toString().contains("not available"));

    // Turning the second row into an open period clears and locks its end.
    m->setData(m->index(1, ColRecType), 1, Qt::EditRole);
    EXPECT_EQ(m->data(m->index(1, ColEndTm), Qt::DisplayRole).toString(), QString());
    EXPECT_FALSE(m->flags(m->index(1, ColEndTm)) & Qt::ItemIsEditable);
    ASSERT_TRUE(p->PostPendingRow());
    ASSERT_TRUE(d->B_SaveClick());
    tBelts back;
    ASSERT_TRUE(LoadPlan(1, back));
    EXPECT_EQ(back(2, 1).OutPropId, 35);
    EXPECT_EQ(back(2, 2).OutPropId, 0);
    EXPECT_EQ(back(2, 2).Kind(), 1);
    // The page stays as typed; the grid never sorts its view.
    EXPECT_FALSE(p->G_->isSortingEnabled());
}

TEST_F(PlanGrid, NewRowsOfTheNetworkPageLastFortyEightHours) {
    auto d = Open(3);
    TF_FrOpt* p = d->F_FrOpt3;
    EXPECT_TRUE(p->G_->isColumnHidden(ColMaxFileSize));
    p->C_AutoStart->click(); // the plan is off by default there
    TypeRow(p, "06:00:00", "07:00:00");
    ASSERT_TRUE(p->PostPendingRow());
    EXPECT_EQ(p->Belts(2, 1).MaxSize, 48);
}

TEST_F(PlanGrid, KeysAndPopUpMenuOfTheGrid) {
    ASSERT_TRUE(SavePlan(1, MondayPlan()));
    auto d = Open();
    TF_FrOpt* p = d->F_FrOpt1;
    TPlanModel* m = p->Q1;
    p->G_->setFocus();
    p->PM_DataSetPopup();
    EXPECT_TRUE(p->MI_Insert->isEnabled());
    EXPECT_FALSE(p->MI_Post->isEnabled());
    EXPECT_FALSE(p->MI_Cancel->isEnabled());
    EXPECT_TRUE(p->MI_Delete->isEnabled());
    EXPECT_FALSE(p->MI_First->isEnabled()); // on the only row
    EXPECT_FALSE(p->MI_Last->isEnabled());
    EXPECT_TRUE(p->MI_Delete->text().endsWith("...\tCtrl+Del"));

    // Down on the last row appends a row; Esc drops it again.
    QTest::keyClick(p->G_, Qt::Key_Down);
    ASSERT_EQ(m->State(), RowState::Insert);
    EXPECT_EQ(m->RowCount(), 2);
    EXPECT_EQ(p->G_->currentIndex().column(), ColStartTm);
    p->PM_DataSetPopup();
    EXPECT_FALSE(p->MI_Insert->isEnabled());
    EXPECT_FALSE(p->MI_Post->isEnabled()); // nothing typed yet
    EXPECT_TRUE(p->MI_Cancel->isEnabled());
    QTest::keyClick(p->G_, Qt::Key_Escape);
    EXPECT_EQ(m->State(), RowState::Browse);
    EXPECT_EQ(m->RowCount(), 1);

    // Ins inserts before the current row; an overlapping row cannot be left
    // with the arrow keys, a valid one is posted by them.
    QTest::keyClick(p->G_, Qt::Key_Insert);
    ASSERT_EQ(m->PendingRow(), 0);
    m->setData(m->index(0, ColStartTm), Tm("09:00:00"), Qt::EditRole);
    m->setData(m->index(0, ColEndTm), Tm("09:30:00"), Qt::EditRole);
    boxes.clear();
    QTest::keyClick(p->G_, Qt::Key_Down);
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(p->G_->currentIndex().row(), 0);
    EXPECT_EQ(m->PendingRow(), 0);
    m->setData(m->index(0, ColStartTm), Tm("07:00:00"), Qt::EditRole);
    m->setData(m->index(0, ColEndTm), Tm("07:30:00"), Qt::EditRole);
    QTest::keyClick(p->G_, Qt::Key_Down);
    EXPECT_EQ(m->State(), RowState::Browse);
    EXPECT_EQ(p->G_->currentIndex().row(), 1);
    EXPECT_EQ(p->Belts.Count(2), 2);

    // Ctrl+Del asks first; No keeps the row, Yes deletes it.
    answers = {BoxAnswer::No};
    QTest::keyClick(p->G_, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(m->RowCount(), 2);
    answers = {BoxAnswer::Yes};
    QTest::keyClick(p->G_, Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(m->RowCount(), 1);
    EXPECT_EQ(p->Belts.Count(2), 1);
    EXPECT_EQ(DayMs(p->Belts(2, 1).StartTm), 7 * 3600000LL);
}

TEST_F(PlanGrid, CellEditorsWriteIntoTheRowAndMoveOn) {
    ASSERT_TRUE(SavePlan(1, MondayPlan()));
    auto d = Open();
    TF_FrOpt* p = d->F_FrOpt1;
    TPlanModel* m = p->Q1;
    TPlanGrid* g = p->G_;
    g->setFocus();
    // The end time: HH:mm:ss editor; Enter stores it and moves to the format.
    g->setCurrentIndex(m->index(0, ColEndTm));
    QTest::keyClick(g, Qt::Key_Return);
    auto* te = g->findChild<QTimeEdit*>("G_EndTmEditor");
    ASSERT_NE(te, nullptr);
    EXPECT_EQ(te->displayFormat(), QString("HH:mm:ss"));
    te->setTime(QTime(10, 30, 15));
    QTest::keyClick(te, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits queued
    EXPECT_EQ(m->State(), RowState::Edit);
    EXPECT_EQ(m->data(m->index(0, ColEndTm), Qt::DisplayRole).toString(), QString("10:30:15"));
    EXPECT_EQ(g->currentIndex().column(), ColFormat);
    // The format list: fixed pitch, the default row first, 400 pixels wide.
    QTest::keyClick(g, Qt::Key_Return);
    auto* cb = g->findChild<QComboBox*>("G_LuFormatNameEditor");
    ASSERT_NE(cb, nullptr);
    EXPECT_TRUE(cb->font().fixedPitch() || QFontInfo(cb->font()).fixedPitch());
    EXPECT_EQ(cb->itemText(0), QString("<Default format>"));
    EXPECT_EQ(cb->maxVisibleItems(), 18);
    cb->setCurrentIndex(cb->findData(380));
    QTest::keyClick(cb, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits queued
    EXPECT_EQ(m->Rows()[0].FormatId, 380);
    // The file length: 1..24.
    EXPECT_EQ(g->currentIndex().column(), ColMaxFileSize);
    QTest::keyClick(g, Qt::Key_Return);
    auto* sb = g->findChild<QSpinBox*>("G_MaxFileSizeEditor");
    ASSERT_NE(sb, nullptr);
    EXPECT_EQ(sb->minimum(), 1);
    EXPECT_EQ(sb->maximum(), 24);
    sb->setValue(3);
    QTest::keyClick(sb, Qt::Key_Return);
    QApplication::processEvents(); // the delegate commits queued
    ASSERT_TRUE(p->PostPendingRow());
    EXPECT_EQ(p->Belts(2, 1).MaxSize, 3);
    EXPECT_EQ(p->Belts(2, 1).OutPropId, 380);
    EXPECT_EQ(DayMs(p->Belts(2, 1).EndTm), (10 * 3600 + 30 * 60 + 15) * 1000LL);
}
