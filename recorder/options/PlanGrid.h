// The day-plan grid of a channel page: the table of one day's periods (a
// model with a row being edited or inserted, like a data set's edit buffer),
// its cell editors, the view with the editor's keys, and the day tabs.
//
// Threads: main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

#include <array>
#include <functional>
#include <utility>
#include <vector>

class QToolButton;
class QButtonGroup;

namespace mirel::opt {

// Columns of the grid, in order (G_Rank .. G_MaxFileSize).
enum PlanColumn { ColRank, ColRecType, ColStartTm, ColEndTm, ColFormat, ColMaxFileSize, ColCount };

// One row of the day's table (Q1).
struct PlanRow {
    int RecType = 0;     // 0 closed, 1 open
    double StartTm = 0;  // day fractions
    double EndTm = 0;    // 0 for an open period
    int MaxFileSize = 1; // hours
    int FormatId = 0;    // 0: the channel's default format
};

enum class RowState { Browse, Edit, Insert };

// Pictures of the period kinds and of today's day tab.
QIcon KindIcon(int recType);
QIcon TodayIcon();

class TPlanModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TPlanModel(QObject* parent = nullptr);

    // Q_Formats: (Id, display text); the first row is (0, "<default format>").
    void SetFormats(std::vector<std::pair<int, QString>> formats);
    const std::vector<std::pair<int, QString>>& Formats() const { return formats_; }
    // The display text of a format Id; an Id the list does not offer shows
    // as not available, and keeps its Id.
    QString FormatName(int id) const;

    // Fills the table without checks (the page's own fill); browsing afterwards.
    void SetRows(std::vector<PlanRow> rows);
    const std::vector<PlanRow>& Rows() const { return rows_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }

    RowState State() const { return state_; }
    int PendingRow() const { return pending_; } // -1 while browsing
    bool Modified() const { return modified_; }

    // A new row at pos (0-based, up to RowCount()) in the insert state.
    void BeginInsert(int pos, const PlanRow& row);
    // Posts the pending row through BeforePost; true when the table is
    // browsing afterwards. An inserted row that was never changed is dropped,
    // an unchanged edit simply ends.
    bool Post();
    // Drops the pending row's changes (an inserted row disappears).
    void Cancel();
    // Removes a browsed row.
    void RemoveRow(int row);

    // The view's current row and column (row colours, the row indicator).
    void SetCurrent(int row, int column);
    int CurrentRow() const { return currentRow_; }
    // The plan is on: normal text; off: grey text and header.
    void SetPlanEnabled(bool on);
    bool PlanEnabled() const { return planEnabled_; }

    // Called before a pending row is stored: row (0-based), its values, and
    // whether it is a new row. False abandons the post (the row stays pending).
    std::function<bool(int, const PlanRow&, bool)> BeforePost;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    void StateChanged();

private:
    void RowChanged(int row);
    std::vector<std::pair<int, QString>> formats_;
    std::vector<PlanRow> rows_;
    PlanRow saved_;
    RowState state_ = RowState::Browse;
    int pending_ = -1;
    bool modified_ = false;
    int currentRow_ = -1, currentColumn_ = -1;
    bool planEnabled_ = true;
};

// Editors of the cells: the kind as a list with pictures, times as HH:mm:ss,
// the format list in a fixed-pitch font, the file length 1..24 hours.
class TPlanDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// Actions of the grid's keys and pop-up menu.
enum class GridAction { Insert, Post, Cancel, Delete, First, Last, Append };

class TPlanGrid : public QTableView {
    Q_OBJECT
public:
    explicit TPlanGrid(QWidget* parent = nullptr);
    // Posts the pending row when the current row moves away from it; false
    // when it was refused (the view then stays on it).
    std::function<bool()> PostPending;
    // Moves to the next column whose editor is enabled; past the last one, one
    // row down and to the first such column (G_Edited).
    void MoveToNextEditable();
    TPlanModel* Model() const { return static_cast<TPlanModel*>(model()); }

signals:
    void Action(mirel::opt::GridAction action);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    bool reverting_ = false;
};

// The seven day tabs PC1 (TS_1 Sunday .. TS_7 Saturday) as flat buttons.
class TDayTabs : public QWidget {
    Q_OBJECT
public:
    explicit TDayTabs(QWidget* parent = nullptr);
    int Current() const { return current_; } // 0..6
    void SetCurrent(int index);              // no signal
    void SetCaption(int index, const QString& text);
    void ClearImages();
    void SetImage(int index, const QIcon& icon);
    QToolButton* Tab(int index) const { return tabs_[static_cast<size_t>(index)]; }

signals:
    // A tab other than the current one was clicked; the receiver decides
    // whether to change (SetCurrent).
    void Clicked(int index);

private:
    std::array<QToolButton*, 7> tabs_{};
    int current_ = 0;
};

} // namespace mirel::opt
