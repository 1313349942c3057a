#include "ui/MainWindow.h"

#include "audio/AudioInput.h"
#include "engine/FrDisp.h"
#include "engine/RecEngine.h"
#include "headless/SingleInstance.h"
#include "language/LanguageMenu.h"
#include "language/ML.h"
#include "meters/Level.h"
#include "options/Options.h"
#include "settings/FileUtil.h"
#include "settings/IniFile.h"
#include "settings/TextUtil.h"
#include "settings/rGlobals.h"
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

const char* const AppTitle = "Mirel RECORDER v3.97.4";

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(int n) { return Q(GetText(n)); }

// The settings key that keeps the device's name beside its number, so a
// device plugged in or out cannot shift the choice.
constexpr const char* DeviceNameKey = "INPUT_SOUNDCARD_NAME";

QIcon TabIcon(bool on) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(on ? QColor(225, 25, 25) : QColor(170, 170, 170));
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return QIcon(pm);
}

// The language button's glyph: a small globe.
QIcon LanguageGlyph() {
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
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoRaise(true);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

} // namespace

TF_MirelRecMF::TF_MirelRecMF(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TF_MirelRecMF"));
    setWindowTitle(QString::fromLatin1(AppTitle));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    tapeIcons_ = MakeTapeIcons();
    tabIcons_ = {TabIcon(false), TabIcon(true)};
    setWindowIcon(tapeIcons_[0]);
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(1000);
    Timer2.setTimerType(Qt::PreciseTimer);
    Timer2.setInterval(50);
    Timer_Error.setInterval(250);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    connect(&Timer_Error, &QTimer::timeout, this, [this] {
        const int n = Timer_Error.property("Tag").toInt() + 1;
        if (n % 2 == 1) P_LastErr->setText(P_LastErr->toolTip());
        else {
            P_LastErr->setText(QString());
            if (n > 10) {
                Timer_Error.stop();
                P_LastErr->hide();
            }
        }
        Timer_Error.setProperty("Tag", n);
    });
    BuildControls();
    qApp->installEventFilter(this); // key preview: Ctrl+Space anywhere in the window
}

TF_MirelRecMF::~TF_MirelRecMF() {
    qApp->removeEventFilter(this);
    FormDestroy();
}

