/*
 * The main window over a TRecEngine. FormCreate must run after construction: it takes the engine
 * and audio input, makes one TF_FrDispView tab per channel, applies the saved language, picks the
 * device and input line, starts the engine and then the timers. A 1 s tick refreshes the clock,
 * channel panels, alarms and tray animation and rereads the mixer volume every other tick; a 50 ms
 * tick only copies that cached volume and the engine's levels to the meters and is stopped on
 * minimising. Messages and the countdown open without blocking so the ticks go on, and FormDestroy
 * shuts the engine down once, from closing or from the destructor.
 */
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
#include <QStyle>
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
const char* const DeviceNameKey = "INPUT_SOUNDCARD_NAME";

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(int n) { return Q(GetText(n)); }

// Red circle for a channel that is on, grey for off; tabIcons_[0] is off and [1] on, as
// SetTabImage picks them.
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

} // namespace

TF_MirelRecMF::TF_MirelRecMF(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TF_MirelRecMF"));
    setWindowTitle(QString::fromLatin1(AppTitle));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    tapeIcons_ = MakeTapeIcons();
    tabIcons_ = {TabIcon(false), TabIcon(true)};
    setWindowIcon(tapeIcons_[0]);
    // Precise timers keep the 1 s clock and the 50 ms meters close to their intervals.
    Timer1.setTimerType(Qt::PreciseTimer);
    Timer1.setInterval(1000);
    Timer2.setTimerType(Qt::PreciseTimer);
    Timer2.setInterval(50);
    Timer_Error.setInterval(250);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
    connect(&Timer2, &QTimer::timeout, this, [this] { Timer2Timer(); });
    // Tag counts ticks since ShowErrorLine reset it to 0: odd counts show the text kept in the
    // tooltip, even ones clear it, and at n = 12, the first even count over 10, the line is
    // hidden, about 3 s at 250 ms.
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
    // The application-wide filter sees every object's events; eventFilter limits itself to widgets
    // in this window, and the destructor removes it.
    qApp->installEventFilter(this); // key preview: Ctrl+Space anywhere in the window
}

// The filter goes first; FormDestroy returns at once if closeEvent already ran it.
TF_MirelRecMF::~TF_MirelRecMF() {
    qApp->removeEventFilter(this);
    FormDestroy();
}

// ------------------------------------------------------------------ creation

