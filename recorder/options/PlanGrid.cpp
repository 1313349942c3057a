/*
 * Holds one day's periods as table rows and lets at most one row at a time be pending, like a data
 * set's edit buffer. The first setData on a browsed row copies it into saved_ and enters the edit
 * state. BeginInsert enters the insert state with a new row. Post runs the BeforePost hook before
 * storing the row, and Cancel restores saved_ or removes the inserted row. The delegate writes
 * back only values that differ from the model. The view turns keys into Action signals, posts the
 * pending row through PostPending when the current row moves away, and moves back to that row if
 * the post is refused. TDayTabs keeps the old tab checked until the receiver of Clicked calls
 * SetCurrent.
 */
#include "options/PlanGrid.h"

#include "language/ML.h"
#include "options/PlanEdit.h"
#include "settings/Catalogue.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QSpinBox>
#include <QTime>
#include <QTimeEdit>
#include <QToolButton>

namespace mirel::opt {

namespace {

// LightBlue is the background of the current row's cells other than the current cell. GreyText
// colours the cells and the header while the plan is switched off.
const QColor LightBlue(192, 224, 255);
const QColor GreyText(128, 128, 128);

// fromStdString reads the bytes as UTF-8, so the texts from GetText must be UTF-8.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// The modulo folds an end time of a day or more back into the day, so an end at 1.25 days shows as
// 06:00:00. C++ % keeps the sign of a negative value, so the check below turns a negative result
// into 00:00:00.
QString TimeText(double t) {
    long long ms = DayMs(t) % static_cast<long long>(MSecsPerDay);
    if (ms < 0) ms = 0;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms)).toString(QStringLiteral("HH:mm:ss"));
}

// Unlike TimeText this does not wrap. Any value outside the day becomes 23:59:59, the top of the
// range the time editor allows. An end at 1.25 days therefore opens the editor at 23:59:59.
QTime TimeOf(double t) {
    long long ms = DayMs(t);
    if (ms < 0 || ms >= static_cast<long long>(MSecsPerDay)) ms = static_cast<long long>(MSecsPerDay) - 1000;
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

} // namespace

// Closed periods (0) are drawn dark red with a bar at each end. Any other value is drawn green
// with an arrowhead instead of the end bar.
QIcon KindIcon(int recType) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(recType == 0 ? QColor(150, 0, 0) : QColor(0, 110, 0), 2));
    p.drawLine(2, 3, 2, 13); // start bar
    p.drawLine(2, 8, 13, 8);
    if (recType == 0) {
        p.drawLine(13, 3, 13, 13); // closed: an end bar
    } else {
        QPainterPath arrow; // open: runs on
        arrow.moveTo(9, 4);
        arrow.lineTo(14, 8);
        arrow.lineTo(9, 12);
        p.drawPath(arrow);
    }
    return QIcon(pm);
}

// A filled blue dot that marks today's tab.
QIcon TodayIcon() {
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 120, 215));
    p.drawEllipse(1, 1, 10, 10);
    return QIcon(pm);
}

// ------------------------------------------------------------------ model

TPlanModel::TPlanModel(QObject* parent) : QAbstractTableModel(parent) {}

// Only the format column depends on this list, so only that column is repainted. With no rows the
// index range would be empty, so no signal is sent.
void TPlanModel::SetFormats(std::vector<std::pair<int, QString>> formats) {
    formats_ = std::move(formats);
    if (!rows_.empty()) emit dataChanged(index(0, ColFormat), index(RowCount() - 1, ColFormat));
}

// A linear search in which the first entry with a matching Id wins. An Id missing from the list
// still shows its number inside the not-available text.
QString TPlanModel::FormatName(int id) const {
    for (const auto& [fid, text] : formats_)
        if (fid == id) return text;
    // Not offered here (its encoder is missing, or the Id is unknown): the
    // row keeps its Id and says so.
    return QStringLiteral("<%1> (%2)").arg(Q(GetTextFmt(18191, {GetText(18430)}))).arg(id);
}

// A model reset drops any pending edit or insert without calling BeforePost, and without notice to
// the current view position.
void TPlanModel::SetRows(std::vector<PlanRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    state_ = RowState::Browse;
    pending_ = -1;
    modified_ = false;
    endResetModel();
    emit StateChanged();
}