void TF_MirelRecMF::BuildControls() {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(3);

    PC = new QTabWidget(this);
    PC->setObjectName(QStringLiteral("PC"));
    PC->setIconSize(QSize(16, 16));
    PC->setMinimumWidth(540);
    PC->tabBar()->setElideMode(Qt::ElideNone);
    PC->setUsesScrollButtons(false);
    L_CurrentDT = new QLabel(PC);
    L_CurrentDT->setObjectName(QStringLiteral("L_CurrentDT"));
    QFont bold = L_CurrentDT->font();
    bold.setBold(true);
    L_CurrentDT->setFont(bold);
    L_CurrentDT->setAlignment(Qt::AlignCenter);
    L_CurrentDT->setContentsMargins(6, 0, 6, 0);
    PC->setCornerWidget(L_CurrentDT, Qt::TopRightCorner);
    grid->addWidget(PC, 0, 0);

    // The now-playing line with the error line over it.
    auto* lines = new QWidget(this);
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
    mmPF1->setStyleSheet(QStringLiteral(
        "#mmPF1 { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #3a4660, stop:1 #141a28);"
        " border: 2px outset #56627c; }"
        "#mmPF1 QToolButton { color: #e8e8e8; background: #2a3448; border: 1px solid #56627c; padding: 1px 3px; }"
        "#mmPF1 QToolButton:hover { background: #3a4866; }"
        "#mmPF1 QLabel { color: #e8e8e8; }"));
    auto* pg = new QGridLayout(mmPF1);
    pg->setContentsMargins(5, 5, 5, 5);
    pg->setHorizontalSpacing(4);
    pg->setVerticalSpacing(3);
    SB_SoundCard = FlatButton(mmPF1, "SB_SoundCard");
    SB_SoundCard->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    SB_Input = FlatButton(mmPF1, "SB_Input");
    SB_Input->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    ST_Vol = new QLabel(mmPF1);
    ST_Vol->setObjectName(QStringLiteral("ST_Vol"));
    ST_Vol->setAlignment(Qt::AlignCenter);
    C_Comp_Active = new QCheckBox(QStringLiteral("Compressor"), mmPF1);
    C_Comp_Active->setObjectName(QStringLiteral("C_Comp_Active"));
    QFont small = C_Comp_Active->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    C_Comp_Active->setFont(small);
    MMS_Vol = new QSlider(Qt::Vertical, mmPF1);
    MMS_Vol->setObjectName(QStringLiteral("MMS_Vol"));
    MMS_Vol->setRange(0, 100);
    MMS_Vol->setValue(10);
    MMS_Vol->setMinimumHeight(87);
    MMS_Vol->installEventFilter(this);
    Level_L = new tLevel(mmPF1);
    Level_L->setObjectName(QStringLiteral("Level_L"));
    Level_R = new tLevel(mmPF1);
    Level_R->setObjectName(QStringLiteral("Level_R"));
    for (tLevel* l : {Level_L, Level_R}) {
        l->setFixedWidth(20);
        l->setMinimumHeight(87);
        l->PeakFallStep = 1;
        l->Min = 0;
        l->Max = 32768;
    }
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
    connect(MMS_Vol, &QSlider::valueChanged, this, [this](int v) { MMS_VolChange(v); });
    connect(MMS_Vol, &QSlider::sliderMoved, this, [this](int v) { MMS_VolTrack(v); });
    connect(MMS_Vol, &QSlider::sliderReleased, this, [this] { MMS_VolTrackEnd(); });
    connect(C_Comp_Active, &QCheckBox::clicked, this, [this] { C_Comp_ActiveClick(true); });
    connect(SB_Hide, &QToolButton::clicked, this, [this] { SB_HideClick(); });
    connect(B_Player, &QPushButton::clicked, this, [this] { B_PlayerClick(); });
    connect(B_Settings, &QPushButton::clicked, this, [this] { B_SettingsClick(); });
    connect(PC, &QTabWidget::currentChanged, this, [this](int i) { PCChange(i); });
    MMS_VolChange(MMS_Vol->value());
}

// ------------------------------------------------------------------ creation

