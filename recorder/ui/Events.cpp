/*
 * Builds the non-blocking week view of one channel's event plan. Goster stores copies of the
 * settings record and plugin set, then Fill makes seven day nodes around today, each with an empty
 * child so it shows an expander. Event rows are built only on demand: expanding a day reads the
 * copied event table and adds a row per matching event, and collapsing drops them and puts the
 * empty child back. The filling_ flag keeps the expand and collapse handlers from reacting to
 * items the code adds itself. Decorate colours day nodes and event rows, and an event filter on
 * the tree adds Left-to-parent and F7.
 */
#include "ui/Events.h"

#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/IniFile.h"
#include "settings/TextUtil.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdio>

namespace mirel::rec {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Zero-padded day.month.year, e.g. 3 March 2024 gives "03.03.2024"; the 16-byte buffer holds those
// 10 characters and the terminator, and snprintf truncates rather than overruns if a field is
// wider.
std::string DateText(TDateTime t) {
    const DateParts d = DecodeDate(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.Day, d.Month, d.Year);
    return buf;
}

// Hours, minutes and seconds as DecodeTime splits them, each padded to two digits: 7, 5 and 9 give
// "07:05:09".
std::string TimeText(double t) {
    const TimeParts tm = DecodeTime(t);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", tm.Hour, tm.Min, tm.Sec);
    return buf;
}

// DayBack paints day-node rows and, through the tree's Base palette colour, the empty area below
// the rows; OddBack marks odd-numbered event rows, even ones stay white.
const QColor DayBack(0xC0, 0xC0, 0xC0);
const QColor OddBack(0xFF, 0xF0, 0xB0);

} // namespace

// Drawn at run time on a transparent 16×16 pixmap; any type other than 1 gets the square, so an
// unknown type looks like a stop.
QIcon EventTypeIcon(int type) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    if (type == 1) {
        p.setBrush(QColor(200, 20, 20)); // recording: a red dot
        p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    } else {
        p.setBrush(QColor(40, 40, 40)); // stop: a square
        p.drawRect(QRectF(3, 3, 10, 10));
    }
    return QIcon(pm);
}

TF_Events::TF_Events(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TF_Events"));
    // Closing frees the dialog, so the pointer Goster returns must not be used once the window has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(550, 428);
    TL_ = new QTreeWidget(this);
    TL_->setObjectName(QStringLiteral("TL_"));
    TL_->setGeometry(5, 6, 540, 386);
    TL_->setColumnCount(4);
    TL_->setSelectionBehavior(QAbstractItemView::SelectRows);
    TL_->setAllColumnsShowFocus(true);
    TL_->setAlternatingRowColors(false);
    TL_->setRootIsDecorated(true);
    TL_->setUniformRowHeights(true);
    QPalette pal = TL_->palette();
    pal.setColor(QPalette::Base, DayBack); // silver below the rows
    TL_->setPalette(pal);
    TL_->header()->setSectionsMovable(true);
    TL_->header()->setSectionResizeMode(QHeaderView::Interactive);
    // The table-index column is hidden at first; F7 in eventFilter toggles it.
    TL_->setColumnWidth(TL_EVENT_TIME, 185);
    TL_->setColumnWidth(TL_EVENT_INDEX, 56);
    TL_->setColumnWidth(TL_EVENT_TYPE, 100);
    TL_->setColumnWidth(TL_FORMAT_NAME, 330);
    TL_->setColumnHidden(TL_EVENT_INDEX, true);
    // The dialog filters the tree's events, so its key presses reach eventFilter before the tree
    // handles them.
    TL_->installEventFilter(this);
    connect(TL_, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* n) { TL_Expanding(n); });
    connect(TL_, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* n) { TL_Collapsed(n); });

    B_Close = new QPushButton(this);
    B_Close->setObjectName(QStringLiteral("B_Close"));
    B_Close->setGeometry(467, 399, 75, 25);
    connect(B_Close, &QPushButton::clicked, this, &QDialog::close);
}

// The copies of o and plugins are stored before Fill, because Fill and TL_Expanding read only
// these copies; changes to the channel's settings show only in a newly opened window.
TF_Events* TF_Events::Goster(int x, const tOption& o, int curEventInx, TDateTime now,
                             const PluginSet& plugins, QWidget* parent) {
    auto* f = new TF_Events(parent);
    f->plugins_ = plugins;
    f->CurEvInx = curEventInx;
    f->opt_ = o;
    f->Fill(x, now);
    f->setModal(false);
    f->show();
    return f;
}