// Ignores -1 and stale rows, so callers may pass pending_ or currentRow_ without checking them
// first. The vertical header is refreshed too because it shows the row indicator.
void TPlanModel::RowChanged(int row) {
    if (row < 0 || row >= RowCount()) return;
    emit dataChanged(index(row, 0), index(row, ColCount - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

// The position is clamped, so pos 9 in a table of 3 rows appends at 3. modified_ starts false so
// that Post drops a new row the operator never changed.
void TPlanModel::BeginInsert(int pos, const PlanRow& row) {
    pos = std::clamp(pos, 0, RowCount());
    beginInsertRows({}, pos, pos);
    rows_.insert(rows_.begin() + pos, row);
    endInsertRows();
    state_ = RowState::Insert;
    pending_ = pos;
    modified_ = false;
    emit StateChanged();
}

// A false return only comes from the BeforePost hook; every other path ends in the browse state.
bool TPlanModel::Post() {
    if (state_ == RowState::Browse) return true;
    // Nothing was changed: an inserted row disappears through Cancel, and an edit ends without
    // calling the hook.
    if (!modified_) {
        if (state_ == RowState::Insert) Cancel();
        else {
            const int r = pending_;
            state_ = RowState::Browse;
            pending_ = -1;
            RowChanged(r);
            emit StateChanged();
        }
        return true;
    }
    const int r = pending_;
    // A refused post leaves state_, pending_ and modified_ as they are, so the operator can
    // correct the row or cancel.
    if (BeforePost && !BeforePost(r, rows_[static_cast<size_t>(r)], state_ == RowState::Insert)) return false;
    // An open period is stored with an end of 0 whatever its end cell held before its kind was
    // changed.
    if (rows_[static_cast<size_t>(r)].RecType == 1) rows_[static_cast<size_t>(r)].EndTm = 0;
    state_ = RowState::Browse;
    pending_ = -1;
    modified_ = false;
    RowChanged(r);
    emit StateChanged();
    return true;
}

// State and pending_ are cleared before the removal notifications, so anything that asks the model
// during them sees a browsing table.
void TPlanModel::Cancel() {
    if (state_ == RowState::Browse) return;
    const int r = pending_;
    if (state_ == RowState::Insert) {
        state_ = RowState::Browse;
        pending_ = -1;
        beginRemoveRows({}, r, r);
        rows_.erase(rows_.begin() + r);
        endRemoveRows();
    } else {
        // saved_ is the copy setData took when this edit began.
        rows_[static_cast<size_t>(r)] = saved_;
        state_ = RowState::Browse;
        pending_ = -1;
        RowChanged(r);
    }
    modified_ = false;
    emit StateChanged();
}

// Rows can only be removed while browsing, and out-of-range rows are ignored. currentRow_ is not
// adjusted here; the view reports its new current cell through SetCurrent.
void TPlanModel::RemoveRow(int row) {
    if (state_ != RowState::Browse || row < 0 || row >= RowCount()) return;
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
    emit StateChanged();
}

// Only a row change repaints rows here. A change of column alone relies on the view's own viewport
// update in currentChanged.
void TPlanModel::SetCurrent(int row, int column) {
    const int old = currentRow_;
    currentRow_ = row;
    currentColumn_ = column;
    if (old != row) {
        RowChanged(old);
        RowChanged(row);
    }
}

// Every cell and the column header are repainted because the text colour of all of them depends on
// this flag.
void TPlanModel::SetPlanEnabled(bool on) {
    if (planEnabled_ == on) return;
    planEnabled_ = on;
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(RowCount() - 1, ColCount - 1));
    emit headerDataChanged(Qt::Horizontal, 0, ColCount - 1);
}

int TPlanModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : RowCount(); }
int TPlanModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColCount; }