void TF_MirelRecMF::FormCreate(TRecEngine& engine, audio::AudioInput* input, WindowOptions opt) {
    engine_ = &engine;
    input_ = input;
    setWindowTitle(QString::fromLatin1(AppTitle));
    L_CurrentDT->clear();

    // The channel frames over the engine's controllers.
    const char* tabs[] = {"", "TS1", "TS2", "TS3"};
    for (int n = 1; n <= ChannelCount; ++n) {
        auto* ts = new QWidget(PC);
        ts->setObjectName(QString::fromLatin1(tabs[n]));
        auto* l = new QVBoxLayout(ts);
        l->setContentsMargins(2, 2, 2, 2);
        Fr[static_cast<size_t>(n)] = new TF_FrDispView(engine.Fr(n), ts);
        l->addWidget(Fr[static_cast<size_t>(n)]);
        PC->addTab(ts, tabIcons_[0], QString());
    }

    // The language: the saved one, else the first of the menu.
    FillLanguageMenu(Q(ProgramDir), QStringLiteral("MirelRec"), PM_Languages);
    int item = FindLanguageItem(LanguageId, PM_Languages);
    if (item < 0 && !PM_Languages->actions().isEmpty()) item = 0;
    if (item >= 0) LanguageItemClick(PM_Languages->actions()[item]);
    else ApplyLanguage();
    PC->setCurrentIndex(0);

    // The devices and the line.
    if (input_) {
        InputDevNames = DeviceDisplayNames(input_->Devices());
        if (InputDevNames.empty()) {
            ShowMessage(MsgIcon::Warning, QStringLiteral("Warning"), QStringLiteral("No Input Device found !"));
        } else if (opt.ForcedDevice >= 0) {
            InputSoundcard = opt.ForcedDevice;
        } else {
            bool fellBack = false;
            const std::string saved = ReadProfileString(SettingsFile, "GENERAL", DeviceNameKey, "");
            InputSoundcard = FindSavedDevice(InputDevNames, saved, InputSoundcard, fellBack);
            if (fellBack)
                WriteErrorLog("The recording device \"" + saved + "\" is not there; using \"" +
                              InputDevNames[static_cast<size_t>(InputSoundcard)] + "\" (number " +
                              std::to_string(InputSoundcard) + ")");
            std::string why;
            if (!input_->SelectDevice(InputSoundcard, &why))
                ShowMessage(MsgIcon::Warning, MsgTitle, QStringLiteral("RecordSetDevice failed ! (ErrCode :%1)").arg(Q(why)));
        }
        FillDeviceMenu();
        FillInputMenu();
        SelectInputLine();
        input_->SetCompressor(CompressorOn);
    }

    engine.Start(); // Initialize the channels, start the input and the ticks
    {
        const DateParts d = DecodeDate(NowDT.load());
        const TimeParts t = DecodeTime(NowDT.load());
        L_CurrentDT->setText(QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", d.Day, d.Month, d.Year, t.Hour, t.Min, t.Sec));
    }
    for (int n = 1; n <= ChannelCount; ++n) ChannelChanged(n);
    EnableGetVolume = true;
    RefreshVolumeCache();

    C_Comp_Active->setChecked(CompressorOn);
    C_Comp_ActiveClick(false);
    P_TagInfo->setText(QStringLiteral("<") + T(18511) + QStringLiteral(">"));
    if (opt.Timers) {
        Timer1.start();
        Timer2.start();
    }
    created_ = true;
}

void TF_MirelRecMF::FormDestroy() {
    if (destroyed_ || !engine_) return;
    destroyed_ = true;
    CloseAllPlayers(Q(SocketFolder()));
    Timer1.stop();
    Timer2.stop();
    Timer_Error.stop();
    if (counter_) counter_->close();
    engine_->Shutdown(); // every channel stopped and finalised, the input stopped
    if (tray_) tray_->hide();
}

void TF_MirelRecMF::CloseWithoutAsking() {
    noAsk_ = true;
    close();
}

bool TF_MirelRecMF::AnyEncoding() const {
    for (int n = 1; n <= ChannelCount; ++n)
        if (engine_ && engine_->Encoding(n)) return true;
    return false;
}

void TF_MirelRecMF::closeEvent(QCloseEvent* e) {
    if (!noAsk_ && !destroyed_ && AnyEncoding() && !Ask(MsgTitle, T(18428) + QStringLiteral("\n") + T(18024))) {
        e->ignore();
        return;
    }
    FormDestroy();
    e->accept();
    if (OnClosed) {
        auto cb = std::move(OnClosed);
        OnClosed = nullptr;
        cb();
    }
}

// ------------------------------------------------------------------- ticks

void TF_MirelRecMF::Timer1Timer() {
    if (!engine_) return;
    L_CurrentDT->setText(Q(engine_->ClockText()));
    if (opt::F_Options) opt::F_Options->SetClockText(L_CurrentDT->text());
    for (int n = 1; n <= ChannelCount; ++n) Fr[static_cast<size_t>(n)]->Refresh();
    if (!engine_->CurrentTitle.empty()) P_TagInfo->setText(Q(engine_->CurrentTitle));
    if (tray_ && tray_->isVisible() && AnyEncoding()) {
        IconIndex = (IconIndex + 1) % 4;
        tray_->setIcon(tapeIcons_[static_cast<size_t>(IconIndex)]);
    }
    // The mixer's volume is read every other second; the 50 ms tick only
    // copies this cached value (no sound-server round trip 20 times a second).
    if (++volumeAge_ >= 2) RefreshVolumeCache();
}

void TF_MirelRecMF::RefreshVolumeCache() {
    volumeAge_ = 0;
    if (!input_ || !EnableGetVolume) return;
    const auto lines = input_->Lines();
    cachedVol_ = InputLineIndex >= 0 && InputLineIndex < static_cast<int>(lines.size())
                     ? static_cast<int>(std::lround(lines[static_cast<size_t>(InputLineIndex)].volume * 100.0f))
                     : 0;
}

void TF_MirelRecMF::Timer2Timer() {
    if (!engine_) return;
    if (EnableGetVolume && cachedVol_ >= 0 && cachedVol_ != CurVol) {
        CurVol = cachedVol_;
        MMS_Vol->setValue(CurVol); // valueChanged only: the mixer is not written
    }
    Level_L->SetValue(engine_->lvL);
    Level_R->SetValue(engine_->lvR);
}

// ------------------------------------------------------------ hide and show

bool TF_MirelRecMF::TrayAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }
bool TF_MirelRecMF::TrayShown() const { return tray_ && tray_->isVisible(); }

