// The main window's controls: the channel tabs, the input panel, the level
// meters, the buttons and the error line, made and laid out once.
#include "ui/MainWindow.h"

#include "audio/AudioInput.h"
#include "engine/FrDisp.h"
#include "engine/RecEngine.h"
#include "headless/SingleInstance.h"
#include "language/LanguageMenu.h"
#include "language/ML.h"
#include "meters/Level.h"
#include "options/Options.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"
#include "settings/IniFile.h"
#include "settings/TextUtil.h"
#include "ui/Counter.h"
#include "ui/FrDispView.h"
#include "ui/InputNames.h"
#include "ui/PlayerLink.h"
#include "ui/Snapshot.h"
#include "ui/TapeIcons.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QUrl>

#include <cmath>

#ifndef MIREL_WEB_LINK
#define MIREL_WEB_LINK "https://mirel.example.org/"
#endif
namespace mirel::rec {

namespace {

// The language button's glyph: a small globe.
QIcon LanguageGlyph() {
    // An 18x18 transparent pixmap holds an outer circle and a narrow ellipse. Two lines cross at
    // the centre (9, 9).
    QPixmap pm(18, 18);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 80, 160), 1.3));
    p.setBrush(QColor(200, 225, 250));
    p.drawEllipse(QRectF(1.5, 1.5, 15, 15));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(5.5, 1.5, 7, 15));
    p.drawLine(QPointF(1.5, 9), QPointF(16.5, 9));
    p.drawLine(QPointF(9, 1.5), QPointF(9, 16.5));
    return QIcon(pm);
}

QToolButton* FlatButton(QWidget* parent, const char* name) {
    // A flat, text-only tool button carrying the given object name. The panel's device and line
    // buttons are made with it.
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

} // namespace