QVariant TPlanModel::data(const QModelIndex& idx, int role) const {
    if (!idx.isValid() || idx.row() >= RowCount()) return {};
    const PlanRow& r = rows_[static_cast<size_t>(idx.row())];
    const int c = idx.column();
    // The end cell of an open period has no text, takes the button colour and is not editable (see
    // flags).
    const bool openEnd = c == ColEndTm && r.RecType == 1;
    switch (role) {
    case Qt::DisplayRole:
        switch (c) {
        // The number comes from the row's position, not from stored data, so it follows inserts
        // and removals.
        case ColRank: return idx.row() + 1; // the row's current position
        case ColRecType: return {};         // the picture says it
        case ColStartTm: return TimeText(r.StartTm);
        case ColEndTm: return openEnd ? QString() : TimeText(r.EndTm);
        case ColFormat: return FormatName(r.FormatId);
        case ColMaxFileSize: return r.MaxFileSize;
        }
        return {};
    case Qt::EditRole:
        switch (c) {
        case ColRecType: return r.RecType;
        case ColStartTm: return TimeOf(r.StartTm);
        case ColEndTm: return TimeOf(r.EndTm);
        case ColFormat: return r.FormatId;
        case ColMaxFileSize: return r.MaxFileSize;
        }
        return {};
    case Qt::DecorationRole:
        if (c == ColRecType) return KindIcon(r.RecType);
        return {};
    case Qt::ToolTipRole:
        if (c == ColRecType) return Q(GetText(r.RecType == 0 ? 14055 : 14057));
        return {};
    case Qt::BackgroundRole:
        // The current row is marked across all its cells except the current cell itself. This
        // takes precedence over the open-end colour.
        if (idx.row() == currentRow_ && c != currentColumn_) return LightBlue;
        if (openEnd) return QApplication::palette().color(QPalette::Button);
        return {};
    case Qt::ForegroundRole:
        if (!planEnabled_) return GreyText;
        return {};
    case Qt::FontRole:
        if (c == ColFormat) return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        return {};
    case Qt::TextAlignmentRole:
        if (c == ColRank || c == ColMaxFileSize || c == ColStartTm || c == ColEndTm)
            return int(Qt::AlignCenter);
        return int(Qt::AlignVCenter | Qt::AlignLeft);
    }
    return {};
}

// The vertical header's text is the row indicator. A pending row's mark ("*" for insert, "I" for
// edit) wins over the current-row arrow on the same row.
QVariant TPlanModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        if (role != Qt::DisplayRole) return {};
        // The row indicator: the current row, and whether it is being edited.
        if (section == pending_) return state_ == RowState::Insert ? QStringLiteral("*") : QStringLiteral("I");
        if (section == currentRow_) return QStringLiteral("\u25B6");
        return QString();
    }
    if (role == Qt::ForegroundRole && !planEnabled_) return GreyText;
    if (role != Qt::DisplayRole) return {};
    switch (section) {
    case ColRank: return QStringLiteral("No");
    case ColRecType: return Q(GetText(18446));
    case ColStartTm: return Q(GetText(18435));
    case ColEndTm: return Q(GetText(18437));
    case ColFormat: return Q(GetText(18430));
    case ColMaxFileSize: return Q(GetText(14014) + " (" + GetText(18093) + ")");
    }
    return {};
}

