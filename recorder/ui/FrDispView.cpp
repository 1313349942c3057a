/*
 * Builds the panel of one channel over a TF_FrDisp controller, which holds the texts, enabled
 * flags and handlers; the view only copies those into widgets. Labels, value fields and buttons
 * come from three small factories and sit on a grid inside a bold group box. Each button calls the
 * controller's handler and then Refresh, so the panel follows the new state at once. ApplyLanguage
 * sets the fixed captions and has the controller rebuild its own texts before refreshing; a
 * double-click on the listener count opens a diagnostics box, and Open hands the channel's address
 * or folder to the desktop.
 */
#include "ui/FrDispView.h"

#include "engine/FrDisp.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/IniFile.h"
#include "settings/TextUtil.h"
#include "ui/Events.h"

#include <QDesktopServices>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QToolButton>
#include <QUrl>

namespace mirel::rec {

namespace {
QString Q(const std::string& s) { return QString::fromStdString(s); }
}

// fr_ is a reference, so the controller must outlive this view.
TF_FrDispView::TF_FrDispView(TF_FrDisp& fr, QWidget* parent) : QWidget(parent), fr_(fr) {
    // One object name per channel number, e.g. x = 2 gives "F_FrDisp2".
    setObjectName(QStringLiteral("F_FrDisp%1").arg(fr.x));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    GB1 = new QGroupBox(this);
    GB1->setObjectName(QStringLiteral("GB1"));
    QFont bold = GB1->font();
    bold.setBold(true);
    GB1->setFont(bold);
    outer->addWidget(GB1);

    // Labels inherit the group box's bold font, so each factory turns bold off again; only the box
    // title stays bold.
    auto label = [this](const char* name) {
        auto* l = new QLabel(GB1);
        l->setObjectName(QString::fromLatin1(name));
        QFont f = l->font();
        f.setBold(false);
        l->setFont(f);
        return l;
    };
    // Value fields are sunken panels whose text can be selected and copied with the mouse.
    auto field = [&](const char* name) {
        QLabel* l = label(name);
        l->setFrameShape(QFrame::StyledPanel);
        l->setFrameShadow(QFrame::Sunken);
        l->setMinimumHeight(19);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    // Text-only buttons at least 56 px wide, also un-bolded.
    auto button = [&](const char* name) {
        auto* b = new QToolButton(GB1);
        b->setObjectName(QString::fromLatin1(name));
        QFont f = b->font();
        f.setBold(false);
        b->setFont(f);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumWidth(56);
        return b;
    };
    L_DefFormat = label("L_DefFormat");
    L_OutProp = field("L_OutProp");
    L_File_Url = label("L_File_Url");
    L_Path = field("L_Path");
    L_StartDT_A = label("L_StartDT_A");
    L_StartDT = field("L_StartDT");
    L_Duration_A = label("L_Duration_A");
    L_Duration = field("L_Duration");
    L_ListenerCt0 = label("L_ListenerCt0");
    L_ListenerCt = field("L_ListenerCt");
    // The listener count shows in large red centred figures; the event filter catches its
    // double-click.
    L_ListenerCt->setAlignment(Qt::AlignCenter);
    QFont big(QStringLiteral("Arial"));
    big.setPixelSize(19);
    L_ListenerCt->setFont(big);
    L_ListenerCt->setStyleSheet(QStringLiteral("color: red;"));
    L_ListenerCt->installEventFilter(this);
    SB_Open = button("SB_Open");
    SB_Events = button("SB_Events");
    SB_Start = button("SB_Start");
    SB_Stop = button("SB_Stop");
    // The red bold look applies only while Start is enabled, so a disabled Start looks like the
    // other buttons.
    SB_Start->setStyleSheet(QStringLiteral("QToolButton:enabled { color: #a00000; font-weight: bold; }"));

    auto* g = new QGridLayout(GB1);
    g->setContentsMargins(8, 6, 8, 6);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(4);
    g->addWidget(L_DefFormat, 0, 0);
    // Column 0 holds the captions and columns 1 to 4 the values. Row 3 holds both the listener
    // count in column 1 and the button row over columns 1 to 4; the stretch pushes the buttons
    // right so they share that space with the count on the left.
    g->addWidget(L_OutProp, 0, 1, 1, 4);
    g->addWidget(L_File_Url, 1, 0);
    g->addWidget(L_Path, 1, 1, 1, 3);
    g->addWidget(SB_Open, 1, 4);
    g->addWidget(L_StartDT_A, 2, 0);
    g->addWidget(L_StartDT, 2, 1);
    g->addWidget(L_Duration_A, 2, 2, Qt::AlignRight);
    g->addWidget(L_Duration, 2, 3, 1, 2);
    g->addWidget(L_ListenerCt0, 3, 0);
    g->addWidget(L_ListenerCt, 3, 1, Qt::AlignLeft);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SB_Events);
    buttons->addWidget(SB_Start);
    buttons->addWidget(SB_Stop);
    g->addLayout(buttons, 3, 1, 1, 4);
    // Columns 1 and 3 take any extra width, so the path and time fields grow with the window.
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);