void TF_MirelRecMF::SB_HideClick() {
    if (!TrayAvailable()) {
        // No notification area: hiding minimises (the engine keeps sampling
        // the levels; only the meters stop drawing).
        showMinimized();
        AppMinimize();
        return;
    }
    const QString tip = (QString::fromLatin1(AppTitle) + QStringLiteral("\n(") + T(18332) + QStringLiteral(")")).left(64);
    if (!tray_) {
        tray_ = new QSystemTrayIcon(tapeIcons_[0], this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // Some trays send only a single activation: both restore.
            if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) ShowFromTray();
        });
        Timer2.stop();
        engine_->Fr(3).ListenerCtEnabled = false;
    }
    tray_->setToolTip(tip);
    tray_->show();
    hide();
}

void TF_MirelRecMF::ShowFromTray() {
    if (engine_) {
        TF_FrDisp& f3 = engine_->Fr(3);
        f3.ListenerCtEnabled = PC->currentIndex() == 2;
        if (f3.ListenerCtEnabled) f3.IdTag_PassCt = 29;
    }
    if (tray_) tray_->setToolTip(QString::fromLatin1(AppTitle).left(64));
    if (created_) Timer2.start();
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TF_MirelRecMF::AppMinimize() {
    Timer2.stop();
    if (engine_) engine_->Fr(3).ListenerCtEnabled = false;
}

void TF_MirelRecMF::AppRestore() {
    if (created_) Timer2.start();
    if (!engine_) return;
    TF_FrDisp& f3 = engine_->Fr(3);
    f3.ListenerCtEnabled = PC->currentIndex() == 2;
    if (f3.ListenerCtEnabled) f3.IdTag_PassCt = 29;
}

void TF_MirelRecMF::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The meters draw at their final size as soon as the window is laid out.
    QTimer::singleShot(0, this, [this] {
        if (engine_) {
            Level_L->SetValue(engine_->lvL);
            Level_R->SetValue(engine_->lvR);
        }
    });
}

void TF_MirelRecMF::changeEvent(QEvent* e) {
    if (e->type() == QEvent::WindowStateChange) {
        if (isMinimized()) AppMinimize();
        else AppRestore();
    }
    QWidget::changeEvent(e);
}

void TF_MirelRecMF::PCChange(int index) {
    if (engine_) {
        TF_FrDisp& f3 = engine_->Fr(3);
        f3.ListenerCtEnabled = index == 2 && Timer2.isActive();
        if (f3.ListenerCtEnabled) f3.IdTag_PassCt = 29;
    }
    if (isVisible()) SnapshotLater(this);
}

// ------------------------------------------------------------------ language

void TF_MirelRecMF::LanguageItemClick(QAction* item) {
    const int n = item->data().toInt();
    if (n == AppliedLanguage) return;
    const int r = ReadLanguageFile(ProgramDir + LanguageFileName(n));
    if (r != LngOk) {
        // The language in use stays, with its mark and its setting.
        if (r == LngReadFailed) {
            if (AppliedLanguage > 0) ReadLanguageFile(ProgramDir + LanguageFileName(AppliedLanguage));
            ShowMessage(MsgIcon::Error, QStringLiteral("error"), QStringLiteral("LNG file cannot be read !"));
        }
        const int old = FindLanguageItem(AppliedLanguage, PM_Languages);
        if (old >= 0) PM_Languages->actions()[old]->setChecked(true);
        else item->setChecked(false);
        return;
    }
    item->setChecked(true);
    LanguageId = n;
    AppliedLanguage = n;
    ApplyLanguage();
    if (QFileInfo::exists(Q(SettingsFile))) {
        const int saved = StrToIntDef(ReadProfileString(SettingsFile, "GENERAL", "LANGUAGE_ID", "0"), 0);
        if (saved != n) {
            WriteSettingsKey("GENERAL", "LANGUAGE_ID", std::to_string(n));
            WriteSettingsKey("GENERAL", "VERSION", std::to_string(ProgramVersionNumber));
        }
    }
}