// The rank column is never editable, and neither is the end of an open period; every other column
// is.
Qt::ItemFlags TPlanModel::flags(const QModelIndex& idx) const {
    if (!idx.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const int c = idx.column();
    if (c == ColRank) return f;
    if (c == ColEndTm && idx.row() < RowCount() && rows_[static_cast<size_t>(idx.row())].RecType == 1) return f;
    return f | Qt::ItemIsEditable;
}

// setData is the only path that moves a browsed row into the edit state.
bool TPlanModel::setData(const QModelIndex& idx, const QVariant& value, int role) {
    if (!idx.isValid() || role != Qt::EditRole || !(flags(idx) & Qt::ItemIsEditable)) return false;
    const int row = idx.row();
    // While one row is pending, edits to any other row are refused until it is posted or
    // cancelled.
    if (state_ != RowState::Browse && row != pending_) return false; // post the other row first
    if (state_ == RowState::Browse) {
        saved_ = rows_[static_cast<size_t>(row)];
        state_ = RowState::Edit;
        pending_ = row;
        emit StateChanged();
    }
    PlanRow& r = rows_[static_cast<size_t>(row)];
    switch (idx.column()) {
    case ColRecType:
        // Any value other than 1 stores a closed period.
        r.RecType = value.toInt() == 1 ? 1 : 0;
        if (r.RecType == 1) r.EndTm = 0; // an open period has no end time
        break;
    // Whole seconds of the day become a day fraction, so 06:00:00 becomes 0.25.
    case ColStartTm: r.StartTm = value.toTime().msecsSinceStartOfDay() / MSecsPerDay; break;
    case ColEndTm: r.EndTm = value.toTime().msecsSinceStartOfDay() / MSecsPerDay; break;
    case ColFormat: r.FormatId = value.toInt(); break;
    // Edited file lengths are kept to 1..24 hours, so 30 becomes 24. A row already holding a
    // larger value, such as a network row's 48, keeps it until this cell is edited.
    case ColMaxFileSize: r.MaxFileSize = std::clamp(value.toInt(), 1, 24); break;
    default: return false;
    }
    // StateChanged is sent only for the first change of a row, when modified_ turns true.
    const bool first = !modified_;
    modified_ = true;
    RowChanged(row);
    if (first) emit StateChanged();
    return true;
}

// --------------------------------------------------------------- delegate

QWidget* TPlanDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The cast assumes this delegate is only used with a TPlanModel.
    const auto* model = static_cast<const TPlanModel*>(index.model());
    switch (index.column()) {
    case ColRecType: {
        auto* cb = new QComboBox(parent);
        cb->setObjectName(QStringLiteral("G_RecTypeEditor"));
        cb->addItem(KindIcon(0), Q(GetText(14055)), 0);
        cb->addItem(KindIcon(1), Q(GetText(14057)), 1);
        // The popup is widened past the combo so that the texts beside the pictures are not cut
        // off.
        cb->view()->setMinimumWidth(cb->view()->sizeHintForColumn(0) + 40);
        return cb;
    }
    case ColStartTm:
    case ColEndTm: {
        auto* te = new QTimeEdit(parent);
        te->setObjectName(index.column() == ColStartTm ? QStringLiteral("G_StartTmEditor")
                                                       : QStringLiteral("G_EndTmEditor"));
        te->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        // This range matches the cap TimeOf applies to values outside the day.
        te->setTimeRange(QTime(0, 0, 0), QTime(23, 59, 59));
        return te;
    }
    case ColFormat: {
        auto* cb = new QComboBox(parent);
        cb->setObjectName(QStringLiteral("G_LuFormatNameEditor"));
        cb->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        cb->setMaxVisibleItems(18);
        // Each item carries the format Id as its data, so setEditorData can find the row's Id with
        // findData.
        for (const auto& [id, text] : model->Formats()) cb->addItem(text, id);
        cb->view()->setMinimumWidth(400);
        return cb;
    }
    case ColMaxFileSize: {
        auto* sb = new QSpinBox(parent);
        sb->setObjectName(QStringLiteral("G_MaxFileSizeEditor"));
        sb->setRange(1, 24);
        return sb;
    }
    }
    // The rank column gets no editor; flags never lets it be edited.
    return nullptr;
}

// Every editor is filled from the EditRole value, so the time editors get TimeOf's capped value.
void TPlanDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    const QVariant v = index.data(Qt::EditRole);
    if (auto* cb = qobject_cast<QComboBox*>(editor)) {
        // findData returns -1 for an Id the list does not offer, and index -1 leaves the combo
        // with nothing chosen.
        const int i = cb->findData(v.toInt());
        // A format the list does not offer: nothing chosen, the Id stays
        // unless the operator picks one.
        cb->setCurrentIndex(i);
    } else if (auto* te = qobject_cast<QTimeEdit*>(editor)) {
        te->setTime(v.toTime());
    } else if (auto* sb = qobject_cast<QSpinBox*>(editor)) {
        sb->setValue(v.toInt());
    }
}