void TF_MirelRecMF::FormCreate(TRecEngine& engine, audio::AudioInput* input, WindowOptions opt) {
    engine_ = &engine;
    input_ = input;
    LanguageDir = engine.Paths().ProgramDir;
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
        // Each view's clock reads the engine's tick time, which the events window uses as today.
        Fr[static_cast<size_t>(n)]->Clock = [e = &engine] { return e->TickTime(); };
        l->addWidget(Fr[static_cast<size_t>(n)]);
        // Tabs start with the off icon and no text; ApplyLanguage names them once there are three.
        PC->addTab(ts, tabIcons_[0], QString());
    }

    // The language: the saved one, else the first of the menu.
    FillLanguageMenu(Q(LanguageDir), QStringLiteral("MirelRec"), PM_Languages);
    // The saved language, else the menu's first entry; with an empty menu ApplyLanguage runs on
    // the texts already loaded.
    int item = FindLanguageItem(LanguageId, PM_Languages);
    if (item < 0 && !PM_Languages->actions().isEmpty()) item = 0;
    if (item >= 0) LanguageItemClick(PM_Languages->actions()[item]);
    else ApplyLanguage();
    PC->setCurrentIndex(0);

    // The devices and the line.
    if (input_) {
        // Equal names are numbered so the saved name can identify one device.
        InputDevNames = DeviceDisplayNames(input_->Devices());
        if (InputDevNames.empty()) {
            ShowMessage(MsgIcon::Warning, QStringLiteral("Warning"), QStringLiteral("No Input Device found !"));
        } else if (opt.ForcedDevice >= 0) {
            SetSoundcard(opt.ForcedDevice);
        } else {
            bool fellBack = false;
            const std::string saved =
                ReadProfileString(engine.Paths().SettingsFile, "GENERAL", DeviceNameKey, "");
            // The current Soundcard() number is the fallback when the saved name is missing, and
            // that fallback is logged below.
            SetSoundcard(FindSavedDevice(InputDevNames, saved, Soundcard(), fellBack));
            if (fellBack)
                engine.Log().Write("The recording device \"" + saved + "\" is not there; using \"" +
                                   InputDevNames[static_cast<size_t>(Soundcard())] + "\" (number " +
                                   std::to_string(Soundcard()) + ")");
            std::string why;
            if (!input_->SelectDevice(Soundcard(), &why))
                ShowMessage(MsgIcon::Warning, MsgTitle, QStringLiteral("RecordSetDevice failed ! (ErrCode :%1)").arg(Q(why)));
        }
        FillDeviceMenu();
        FillInputMenu();
        SelectInputLine();
        input_->SetCompressor(engine.Settings().CompressorOn);
    }

    // Started only after device, line and compressor are set.
    engine.Start(); // Initialize the channels, start the input and the ticks
    {
        const DateParts d = DecodeDate(engine.TickTime());
        const TimeParts t = DecodeTime(engine.TickTime());
        L_CurrentDT->setText(QString::asprintf("%02d.%02d.%04d %02d:%02d:%02d", d.Day, d.Month, d.Year, t.Hour, t.Min, t.Sec));
    }
    // Each channel's panel and tab icon are drawn from the running engine.
    for (int n = 1; n <= ChannelCount; ++n) ChannelChanged(n);
    // RefreshVolumeCache returns early unless EnableGetVolume is set, so it is set first.
    EnableGetVolume = true;
    RefreshVolumeCache();

    C_Comp_Active->setChecked(engine.Settings().CompressorOn);
    C_Comp_ActiveClick(false);
    P_TagInfo->setText(QStringLiteral("<") + T(18511) + QStringLiteral(">"));
    // With Timers off neither tick runs.
    if (opt.Timers) {
        Timer1.start();
        Timer2.start();
    }
    // created_ lets ShowFromTray and AppRestore restart the 50 ms tick only after setup is
    // complete.
    created_ = true;
}

void TF_MirelRecMF::FormDestroy() {
    // destroyed_ makes the shutdown run once; before FormCreate there is no engine and nothing to
    // stop.
    if (destroyed_ || !engine_) return;
    destroyed_ = true;
    CloseAllPlayers(Q(SocketFolder()));
    Timer1.stop();
    Timer2.stop();
    Timer_Error.stop();
    // The countdown is closed before the engine stops; its callback clears counter_.
    if (counter_) counter_->close();
    engine_->Shutdown(); // every channel stopped and finalised, the input stopped
    if (tray_) tray_->hide();
}

void TF_MirelRecMF::CloseWithoutAsking() {
    // noAsk_ skips the question in closeEvent.
    noAsk_ = true;
    close();
}

bool TF_MirelRecMF::AnyEncoding() const {
    for (int n = 1; n <= ChannelCount; ++n)
        if (engine_ && engine_->Encoding(n)) return true;
    return false;
}

void TF_MirelRecMF::closeEvent(QCloseEvent* e) {
    // The question comes only while a channel is encoding; answering No ignores the close and the
    // window stays.
    if (!noAsk_ && !destroyed_ && AnyEncoding() && !Ask(MsgTitle, T(18428) + QStringLiteral("\n") + T(18024))) {
        e->ignore();
        return;
    }
    FormDestroy();
    e->accept();
    if (OnClosed) {
        // The callback is moved out and cleared before the call, so it runs at most once even if
        // it closes the window again.
        auto cb = std::move(OnClosed);
        OnClosed = nullptr;
        cb();
    }
}

// ------------------------------------------------------------------- ticks