void TF_MirelRecMF::ApplyLanguage() {
    SB_SoundCard->setToolTip(T(18420));
    SB_Input->setToolTip(T(18422));
    SB_Hide->setText(T(18007));
    SB_Language->setToolTip(T(18079));
    B_Player->setText(T(14008) + QStringLiteral("..."));
    B_Settings->setText(T(18072) + QStringLiteral("..."));
    MsgTitle = T(18004);
    ErrTitle = T(18184);
    for (int n = 1; n <= ChannelCount; ++n)
        if (Fr[static_cast<size_t>(n)]) Fr[static_cast<size_t>(n)]->ApplyLanguage();
    if (PC->count() == 3) {
        PC->setTabText(0, Q(GetTextFmt(14001, {std::string("A")})));
        PC->setTabText(1, Q(GetTextFmt(14001, {std::string("B")})));
        PC->setTabText(2, T(14023));
    }
    if (created_ && engine_ && engine_->CurrentTitle.empty())
        P_TagInfo->setText(QStringLiteral("<") + T(18511) + QStringLiteral(">"));
}

// --------------------------------------------------------------- input panel

void TF_MirelRecMF::FillDeviceMenu() {
    PM_SoundCard->clear();
    auto* group = new QActionGroup(PM_SoundCard);
    for (size_t i = 0; i < InputDevNames.size(); ++i) {
        QAction* a = PM_SoundCard->addAction(Q(InputDevNames[i]));
        a->setCheckable(true);
        a->setData(static_cast<int>(i));
        group->addAction(a);
    }
    const auto actions = PM_SoundCard->actions();
    if (actions.isEmpty()) {
        SB_SoundCard->setText(QString());
        return;
    }
    const int mark = InputSoundcard >= 0 && InputSoundcard < actions.size() ? InputSoundcard : 0;
    actions[mark]->setChecked(true);
    InputSoundcard = mark;
    SB_SoundCard->setText(actions[mark]->text());
}

void TF_MirelRecMF::FillInputMenu() {
    InputLineIndex = -1;
    PM_Input->clear();
    if (!input_) return;
    const auto lines = input_->Lines();
    auto* group = new QActionGroup(PM_Input);
    for (size_t i = 0; i < lines.size(); ++i) {
        QAction* a = PM_Input->addAction(Q(lines[i].name));
        a->setCheckable(true);
        a->setData(static_cast<int>(i));
        group->addAction(a);
    }
    InputLineIndex = ChooseInputLine(lines);
    const auto actions = PM_Input->actions();
    if (InputLineIndex < actions.size()) {
        actions[InputLineIndex]->setChecked(true);
        SB_Input->setText(actions[InputLineIndex]->text());
    } else {
        SB_Input->setText(QString());
    }
}

void TF_MirelRecMF::SelectInputLine() {
    if (!input_ || PM_Input->actions().isEmpty()) return;
    int code = 0;
    if (!input_->SetLine(InputLineIndex, true, -1.0f, &code) && code != -1 && code != 37)
        ShowMessage(MsgIcon::Warning, MsgTitle, QStringLiteral("Cannot set input ! (Error Code:%1)").arg(code));
}

void TF_MirelRecMF::StopAllForInputChange(std::initializer_list<int> order) {
    for (int n : order) {
        TF_FrDisp& f = engine_->Fr(n);
        f.SB_Start_Tag = -1; // stopped by the operator's change: no refusal applies
        f.SB_StopClick(false);
    }
}