    connect(SB_Start, &QToolButton::clicked, this, [this] { SB_StartClick(); });
    connect(SB_Stop, &QToolButton::clicked, this, [this] { SB_StopClick(); });
    connect(SB_Events, &QToolButton::clicked, this, [this] { SB_EventsClick(); });
    connect(SB_Open, &QToolButton::clicked, this, [this] { SB_OpenClick(); });
    // Called last, once every widget exists, because it writes to them and ends with Refresh.
    ApplyLanguage();
}

void TF_FrDispView::ApplyLanguage() {
    SB_Open->setText(Q(GetText(18183)));
    SB_Start->setText(Q(GetText(18239)));
    SB_Stop->setText(Q(GetText(18008)));
    SB_Start->setToolTip(QStringLiteral("Ctrl + Space"));
    SB_Stop->setToolTip(QStringLiteral("Ctrl + Space"));
    SB_Events->setText(Q(GetText(14002) + "..."));
    SB_Events->setToolTip(SB_Events->text());
    L_DefFormat->setText(Q(GetText(18430) + ":"));
    L_StartDT_A->setText(Q(GetText(18434) + ":"));
    L_Duration_A->setText(Q(GetText(18438) + ":"));
    L_ListenerCt0->setText(Q(GetText(14010) + ":"));
    // The controller rebuilds its texts in the language just loaded, before Refresh copies them.
    fr_.FrameDblClick(); // format text and options in the new language
    Refresh();
}

void TF_FrDispView::Refresh() {
    GB1->setTitle(Q(fr_.GB1_Caption));
    L_OutProp->setText(Q(fr_.L_OutProp));
    // Channel 3 shows the controller's own address caption; every other channel a fixed translated
    // caption with a colon.
    L_File_Url->setText(fr_.x == 3 ? Q(fr_.L_File_Url) : Q(GetText(18238) + ":"));
    L_Path->setText(Q(fr_.L_Path));
    // The tooltip repeats the path so one cut off by the layout can still be read.
    L_Path->setToolTip(L_Path->text());
    L_StartDT->setText(Q(fr_.L_StartDT));
    L_Duration->setText(Q(fr_.L_Duration));
    L_ListenerCt->setText(Q(fr_.L_ListenerCt));
    // The count and its caption are shown or hidden together.
    L_ListenerCt0->setVisible(fr_.L_ListenerCt_Visible);
    L_ListenerCt->setVisible(fr_.L_ListenerCt_Visible);
    SB_Start->setEnabled(fr_.SB_Start_Enabled);
    SB_Stop->setEnabled(fr_.SB_Stop_Enabled);
}

// Each button refreshes after its handler, so the enabled state of Start and Stop follows at once.
void TF_FrDispView::SB_StartClick() {
    fr_.SB_StartClick();
    Refresh();
}

void TF_FrDispView::SB_StopClick() {
    fr_.SB_StopClick(true);
    Refresh();
}

void TF_FrDispView::SB_EventsClick() {
    // Without a Clock 0.0 is passed, which the events window replaces with the wall clock. The
    // window hangs on the top-level window and returns at once.
    TF_Events::Goster(fr_.x, fr_.Opt(), fr_.Plan.CurEventInx, Clock ? Clock() : 0.0, fr_.Plugins(), window());
}

void TF_FrDispView::SB_OpenClick() {
    const tOption& o = fr_.Opt();
    if (fr_.x == 3) {
        std::string a = o.Caption;
        if (QString::fromStdString(a.substr(0, 7)).toLower() != QStringLiteral("http://")) a = "http://" + a;
        if (a.empty() || a.back() != '/') a += "/";
        QDesktopServices::openUrl(QUrl(Q(a)));
    } else {
        // Other channels open their recording folder as a local file address.
        QDesktopServices::openUrl(QUrl::fromLocalFile(Q(o.Path)));
    }
}

bool TF_FrDispView::eventFilter(QObject* o, QEvent* e) {
    if (o == L_ListenerCt && e->type() == QEvent::MouseButtonDblClick) {
        // The box opens without blocking and frees itself on close; true keeps the label from
        // handling the double-click.
        auto* box = new QMessageBox(QMessageBox::Information, Q(GetText(18003)), Q(fr_.DiagnosticsText()),
                                    QMessageBox::Ok, window());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return true;
    }
    return QWidget::eventFilter(o, e);
}

} // namespace mirel::rec