void TF_Events::Fill(int x, TDateTime now) {
    TL_->setHeaderLabels({Q(GetText(18090) + "/" + GetText(18092)), QStringLiteral("#"), Q(GetText(18279)),
                          Q(GetText(18430))});
    B_Close->setText(Q(GetText(18001)));
    const tOption& o = opt_;
    // Channel 3 always takes text 14023 as its name; other channels use their caption, or text
    // 14020 + x when it is empty, e.g. channel 1 with no caption gives text 14021.
    std::string name = x == 3 ? GetText(14023) : (o.Caption.empty() ? GetText(14020 + x) : o.Caption);
    std::string caption = GetText(14002) + " (" + name + ")";
    if (!o.AutoRecord) caption += " [" + GetText(18113) + "]";
    setWindowTitle(Q(caption));

    RecInx = x;
    // pE points into opt_, the dialog's own copy, so it stays valid as long as the dialog.
    pE = &o.Events;

    TL_->clear();
    // A zero time, as the view passes when it has no clock, means the wall clock.
    if (now == 0) now = Now();
    const int w = DayOfWeek(now);
    today_ = w;
    filling_ = true;
    // i - 4 is the day offset, so position 4 is today. d wraps the weekday into 1..7: with w = 2,
    // i = 1 gives -1, then 6, and the date shown is now - 3.
    for (int i = 1; i <= 7; ++i) {
        int d = i + w - 4;
        if (d < 1) d += 7;
        if (d > 7) d -= 7;
        auto* node = new QTreeWidgetItem(TL_);
        node->setData(TL_EVENT_TIME, Qt::UserRole, d);
        node->setText(TL_EVENT_TIME, Q(DateText(now + i - 4) + " " + GetText(18170 + d)));
        Decorate(node, i, true);
        // TL_Expanding replaces this empty child with the day's events.
        new QTreeWidgetItem(node); // so that it can be expanded
    }
    filling_ = false;
}

// position counts event rows from 1 in display order; odd ones get OddBack. Day nodes ignore it:
// they get DayBack and turn bold when their stored weekday equals today_.
void TF_Events::Decorate(QTreeWidgetItem* item, int position, bool dayNode) {
    for (int c = 0; c < 4; ++c) {
        if (dayNode) {
            item->setBackground(c, DayBack);
            if (item->data(TL_EVENT_TIME, Qt::UserRole).toInt() == today_) {
                QFont f = item->font(c);
                f.setBold(true);
                item->setFont(c, f);
            }
        } else {
            item->setBackground(c, position % 2 == 1 ? OddBack : QColor(Qt::white));
            item->setForeground(c, QColor(Qt::black));
        }
    }
}

void TF_Events::TL_Expanding(QTreeWidgetItem* node) {
    // Only top-level day nodes are filled, never while Fill or another fill is running, and never
    // without an event table.
    if (filling_ || node->parent() || !pE) return;
    filling_ = true;
    // The placeholder or earlier rows are taken out and freed first, so a second expansion never
    // doubles the rows.
    qDeleteAll(node->takeChildren());
    const int day = node->data(TL_EVENT_TIME, Qt::UserRole).toInt();
    const tOption& o = opt_;
    int added = 0;
    // Row 0 is skipped; the scan stops at the first row whose DOW is EventEndDOW or at the end of
    // the table, whichever comes first.
    for (int i = 1; i < static_cast<int>(pE->Row.size()) && (*pE)[i].DOW != EventEndDOW; ++i) {
        const tEventRow& r = (*pE)[i];
        if (r.DOW != day) continue;
        auto* it = new QTreeWidgetItem(node);
        it->setText(TL_EVENT_TIME, Q(TimeText(r.EvTime)));
        // The table index goes into the hidden column and is compared with CurEvInx below to mark
        // the event due next.
        it->setText(TL_EVENT_INDEX, QString::number(i));
        it->setData(TL_EVENT_TYPE, Qt::UserRole, static_cast<int>(r.EvType));
        it->setIcon(TL_EVENT_TYPE, EventTypeIcon(r.EvType));
        it->setText(TL_EVENT_TYPE, r.EvType == 1 ? Q(GetText(18008) + "/" + GetText(18239)) : Q(GetText(18008)));
        if (r.EvType == 1) {
            // A start event with OutPropId 0 uses the channel's default; the format column stays
            // empty when no property is found for that index.
            const int inx = FindOutPropInx(r.OutPropId != 0 ? r.OutPropId : o.OutPropId);
            if (const pOutProperty p = OutPropOfInx(inx))
                it->setText(TL_FORMAT_NAME, Q(FormatText(*p, plugins_)));
        }
        // added numbers only the rows shown, so the striping follows display order, not the table
        // index.
        Decorate(it, ++added, false);
        if (i == CurEvInx)
            for (int c = 0; c < 4; ++c) it->setForeground(c, QColor(Qt::red));
    }
    // A day without events gets one blank striped row so the open node is not empty.
    if (added == 0) Decorate(new QTreeWidgetItem(node), 1, false);
    filling_ = false;
}

void TF_Events::TL_Collapsed(QTreeWidgetItem* node) {
    // Collapsing puts back a single empty child so the day can be expanded and rebuilt from the
    // table again.
    if (filling_ || node->parent()) return;
    qDeleteAll(node->takeChildren());
    new QTreeWidgetItem(node);
}

bool TF_Events::eventFilter(QObject* o, QEvent* e) {
    if (o == TL_ && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Left on an event row moves to its day node and collapses it; true keeps the tree from
        // also handling the key. On a day node Left goes to the tree as usual.
        if (k->key() == Qt::Key_Left) {
            QTreeWidgetItem* cur = TL_->currentItem();
            if (cur && cur->parent()) {
                QTreeWidgetItem* p = cur->parent();
                TL_->setCurrentItem(p);
                TL_->collapseItem(p);
                return true;
            }
        } else if (k->key() == Qt::Key_F7) {
            TL_->setColumnHidden(TL_EVENT_INDEX, !TL_->isColumnHidden(TL_EVENT_INDEX));
            return true;
        }
    }
    return QDialog::eventFilter(o, e);
}

} // namespace mirel::rec