void TF_MirelRecMF::Timer1Timer() {
    if (!engine_) return;
    L_CurrentDT->setText(Q(engine_->ClockText()));
    // An open options dialog shows the same clock text.
    if (opt::F_Options) opt::F_Options->SetClockText(L_CurrentDT->text());
    for (int n = 1; n <= ChannelCount; ++n) Fr[static_cast<size_t>(n)]->Refresh();
    if (!engine_->CurrentTitle.empty()) P_TagInfo->setText(Q(engine_->CurrentTitle));
    ShowAlarms();
    // The tray icon steps through four pictures, 3 wrapping to 0, only while encoding and with no
    // alarm, since an alarm puts the warning icon there.
    if (tray_ && tray_->isVisible() && AnyEncoding() && alarmText_.isEmpty()) {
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
    // The line's volume is scaled to percent and rounded, e.g. 0.456 gives 46; an index outside
    // the line list gives 0.
    cachedVol_ = InputLineIndex >= 0 && InputLineIndex < static_cast<int>(lines.size())
                     ? static_cast<int>(std::lround(lines[static_cast<size_t>(InputLineIndex)].volume * 100.0f))
                     : 0;
}

void TF_MirelRecMF::Timer2Timer() {
    if (!engine_) return;
    // The slider is set only when the cached value changed.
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
    // The tray tip is cut to 64 characters.
    const QString tip = (QString::fromLatin1(AppTitle) + QStringLiteral("\n(") + T(18332) + QStringLiteral(")")).left(64);
    if (!tray_) {
        // The tray icon is made on the first hide; on that hide the 50 ms tick stops and channel
        // 3's listener count is switched off.
        tray_ = new QSystemTrayIcon(tapeIcons_[0], this);
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
            // Some trays send only a single activation: both restore.
            if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger) ShowFromTray();
        });
        Timer2.stop();
        engine_->Fr(3).ListenerCtEnabled = false;
    }
    trayTip_ = tip;
    ApplyTrayTip();
    tray_->show();
    hide();
}

void TF_MirelRecMF::ShowFromTray() {
    if (engine_) {
        TF_FrDisp& f3 = engine_->Fr(3);
        // Channel 3's listener count works only while its tab, index 2, is current.
        f3.ListenerCtEnabled = PC->currentIndex() == 2;
        if (f3.ListenerCtEnabled) f3.IdTag_PassCt = 29;
    }
    // The tip loses the extra line it had while hidden.
    trayTip_ = QString::fromLatin1(AppTitle).left(64);
    ApplyTrayTip();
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
        // Any state change that does not leave the window minimised counts as a restore,
        // maximising included.
        if (isMinimized()) AppMinimize();
        else AppRestore();
    }
    QWidget::changeEvent(e);
}

void TF_MirelRecMF::PCChange(int index) {
    if (engine_) {
        TF_FrDisp& f3 = engine_->Fr(3);
        // Tab index 2 is channel 3; its listener count runs only while the 50 ms tick does.
        f3.ListenerCtEnabled = index == 2 && Timer2.isActive();
        if (f3.ListenerCtEnabled) f3.IdTag_PassCt = 29;
    }
    if (isVisible()) SnapshotLater(this);
}

// ------------------------------------------------------------------ language