// Only values that differ from the model are written. Opening and closing an editor without a
// change therefore never puts the row into the edit state.
void TPlanDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const {
    if (auto* cb = qobject_cast<QComboBox*>(editor)) {
        // With nothing chosen, nothing is written, so an Id the list lacks survives the editor.
        if (cb->currentIndex() < 0) return;
        if (cb->currentData().toInt() != index.data(Qt::EditRole).toInt())
            model->setData(index, cb->currentData(), Qt::EditRole);
    } else if (auto* te = qobject_cast<QTimeEdit*>(editor)) {
        // interpretText commits text still being typed, so a value typed without confirming it is
        // not lost.
        te->interpretText();
        if (te->time() != index.data(Qt::EditRole).toTime()) model->setData(index, te->time(), Qt::EditRole);
    } else if (auto* sb = qobject_cast<QSpinBox*>(editor)) {
        sb->interpretText();
        if (sb->value() != index.data(Qt::EditRole).toInt()) model->setData(index, sb->value(), Qt::EditRole);
    }
}

// The focus rectangle is removed, and the kind picture is centred in its column.
void TPlanDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem o(option);
    o.state &= ~QStyle::State_HasFocus; // no focus rectangle
    if (index.column() == ColRecType) {
        o.decorationAlignment = Qt::AlignCenter;
        o.displayAlignment = Qt::AlignCenter;
    }
    QStyledItemDelegate::paint(painter, o, index);
}

// -------------------------------------------------------------------- view

TPlanGrid::TPlanGrid(QWidget* parent) : QTableView(parent) {
    // The style sheet below selects the grid by this object name.
    setObjectName(QStringLiteral("G_"));
    setItemDelegate(new TPlanDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // Editing starts only by double-click or the edit key; Enter is handled in keyPressEvent.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setSortingEnabled(false); // a sorted view would write rows into other slots
    setTabKeyNavigation(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    QPalette pal = palette();
    // Both base colours are the same, so alternate rows look alike.
    pal.setColor(QPalette::Base, QColor(192, 192, 192)); // silver
    pal.setColor(QPalette::AlternateBase, QColor(192, 192, 192));
    setPalette(pal);
    setGridStyle(Qt::SolidLine);
    setStyleSheet(QStringLiteral("QTableView#G_ { gridline-color: #808080; }"));
    verticalHeader()->setDefaultSectionSize(20);
    verticalHeader()->setMinimumWidth(16);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
}

// Columns that are hidden or not editable are skipped, such as the rank and the end of an open
// period.
void TPlanGrid::MoveToNextEditable() {
    TPlanModel* m = Model();
    if (!m) return;
    QModelIndex cur = currentIndex();
    if (!cur.isValid()) return;
    for (int c = cur.column() + 1; c < ColCount; ++c) {
        const QModelIndex i = m->index(cur.row(), c);
        if (!isColumnHidden(c) && (m->flags(i) & Qt::ItemIsEditable)) {
            setCurrentIndex(i);
            return;
        }
    }
    // Past the last one: one row down (posting the row), first editable column.
    const int next = cur.row() + 1;
    // At the last row the pending row is posted through PostPending and the cursor stays put.
    // Nothing happens while browsing.
    if (next >= m->RowCount()) {
        if (m->PendingRow() >= 0 && PostPending) PostPending();
        return;
    }
    for (int c = 0; c < ColCount; ++c) {
        const QModelIndex i = m->index(next, c);
        if (!isColumnHidden(c) && (m->flags(i) & Qt::ItemIsEditable)) {
            setCurrentIndex(i);
            return;
        }
    }
}

// Insert, Ctrl+Delete, Escape on a pending row, Ctrl+Home, Ctrl+End and Down at the last row
// become Action signals for the page. Enter outside an editor opens the current cell's editor or
// steps to the next editable cell. Every other key gets the table's default handling.
void TPlanGrid::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    TPlanModel* m = Model();
    switch (e->key()) {
    case Qt::Key_Insert:
        emit Action(GridAction::Insert);
        return;
    case Qt::Key_Delete:
        if (ctrl) {
            emit Action(GridAction::Delete);
            return;
        }
        break;
    case Qt::Key_Escape:
        if (m && m->State() != RowState::Browse) {
            emit Action(GridAction::Cancel);
            return;
        }
        break;
    case Qt::Key_Home:
        if (ctrl) {
            emit Action(GridAction::First);
            return;
        }
        break;
    case Qt::Key_End:
        if (ctrl) {
            emit Action(GridAction::Last);
            return;
        }
        break;
    case Qt::Key_Down:
        // The empty-table test comes first, since the current row is then -1.
        if (m && (m->RowCount() == 0 || currentIndex().row() == m->RowCount() - 1)) {
            // At the last row: a pending row is posted, else a new row is appended.
            emit Action(m->State() != RowState::Browse ? GridAction::Post : GridAction::Append);
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // While an editor is open, Enter goes to the default handling, which lets the delegate
        // commit the editor.
        if (state() != QAbstractItemView::EditingState && currentIndex().isValid()) {
            if (m && (m->flags(currentIndex()) & Qt::ItemIsEditable)) edit(currentIndex());
            else MoveToNextEditable();
            return;
        }
        break;
    }
    QTableView::keyPressEvent(e);
}

void TPlanGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    TPlanModel* m = Model();
    if (!m) return;
    // reverting_ stops the setCurrentIndex call below from posting again when it calls this method
    // recursively.
    if (!reverting_ && m->PendingRow() >= 0 && current.isValid() && current.row() != m->PendingRow()) {
        const int pending = m->PendingRow();
        if (!(PostPending ? PostPending() : m->Post())) {
            // Refused: the row stays pending and the view stays on it.
            reverting_ = true;
            // The view returns to the refused row, in the previous column when there was one,
            // otherwise in the start-time column.
            setCurrentIndex(m->index(pending, previous.isValid() ? previous.column() : ColStartTm));
            reverting_ = false;
            return;
        }
    }
    const QModelIndex now = currentIndex();
    m->SetCurrent(now.row(), now.column());
    viewport()->update();
}

void TPlanGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    // The base class is given NoHint so that Qt does not move on by itself. The move to the next
    // editable cell is done here instead, skipping cells that cannot be edited.
    QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    if (hint == QAbstractItemDelegate::SubmitModelCache || hint == QAbstractItemDelegate::EditNextItem)
        MoveToNextEditable(); // G_Edited: the focus moves on
    // setFocus hands keyboard focus back to the grid after the editor closes.
    setFocus();
}