void TF_MirelRecMF::BuildControls() {
    // The main grid places the tabs in row 0, the now-playing and error lines in row 1, and the
    // input panel in column 1 across both rows. The bottom row spans both columns in row 2.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);

    PC = new QTabWidget(this);
    PC->setObjectName(QStringLiteral("PC"));
    PC->setIconSize(QSize(16, 16));
    PC->setMinimumWidth(540);
    // With no eliding and no scroll buttons, every tab title shows in full. The 540-pixel minimum
    // width leaves room for them.
    PC->tabBar()->setElideMode(Qt::ElideNone);
    PC->setUsesScrollButtons(false);
    L_CurrentDT = new QLabel(PC);
    L_CurrentDT->setObjectName(QStringLiteral("L_CurrentDT"));
    QFont bold = L_CurrentDT->font();
    bold.setBold(true);
    L_CurrentDT->setFont(bold);
    L_CurrentDT->setAlignment(Qt::AlignCenter);
    L_CurrentDT->setContentsMargins(6, 0, 6, 0);
    // The clock label sits in the tab bar's top-right corner rather than in the grid.
    PC->setCornerWidget(L_CurrentDT, Qt::TopRightCorner);
    grid->addWidget(PC, 0, 0);

    // The now-playing line with the error line over it.
    auto* lines = new QWidget(this);
    // Both labels go into the same cell (0, 0). When the error line is shown it covers the
    // now-playing line, and it starts hidden.
    auto* stack = new QGridLayout(lines);
    stack->setContentsMargins(0, 0, 0, 0);
    P_TagInfo = new QLabel(lines);
    P_TagInfo->setObjectName(QStringLiteral("P_TagInfo"));
    P_TagInfo->setFont(bold);
    P_TagInfo->setAlignment(Qt::AlignCenter);
    P_TagInfo->setFrameShape(QFrame::StyledPanel);
    P_TagInfo->setFrameShadow(QFrame::Sunken);
    P_TagInfo->setMinimumHeight(22);
    P_TagInfo->setStyleSheet(QStringLiteral("color: #0000c0;"));
    P_LastErr = new QLabel(lines);
    P_LastErr->setObjectName(QStringLiteral("P_LastErr"));
    P_LastErr->setFont(bold);
    P_LastErr->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    P_LastErr->setFrameShape(QFrame::StyledPanel);
    P_LastErr->setMinimumHeight(22);
    // The filled background keeps the now-playing text underneath from showing through.
    P_LastErr->setAutoFillBackground(true);
    P_LastErr->setStyleSheet(QStringLiteral("color: #800080; background: #f4eef4; padding-left: 4px;"));
    P_LastErr->hide();
    stack->addWidget(P_TagInfo, 0, 0);
    stack->addWidget(P_LastErr, 0, 0);
    grid->addWidget(lines, 1, 0);

    // The input panel.
    mmPF1 = new QFrame(this);
    mmPF1->setObjectName(QStringLiteral("mmPF1"));
    mmPF1->setFrameShape(QFrame::Panel);
    mmPF1->setFrameShadow(QFrame::Raised);
    mmPF1->setFixedWidth(128);
    // The selectors match on the object name set just above. They also give the panel's child
    // buttons and labels light text on the dark gradient.
    mmPF1->setStyleSheet(QStringLiteral(
        "#mmPF1 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a4660, stop:1 #141a28);"
        " border: 2px outset #56627c; }"
        "#mmPF1 QToolButton { color: #e8e8e8; background: #2a3448; border: 1px solid #56627c; padding: 1px "
        "3px; }"
        "#mmPF1 QToolButton:hover { background: #3a4866; }"
        "#mmPF1 QLabel { color: #e8e8e8; }"));
    auto* pg = new QGridLayout(mmPF1);
    pg->setContentsMargins(5, 5, 5, 5);
    pg->setHorizontalSpacing(4);
    pg->setVerticalSpacing(3);
    SB_SoundCard = FlatButton(mmPF1, "SB_SoundCard");
    // An ignored horizontal size policy stops long device or line names from widening the fixed
    // 128-pixel panel.
    SB_SoundCard->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    SB_Input = FlatButton(mmPF1, "SB_Input");
    SB_Input->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    ST_Vol = new QLabel(mmPF1);
    ST_Vol->setObjectName(QStringLiteral("ST_Vol"));
    ST_Vol->setAlignment(Qt::AlignCenter);
    C_Comp_Active = new QCheckBox(QStringLiteral("Compressor"), mmPF1);
    C_Comp_Active->setObjectName(QStringLiteral("C_Comp_Active"));
    QFont small = C_Comp_Active->font();
    // The checkbox text is 85% of the default size, so 10 pt becomes 8.5 pt.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    C_Comp_Active->setFont(small);
    MMS_Vol = new QSlider(Qt::Vertical, mmPF1);
    MMS_Vol->setObjectName(QStringLiteral("MMS_Vol"));
    // The 0..100 range is the percent that MMS_VolTrack divides by 100. The slider starts at 10.
    MMS_Vol->setRange(0, 100);
    MMS_Vol->setValue(10);
    MMS_Vol->setMinimumHeight(87);
    // The window's eventFilter receives the slider's events. The web link below is filtered the
    // same way.
    MMS_Vol->installEventFilter(this);
    Level_L = new tLevel(mmPF1);
    Level_L->setObjectName(QStringLiteral("Level_L"));
    Level_R = new tLevel(mmPF1);
    Level_R->setObjectName(QStringLiteral("Level_R"));
    for (tLevel* l : {Level_L, Level_R}) {
        l->setFixedWidth(20);
        l->setMinimumHeight(87);
        // The meters run from 0 to 32768, and their held peak falls by one step at a time.
        l->PeakFallStep = 1;
        l->Min = 0;
        l->Max = 32768;
    }
    // The device button fills row 0 across three columns. Row 1 holds the volume number and the
    // compressor switch. Row 2 holds the slider and two meters and takes the spare height. The
    // line button fills row 3.
    pg->addWidget(SB_SoundCard, 0, 0, 1, 3);
    pg->addWidget(ST_Vol, 1, 0);
    pg->addWidget(C_Comp_Active, 1, 1, 1, 2);
    pg->addWidget(MMS_Vol, 2, 0, Qt::AlignHCenter);
    pg->addWidget(Level_L, 2, 1, Qt::AlignHCenter);
    pg->addWidget(Level_R, 2, 2, Qt::AlignHCenter);
    pg->addWidget(SB_Input, 3, 0, 1, 3);
    pg->setRowStretch(2, 1);
    grid->addWidget(mmPF1, 0, 1, 2, 1);

    // The bottom row.
    auto* bottom = new QHBoxLayout;
    L_WebLink = new QLabel(this);
    L_WebLink->setObjectName(QStringLiteral("L_WebLink"));
    L_WebLink->setText(QStringLiteral(MIREL_WEB_LINK));
    QFont u = L_WebLink->font();
    u.setUnderline(true);
    L_WebLink->setFont(u);
    L_WebLink->setStyleSheet(QStringLiteral("color: #0000c0;"));
    L_WebLink->setCursor(Qt::PointingHandCursor);
    L_WebLink->installEventFilter(this);
    SB_Language = new QToolButton(this);
    SB_Language->setObjectName(QStringLiteral("SB_Language"));
    SB_Language->setIcon(LanguageGlyph());
    SB_Language->setIconSize(QSize(18, 18));
    SB_Language->setAutoRaise(true);
    SB_Hide = new QToolButton(this);
    SB_Hide->setObjectName(QStringLiteral("SB_Hide"));
    SB_Hide->setAutoRaise(true);
    B_Player = new QPushButton(this);
    B_Player->setObjectName(QStringLiteral("B_Player"));
    B_Settings = new QPushButton(this);
    B_Settings->setObjectName(QStringLiteral("B_Settings"));
    bottom->addWidget(L_WebLink);
    bottom->addStretch(1);
    bottom->addWidget(SB_Language);
    bottom->addWidget(SB_Hide);
    bottom->addWidget(B_Player);
    bottom->addWidget(B_Settings);
    grid->addLayout(bottom, 2, 0, 1, 2);

    PM_SoundCard = new QMenu(this);
    PM_SoundCard->setObjectName(QStringLiteral("PM_SoundCard"));
    PM_Input = new QMenu(this);
    PM_Input->setObjectName(QStringLiteral("PM_Input"));
    PM_Languages = new QMenu(this);
    PM_Languages->setObjectName(QStringLiteral("PM_Languages"));

    // MyDDClick: the menus open below their buttons.
    connect(SB_SoundCard, &QToolButton::clicked, this,
            [this] { PM_SoundCard->popup(SB_SoundCard->mapToGlobal(SB_SoundCard->rect().bottomLeft())); });
    connect(SB_Input, &QToolButton::clicked, this,
            [this] { PM_Input->popup(SB_Input->mapToGlobal(SB_Input->rect().bottomLeft())); });
    connect(SB_Language, &QToolButton::clicked, this,
            [this] { PM_Languages->popup(SB_Language->mapToGlobal(SB_Language->rect().bottomLeft())); });
    connect(PM_SoundCard, &QMenu::triggered, this, [this](QAction* a) { PM_SoundcardClick(a); });
    connect(PM_Input, &QMenu::triggered, this, [this](QAction* a) { PM_InputClick(a); });
    connect(PM_Languages, &QMenu::triggered, this, [this](QAction* a) { LanguageItemClick(a); });
    // valueChanged fires for every change, including setValue, and only updates the number.
    // sliderMoved fires during user drags and applies the volume. The release lets the poll copy
    // the mixer onto the slider again.
    connect(MMS_Vol, &QSlider::valueChanged, this, [this](int v) { MMS_VolChange(v); });
    connect(MMS_Vol, &QSlider::sliderMoved, this, [this](int v) { MMS_VolTrack(v); });
    connect(MMS_Vol, &QSlider::sliderReleased, this, [this] { MMS_VolTrackEnd(); });
    // clicked is emitted only by user interaction, not by setChecked. So the setChecked inside
    // C_Comp_ActiveClick does not call the handler again.
    connect(C_Comp_Active, &QCheckBox::clicked, this, [this] { C_Comp_ActiveClick(true); });
    connect(SB_Hide, &QToolButton::clicked, this, [this] { SB_HideClick(); });
    connect(B_Player, &QPushButton::clicked, this, [this] { B_PlayerClick(); });
    connect(B_Settings, &QPushButton::clicked, this, [this] { B_SettingsClick(); });
    connect(PC, &QTabWidget::currentChanged, this, [this](int i) { PCChange(i); });
    // The slider's value was set before any connection existed, so this call shows the starting 10
    // in ST_Vol.
    MMS_VolChange(MMS_Vol->value());
}

} // namespace mirel::rec