void TF_MirelRecMF::LanguageItemClick(QAction* item) {
    const int n = item->data().toInt();
    // Choosing the language already applied does nothing, and so does a click before FormCreate
    // set the engine.
    if (n == AppliedLanguage) return;
    if (!engine_) return;
    const InstallPaths& paths = engine_->Paths();
    const int r = ReadLanguageFile(LanguageDir + LanguageFileName(n));
    // Only a read failure rereads the previous file; any failure puts the check mark back on the
    // previous entry, or clears it when there is none.
    if (r != LngOk) {
        // The language in use stays, with its mark and its setting.
        if (r == LngReadFailed) {
            if (AppliedLanguage > 0) ReadLanguageFile(LanguageDir + LanguageFileName(AppliedLanguage));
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
    // The setting is written only into an existing settings file and only when it differs; VERSION
    // is written with it.
    if (QFileInfo::exists(Q(paths.SettingsFile))) {
        const int saved =
            StrToIntDef(ReadProfileString(paths.SettingsFile, "GENERAL", "LANGUAGE_ID", "0"), 0);
        if (saved != n) {
            WriteRecSettingsKey(paths, "GENERAL", "LANGUAGE_ID", std::to_string(n), engine_->Log());
            WriteRecSettingsKey(paths, "GENERAL", "VERSION", std::to_string(ProgramVersionNumber),
                                engine_->Log());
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
    // Tab texts are set only once all three tabs exist; the first two come from one formatted text
    // with "A" and "B".
    if (PC->count() == 3) {
        PC->setTabText(0, Q(GetTextFmt(14001, {std::string("A")})));
        PC->setTabText(1, Q(GetTextFmt(14001, {std::string("B")})));
        PC->setTabText(2, T(14023));
    }
    // The placeholder tag is translated only while no title is shown.
    if (created_ && engine_ && engine_->CurrentTitle.empty())
        P_TagInfo->setText(QStringLiteral("<") + T(18511) + QStringLiteral(">"));
}

// ------------------------------------------------------------ window commands

void TF_MirelRecMF::CtrlSpace() {
    // Tabs count from 0 and channels from 1: tab 0 is channel 1. Start wins when both Start and
    // Stop are enabled.
    const int n = PC->currentIndex() + 1;
    if (n < 1 || n > ChannelCount || !engine_) return;
    TF_FrDispView* v = Fr[static_cast<size_t>(n)];
    TF_FrDisp& f = v->Fr();
    if (f.SB_Start_Enabled) v->SB_StartClick();
    else if (f.SB_Stop_Enabled) v->SB_StopClick();
}

bool TF_MirelRecMF::eventFilter(QObject* o, QEvent* e) {
    // window() == this limits Ctrl+Space to widgets of this window; dialogs in their own windows
    // are not affected.
    if (e->type() == QEvent::KeyPress && o->isWidgetType() && static_cast<QWidget*>(o)->window() == this) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Space && (k->modifiers() & Qt::ControlModifier)) {
            CtrlSpace();
            return true;
        }
    }
    // A right press on the volume slider is consumed, so the slider does not move.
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
    // The player window is placed at the main window's left edge, just below its frame.
    const QRect g = frameGeometry();
    QString why;
    if (!engine_) return;
    if (!StartPlayer(Q(engine_->Paths().ProgramDir), Q(engine_->Paths().SettingsFile), g.left(),
                     g.top() + g.height(), &why))
        ShowMessage(MsgIcon::Warning, MsgTitle, why);
}

void TF_MirelRecMF::B_SettingsClick() {
    // The dialog opens on the active channel's page and returns at once (the
    // engine's ticks go on); what a save changed is shown when it closes.
    if (!engine_) return;
    auto* d = opt::TF_Options::Goster(this, PC->currentIndex() + 1, *engine_);
    if (!d) return;
    // UniqueConnection keeps a single connection if the same dialog object is returned again.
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
    // Every message is also kept in Messages.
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
    // AskHook replaces the question box when set; the box's default answer is No.
    if (AskHook) return AskHook(caption, text);
    // Asked only from the operator's own actions (never inside a tick).
    return QMessageBox::question(this, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// All active alarms form one line, joined with " | ".
void TF_MirelRecMF::ShowAlarms() {
    QStringList lines;
    for (const AlarmEvent& e : engine_->ActiveAlarms())
        lines << Q(e.Text);
    const QString text =
        lines.isEmpty() ? QString() : QStringLiteral("Alarm: ") + lines.join(QStringLiteral(" | "));
    // An unchanged alarm text returns here, so the error line blinks again only when the alarms
    // change.
    if (text == alarmText_) return;
    alarmText_ = text;
    // The error line says what is wrong while it lasts; the tray icon turns to
    // a warning and its tip lists the alarms.
    if (!text.isEmpty()) ShowErrorLine(text);
    ApplyTrayTip();
    if (tray_)
        tray_->setIcon(text.isEmpty() ? tapeIcons_[static_cast<size_t>(IconIndex)]
                                      : style()->standardIcon(QStyle::SP_MessageBoxWarning));
}

void TF_MirelRecMF::ApplyTrayTip() {
    if (tray_)
        tray_->setToolTip(alarmText_.isEmpty() ? trayTip_ : trayTip_ + QStringLiteral("\n") + alarmText_);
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
    // Only one countdown is open: closing the old one delivers its answer to its own callback
    // before the new one is made.
    if (counter_) counter_->close();
    // -1968 keeps the window centred, monitor 0 picks the default screen, and it has no parent.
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
    // The icon is set only when the tab exists; TabImage 1 gives the on icon, any other value the
    // off icon.
    if (!engine_ || PC->count() < channel) return;
    PC->setTabIcon(channel - 1, tabIcons_[engine_->Fr(channel).TabImage == 1 ? 1 : 0]);
}

} // namespace mirel::rec