// ---------------------------------------------------------------- day tabs

TDayTabs::TDayTabs(QWidget* parent) : QWidget(parent) {
    // Seven checkable buttons in an exclusive group, with group Ids 0..6 equal to their positions.
    setObjectName(QStringLiteral("PC1"));
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(2);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    for (int i = 0; i < 7; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QStringLiteral("TS_%1").arg(i + 1));
        b->setCheckable(true);
        b->setAutoRaise(true); // flat buttons
        b->setFixedHeight(24);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setFocusPolicy(Qt::TabFocus);
        group->addButton(b, i);
        lay->addWidget(b);
        tabs_[static_cast<size_t>(i)] = b;
    }
    // Tab 0 starts checked, matching current_ = 0.
    tabs_[0]->setChecked(true);
    // Clicking the current tab does nothing. The exclusive group has already checked the clicked
    // button, so the old tab is checked again before Clicked is sent. The tab only changes when
    // the receiver calls SetCurrent.
    connect(group, &QButtonGroup::idClicked, this, [this](int i) {
        if (i == current_) return;
        const int old = current_;
        // The receiver calls SetCurrent when the change may happen.
        tabs_[static_cast<size_t>(old)]->setChecked(true);
        emit Clicked(i);
    });
}

// Values outside 0..6 are ignored. setChecked does not emit idClicked, so this sends no Clicked.
void TDayTabs::SetCurrent(int index) {
    if (index < 0 || index > 6) return;
    current_ = index;
    tabs_[static_cast<size_t>(index)]->setChecked(true);
}

void TDayTabs::SetCaption(int index, const QString& text) {
    if (index >= 0 && index < 7) tabs_[static_cast<size_t>(index)]->setText(text);
}

void TDayTabs::ClearImages() {
    for (auto* b : tabs_) b->setIcon(QIcon());
}

void TDayTabs::SetImage(int index, const QIcon& icon) {
    if (index >= 0 && index < 7) tabs_[static_cast<size_t>(index)]->setIcon(icon);
}

} // namespace mirel::opt