void TF_MirelRecMF::SaveDeviceChoice() {
    WriteSettings(true);
    if (InputSoundcard >= 0 && InputSoundcard < static_cast<int>(InputDevNames.size()))
        WriteSettingsKey("GENERAL", DeviceNameKey, InputDevNames[static_cast<size_t>(InputSoundcard)]);
}

void TF_MirelRecMF::PM_SoundcardClick(QAction* item) {
    const int tag = item->data().toInt();
    const auto actions = PM_SoundCard->actions();
    if (tag == InputSoundcard) return;
    if (AnyEncoding() &&
        !Ask(MsgTitle, T(18424) + QStringLiteral("\n") + T(18426) + QStringLiteral("\n\n") + T(18020))) {
        if (InputSoundcard >= 0 && InputSoundcard < actions.size()) actions[InputSoundcard]->setChecked(true);
        return;
    }
    item->setChecked(true);
    InputSoundcard = tag;
    SB_SoundCard->setText(item->text());
    StopAllForInputChange({2, 3, 1});
    if (input_ && engine_) {
        engine_->RestartInput([this] {
            std::string why;
            if (!input_->SelectDevice(InputSoundcard, &why))
                ShowMessage(MsgIcon::Warning, MsgTitle, QStringLiteral("RecordSetDevice failed ! (ErrCode :%1)").arg(Q(why)));
            FillInputMenu();
            SelectInputLine();
        });
    }
    RefreshVolumeCache();
    SaveDeviceChoice();
}

void TF_MirelRecMF::PM_InputClick(QAction* item) {
    const int tag = item->data().toInt();
    const auto actions = PM_Input->actions();
    if (tag == InputLineIndex) return;
    if (AnyEncoding() &&
        !Ask(MsgTitle, T(18425) + QStringLiteral("\n") + T(18426) + QStringLiteral("\n\n") + T(18020))) {
        if (InputLineIndex >= 0 && InputLineIndex < actions.size()) actions[InputLineIndex]->setChecked(true);
        return;
    }
    item->setChecked(true);
    InputLineIndex = tag;
    SB_Input->setText(item->text());
    StopAllForInputChange({1, 2, 3});
    if (input_ && engine_) engine_->RestartInput([this] { SelectInputLine(); });
    RefreshVolumeCache();
}

void TF_MirelRecMF::MMS_VolChange(int pos) { ST_Vol->setText(QString::number(pos)); }

void TF_MirelRecMF::MMS_VolTrack(int pos) {
    EnableGetVolume = false; // the poll stops copying the mixer onto the slider
    CurVol = pos;
    cachedVol_ = pos;
    if (input_) input_->SetLine(InputLineIndex, true, static_cast<float>(pos) / 100.0f, nullptr);
}

void TF_MirelRecMF::MMS_VolTrackEnd() { EnableGetVolume = true; }

void TF_MirelRecMF::MMS_VolRightClick() {
    MMS_Vol->setValue((MMS_Vol->minimum() + MMS_Vol->maximum()) / 2);
    // Applied at once, as during a drag; the slider stays detached from the
    // mixer until the next drag ends.
    MMS_VolTrack(MMS_Vol->value());
}

void TF_MirelRecMF::C_Comp_ActiveClick(bool bySender) {
    if (bySender) CompressorOn = !CompressorOn;
    C_Comp_Active->setChecked(CompressorOn);
    C_Comp_Active->setStyleSheet(CompressorOn ? QStringLiteral("color: #00ff00;") : QStringLiteral("color: #008080;"));
    if (bySender) {
        if (input_) input_->SetCompressor(CompressorOn);
        WriteSettingsKey("GENERAL", "COMPRESSOR", CompressorOn ? "1" : "0");
    }
}

// ------------------------------------------------------------ window commands

void TF_MirelRecMF::CtrlSpace() {
    const int n = PC->currentIndex() + 1;
    if (n < 1 || n > ChannelCount || !engine_) return;
    TF_FrDispView* v = Fr[static_cast<size_t>(n)];
    TF_FrDisp& f = v->Fr();
    if (f.SB_Start_Enabled) v->SB_StartClick();
    else if (f.SB_Stop_Enabled) v->SB_StopClick();
}

bool TF_MirelRecMF::eventFilter(QObject* o, QEvent* e) {
    if (e->type() == QEvent::KeyPress && o->isWidgetType() && static_cast<QWidget*>(o)->window() == this) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Space && (k->modifiers() & Qt::ControlModifier)) {
            CtrlSpace();
            return true;
        }
    }
    if (o == MMS_Vol && e->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) {
        MMS_VolRightClick();
        return true;
    }
    if (o == L_WebLink && e->type() == QEvent::MouseButtonRelease) {
        L_WebLinkClick();
        return true;
    }
    return QWidget::eventFilter(o, e);
}

void TF_MirelRecMF::B_PlayerClick() {
    const QRect g = frameGeometry();
    QString why;
    if (!StartPlayer(Q(ProgramDir), Q(SettingsFile), g.left(), g.top() + g.height(), &why))
        ShowMessage(MsgIcon::Warning, MsgTitle, why);
}

void TF_MirelRecMF::B_SettingsClick() {
    // The dialog opens on the active channel's page and returns at once (the
    // engine's ticks go on); what a save changed is shown when it closes.
    auto* d = opt::TF_Options::Goster(this, PC->currentIndex() + 1, engine_);
    if (!d) return;
    connect(d, &opt::TF_Options::Closed, this, [this](bool saved) {
        if (saved)
            for (int n = 1; n <= ChannelCount; ++n) Fr[static_cast<size_t>(n)]->Refresh();
        // The tag file may have changed: its watch starts again in every case.
        if (engine_) engine_->StartFileChangedNotifications();
    }, Qt::UniqueConnection);
}

void TF_MirelRecMF::L_WebLinkClick() { QDesktopServices::openUrl(QUrl(L_WebLink->text())); }

// ------------------------------------------------------------ reporter side

void TF_MirelRecMF::ShowMessage(MsgIcon icon, const QString& caption, const QString& text) {
    Messages << text;
    QMessageBox::Icon i = QMessageBox::Information;
    switch (icon) {
    case MsgIcon::Warning: i = QMessageBox::Warning; break;
    case MsgIcon::Error: i = QMessageBox::Critical; break;
    case MsgIcon::Question: i = QMessageBox::Question; break;
    case MsgIcon::Information: break;
    }
    auto* box = new QMessageBox(i, caption, text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open(); // never blocks: the ticks go on
}

bool TF_MirelRecMF::Ask(const QString& caption, const QString& text) {
    if (AskHook) return AskHook(caption, text);
    // Asked only from the operator's own actions (never inside a tick).
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void TF_MirelRecMF::ShowErrorLine(const QString& text) {
    P_LastErr->setToolTip(text);
    P_LastErr->setText(text);
    P_LastErr->show();
    P_LastErr->raise();
    Timer_Error.setProperty("Tag", 0);
    Timer_Error.start();
}

void TF_MirelRecMF::HideErrorLine() {
    Timer_Error.stop();
    P_LastErr->hide();
}

void TF_MirelRecMF::ShowCountdown(int seconds, const QString& message, std::function<void(int)> done) {
    if (counter_) counter_->close();
    counter_ = TF_Counter::Goster(seconds, -1968, -1968, 0, message, T(18102), T(18103),
                                  [this, done = std::move(done)](int answer, qint64) {
                                      counter_ = nullptr;
                                      if (done) done(answer);
                                  },
                                  nullptr);
}

void TF_MirelRecMF::ChannelChanged(int channel) {
    if (channel < 1 || channel > ChannelCount || !Fr[static_cast<size_t>(channel)]) return;
    Fr[static_cast<size_t>(channel)]->Refresh();
    SetTabImage(channel);
}

void TF_MirelRecMF::SetTabImage(int channel) {
    if (!engine_ || PC->count() < channel) return;
    PC->setTabIcon(channel - 1, tabIcons_[engine_->Fr(channel).TabImage == 1 ? 1 : 0]);
}

} // namespace mirel::rec
