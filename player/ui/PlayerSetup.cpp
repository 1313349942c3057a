// The set-up of the player's window, step by step: its controls, their
// arrangement, the settings it starts from, colours, meters, handlers, the
// display timer, its place on the screen and the close socket.
#include "ui/Player.h"

#include "app/CloseSocket.h"
#include "language/LanguageMenu.h"
#include "language/ML.h"
#include "meters/Level.h"
#include "ui/FrSearch.h"

#include <QAction>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace mirel::player {

namespace {

// Turns a std::string into a QString with fromStdString, which reads the bytes as UTF-8.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Reads a colour whose red is in the low byte, green in the middle byte and blue in the high byte,
// and writes it as a two-digit-per-channel "#rrggbb" string with lower-case hex digits. For
// example, 0x700000 gives red 00, green 00, blue 70, so "#000070", and 0xFFC0C0 gives "#c0c0ff".
QString Colour(uint32_t bgr) {
    return QStringLiteral("#%1%2%3")
        .arg(bgr & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((bgr >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((bgr >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}

} // namespace

TF_Player::TF_Player(const Options& o, QWidget* parent)
    : QWidget(parent), programDir_(o.ProgramDir), playerSettingsFile_(o.PlayerSettingsFile),
      locationsFile_(o.LocationsFile) {
    setObjectName(QStringLiteral("F_Player"));
    // With delete-on-close off, closing the window only hides it; the widget lives on until its
    // owner deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    hasParams_ = o.HasParams;
    // The session's notifications come back to this window's thread; one
    // still queued when the window goes is dropped with it.
    session_ =
        std::make_unique<PlaySession>(static_cast<PlaySessionView&>(*this), [this](std::function<void()> fn) {
            // The queued connection defers every notification to a later pass of the event loop,
            // even when the session calls from the main thread. A view method therefore never runs
            // inside the session call that caused it.
            QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
        });

    // The set-up steps depend on one another. CreateDisplay, CreateSliders and CreateTransport
    // parent their widgets to P_Top, and CreateTransport changes buttons made in CreateControls,
    // so CreateControls must come first.
    CreateControls();
    CreateDisplay();
    CreateSliders();
    CreateTransport();
    CreateMenus();
    // Every widget it places must already exist, so it follows all the Create steps.
    ArrangeControls();

    // StartLocationAndLanguage looks up PM_Languages' actions, so the language menu is filled
    // before it.
    FillLanguages();
    setWindowTitle(QStringLiteral("Mirel Player v3.02.2"));
    // A settings file given at start-up locks the locations button.
    SB_Locations->setEnabled(!o.HasParams);
    // This stores the settings' output card in the session before ListOutputDevices reads it back
    // through OutputSoundCard(). Swapping the two would match the device list against the
    // session's earlier card.
    LoadPlayLocations();
    StartLocationAndLanguage();
    ListOutputDevices();
    ResetDisplay();

    // The style sheet selects widgets by object name, so every control and the search frame must
    // exist and be named by now.
    ApplyColours();
    // The meters are children of mmP7, so CreateDisplay must have run.
    CreateMeters();
    InitOutputDevice();
    // The sliders get their start values in CreateSliders before any valueChanged handler is
    // connected. Those initial values therefore reach the session only through the explicit
    // SetVolume and SetBalance calls here, not through MySliderTrack.
    ConnectHandlers();
    StartTimer();
    // Placement comes last because it fixes the size from the finished layout's size hint.
    PlaceWindow(o);
    // Without ListenForClose, no close socket is opened and closeServer_ stays empty.
    if (o.ListenForClose) ListenForCloseRequests();
}

// The top panel and its controls: locations, search, save, language, file, device.
void TF_Player::CreateControls() {
    P_Top = new QWidget(this);
    P_Top->setObjectName(QStringLiteral("P_Top"));
    SB_Locations = new QToolButton(P_Top);
    SB_Locations->setObjectName(QStringLiteral("SB_Locations"));
    SB_Locations->setText(QStringLiteral("..."));
    L_Players = new QLabel(P_Top);
    L_Players->setObjectName(QStringLiteral("L_Players"));
    L_Players->setMinimumWidth(150);
    SB_Players = new QToolButton(P_Top);
    SB_Players->setObjectName(QStringLiteral("SB_Players"));
    SB_Players->setArrowType(Qt::DownArrow);
    F_FrSearch1 = new TF_FrSearch(P_Top);
    LB_Titles = new QListWidget(P_Top);
    LB_Titles->setObjectName(QStringLiteral("LB_Titles"));
    // The filter sees LB_Titles' key events, so Enter can be handled there as well as double
    // clicks.
    LB_Titles->installEventFilter(this); // Enter plays from the title
    // Every selection change in the search frame reloads the titles list for the newly selected
    // recording.
    F_FrSearch1->OnSelectionChange = [this] { LB_TitlesFill(); };
    B_SaveToFile = new QPushButton(P_Top);
    B_SaveToFile->setObjectName(QStringLiteral("B_SaveToFile"));
    SB_Language = new QToolButton(P_Top);
    SB_Language->setObjectName(QStringLiteral("SB_Language"));
    SB_Language->setText(QStringLiteral("Aa"));
    L_File = new QLabel(P_Top);
    L_File->setObjectName(QStringLiteral("L_File"));
    dxBE_FileName = new QLineEdit(P_Top);
    dxBE_FileName->setObjectName(QStringLiteral("dxBE_FileName"));
    // Read-only: the file name is only ever set by the player's code, not typed by the user.
    dxBE_FileName->setReadOnly(true);
    dxBE_FileNameButton = new QToolButton(P_Top);
    dxBE_FileNameButton->setObjectName(QStringLiteral("dxBE_FileNameButton"));
    dxBE_FileNameButton->setText(QStringLiteral("..."));
    SB_SoundCard = new QToolButton(P_Top);
    SB_SoundCard->setObjectName(QStringLiteral("SB_SoundCard"));
    SB_SoundCard->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SB_SoundCard->setMinimumWidth(200);
}

// The display: date, time, time left, rates, stereo mark and the meters' scale.
void TF_Player::CreateDisplay() {
    mmP7 = new QWidget(P_Top);
    mmP7->setObjectName(QStringLiteral("mmP7"));
    // The display has a fixed size and its children are placed by absolute geometry, not by a
    // layout, so every x, y and width below is in mmP7's pixels.
    mmP7->setFixedSize(352, 88);
    mmP7->setAttribute(Qt::WA_StyledBackground, true);
    // Makes a 16-pixel-high label inside mmP7 at the given place.
    auto label = [&](const char* name, int x, int y, int w) {
        auto* l = new QLabel(mmP7);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, y, w, 16);
        return l;
    };
    // Captions sit in a column at x=4, 52 wide, and their values in a column at x=56, 80 wide, on
    // rows y=4, 22 and 40.
    L_Date_A = label("L_Date_A", 4, 4, 52);
    L_DATE = label("L_DATE", 56, 4, 80);
    L_Time_A = label("L_Time_A", 4, 22, 52);
    L_Time = label("L_Time", 56, 22, 80);
    L_Duration_A = label("L_Duration_A", 4, 40, 52);
    L_Duration = label("L_Duration", 56, 40, 80);
    L_sRate = label("L_sRate", 4, 68, 52);
    L_bRate = label("L_bRate", 56, 68, 80);
    L_Stereo = label("L_Stereo", 320, 68, 28);
    L_Stereo->setText(QStringLiteral("\u00A9\u00A9"));
    // The four scale labels land at y=2, 17, 32 and 47 (scaleY-2 with scaleY 4, 19, 34, 49), along
    // the meters that span y=4..64. At x=176 they sit just right of Level_R, which ends at
    // 156+18=174.
    int scaleY = 4;
    for (const char* s : {"0", "-6", "-12", "-18"}) {
        auto* l = label("", 176, scaleY - 2, 20);
        l->setText(QLatin1String(s));
        l->setStyleSheet(QStringLiteral("font-size: 7pt;"));
        scaleY += 15;
    }
    // The L and R marks go under the meters at y=66, at x=141 and 161, inside Level_L's and
    // Level_R's columns.
    auto* lL = label("", 141, 66, 12);
    lL->setText(QStringLiteral("L"));
    auto* lR = label("", 161, 66, 12);
    lR->setText(QStringLiteral("R"));
}

// Position, volume and balance; a right click centres volume and balance (eventFilter).
void TF_Player::CreateSliders() {
    MMS_Pos = new QSlider(Qt::Horizontal, P_Top);
    MMS_Pos->setObjectName(QStringLiteral("MMS_Pos"));
    MMS_Vol2 = new QSlider(Qt::Vertical, P_Top);
    MMS_Vol2->setObjectName(QStringLiteral("MMS_Vol2"));
    // Volume runs 0..32768 and starts at 16384, which ConnectHandlers turns into 16384/32768 =
    // 0.5.
    MMS_Vol2->setRange(0, 32768);
    MMS_Vol2->setValue(16384);
    MMS_Pan2 = new QSlider(Qt::Vertical, P_Top);
    MMS_Pan2->setObjectName(QStringLiteral("MMS_Pan2"));
    // Balance runs -16384..16384 from a centred 0, which ConnectHandlers turns into -1.0..1.0.
    MMS_Pan2->setRange(-16384, 16384);
    MMS_Pan2->setValue(0);
    // Without focus, the sliders never take the arrow keys away from the window.
    for (QSlider* s : {MMS_Pos, MMS_Vol2, MMS_Pan2})
        s->setFocusPolicy(Qt::NoFocus);
    MMS_Vol2->setFixedHeight(70);
    MMS_Pan2->setFixedHeight(70);
    // The window filters these two sliders' events to catch the right click that centres them.
    MMS_Vol2->installEventFilter(this);
    MMS_Pan2->installEventFilter(this);
}

// Play, pause, stop; no button takes the keys from the window.
void TF_Player::CreateTransport() {
    auto tb = [&](const char* name, const char* text) {
        auto* b = new QToolButton(P_Top);
        b->setObjectName(QLatin1String(name));
        b->setText(QLatin1String(text));
        b->setFocusPolicy(Qt::NoFocus); // the keys stay with the window
        b->setMinimumSize(40, 28);
        return b;
    };
    SB_Play = tb("SB_Play", "\u25B6");
    SB_Play->setText(QStringLiteral("\u25B6"));
    SB_Pause = tb("SB_Pause", "");
    SB_Pause->setText(QStringLiteral("\u2016"));
    SB_Stop = tb("SB_Stop", "");
    SB_Stop->setText(QStringLiteral("\u25A0"));
    // These buttons come from CreateControls, which is one reason that step must run first.
    for (QToolButton* b : {SB_Locations, SB_Players, SB_SoundCard, SB_Language, dxBE_FileNameButton})
        b->setFocusPolicy(Qt::NoFocus);
    B_SaveToFile->setFocusPolicy(Qt::NoFocus);
}

// The menus of the locations, the output devices and the languages.
void TF_Player::CreateMenus() {
    // The menus are children of the window, so they are deleted with it. They stay empty until the
    // language, locations and sound-card fills run.
    PM_Players = new QMenu(this);
    PM_Players->setObjectName(QStringLiteral("PM_Players"));
    PM_SoundCard = new QMenu(this);
    PM_SoundCard->setObjectName(QStringLiteral("PM_SoundCard"));
    PM_Languages = new QMenu(this);
    PM_Languages->setObjectName(QStringLiteral("PM_Languages"));
}

// Locations and search on the left, the selected recording's titles beside
// them, file, device, display and transport on the right.
void TF_Player::ArrangeControls() {
    auto* left = new QVBoxLayout;
    auto* locRow = new QHBoxLayout;
    locRow->addWidget(SB_Locations);
    locRow->addWidget(L_Players, 1);
    locRow->addWidget(SB_Players);
    left->addLayout(locRow);
    left->addWidget(F_FrSearch1, 1);
    auto* saveRow = new QHBoxLayout;
    saveRow->addWidget(B_SaveToFile, 1);
    saveRow->addWidget(SB_Language);
    left->addLayout(saveRow);
    auto* titles = new QVBoxLayout;
    titles->addWidget(LB_Titles, 1);
    auto* right = new QVBoxLayout;
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(L_File);
    fileRow->addWidget(dxBE_FileName, 1);
    fileRow->addWidget(dxBE_FileNameButton);
    right->addLayout(fileRow);
    right->addWidget(SB_SoundCard, 0, Qt::AlignLeft);
    auto* display = new QHBoxLayout;
    auto* displayCol = new QVBoxLayout;
    displayCol->addWidget(mmP7);
    displayCol->addWidget(MMS_Pos);
    display->addLayout(displayCol);
    display->addWidget(MMS_Vol2);
    display->addWidget(MMS_Pan2);
    right->addLayout(display);
    auto* transport = new QHBoxLayout;
    transport->addStretch(1);
    transport->addWidget(SB_Play);
    transport->addWidget(SB_Pause);
    transport->addWidget(SB_Stop);
    right->addLayout(transport);
    right->addStretch(1);
    // Passing P_Top installs this row as P_Top's layout. Passing this on the outer layout makes
    // P_Top fill the window with no margin.
    auto* topRow = new QHBoxLayout(P_Top);
    topRow->setContentsMargins(6, 6, 6, 6);
    topRow->addLayout(left);
    topRow->addLayout(titles);
    topRow->addLayout(right);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(P_Top);
    // The fixed widths of the search frame and the titles list keep the columns steady when the
    // window takes its fixed size in PlaceWindow.
    F_FrSearch1->setFixedWidth(220);
    F_FrSearch1->LB1->setMinimumHeight(120);
    LB_Titles->setFixedWidth(260);
}

// The languages found in the program folder.
void TF_Player::FillLanguages() {
    FillLanguageMenu(Q(programDir_), QStringLiteral("MirelRec"), PM_Languages);
    // Each action's data holds its tag. The tag is read when the action is clicked and passed to
    // PM_LanguagesClick.
    for (QAction* a : PM_Languages->actions())
        connect(a, &QAction::triggered, this, [this, a] { PM_LanguagesClick(a->data().toInt()); });
}

// The record locations and the output device of the settings file.
void TF_Player::LoadPlayLocations() {
    const LocationsData loc = LoadLocations(locationsFile_, playerSettingsFile_);
    playLocations_ = loc.PlayLocations;
    // The output card is stored in the session here so that ListOutputDevices can check it against
    // the devices found.
    session_->SetOutputSoundCard(loc.OutputSoundCard);
    BuildLocationsMenu();
}

// The first location, and the language of the settings (else the first one).
void TF_Player::StartLocationAndLanguage() {
    // A negative index means the settings' language is not in the menu. If the menu has any
    // entries, the first one is used instead.
    int langIndex = FindLanguageItem(LanguageId, PM_Languages);
    if (langIndex < 0 && !PM_Languages->actions().isEmpty()) langIndex = 0;
    // With no locations, only the label changes and PM_PlayersClick is not called. Otherwise the
    // first entry is selected through the same handler a click would use.
    if (PM_Players->actions().isEmpty())
        L_Players->setText(QStringLiteral("<No Player>"));
    else
        PM_PlayersClick(PM_Players->actions().first()->data().toInt());
    // When no languages are found at all, langIndex stays -1 and ApplyLanguage still runs, so the
    // texts are set anyway.
    if (langIndex >= 0)
        PM_LanguagesClick(PM_Languages->actions().at(langIndex)->data().toInt());
    else
        ApplyLanguage();
}

// The output devices; the one of the settings, clamped to those there are.
void TF_Player::ListOutputDevices() {
    session_->SetOutputDevices(audio::ListOutputDevices(), session_->OutputSoundCard());
    BuildSoundCardMenu();
}

// Nothing open yet.
void TF_Player::ResetDisplay() {
    dxBE_FileName->clear();
    L_DATE->clear();
    L_Time->clear();
    L_Duration->clear();
    // Transport and position stay disabled until a recording is open. The range of 0..100 is only
    // a placeholder until then.
    SB_Play->setEnabled(false);
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    MMS_Pos->setRange(0, 100);
    MMS_Pos->setValue(0);
    MMS_Pos->setEnabled(false);
}

// Colours and fonts.
void TF_Player::ApplyColours() {
    // Traced through Colour: grey gives "#acacac", blue "#000070", light "#c0c0ff" and text
    // "#004060". They fill %1..%4 of the style sheet in that order.
    const QString grey = Colour(0xACACAC), blue = Colour(0x700000), light = Colour(0xFFC0C0),
                  text = Colour(0x604000);
    // The rules match object names. Renaming a widget's object name silently drops its colours.
    setStyleSheet(
        QStringLiteral(
            "#F_Player, #P_Top { background: %1; color: %4; }"
            "#L_Players, #LB1, #LB_Titles, #dxDE_Date, #mmP7, #dxBE_FileName { background: %2; color: %3; }"
            "#mmP7 QLabel { color: %3; background: transparent; }"
            "#L_DATE, #L_Time { color: %3; font-weight: bold; }"
            "#mmP7 #L_Duration { color: red; font-weight: bold; }"
            "#SB_SoundCard { color: %4; }")
            .arg(grey, blue, light, text));
    F_FrSearch1->setFont(QFont(QStringLiteral("Tahoma")));
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPointSize(10);
    F_FrSearch1->LB1->setFont(listFont);
    LB_Titles->setFont(listFont);
    // The stereo mark and the rate labels start hidden.
    L_Stereo->hide();
    L_sRate->hide();
    L_bRate->hide();
}

// The level meters and the spectrum on the display.
void TF_Player::CreateMeters() {
    // Both stored levels start at zero, matching empty meters.
    LvL = LvR = 0;
    Level_L = new tLevel(mmP7);
    Level_L->setObjectName(QStringLiteral("Level_L"));
    Level_L->setGeometry(136, 4, 18, 60);
    Level_R = new tLevel(mmP7);
    Level_R->setObjectName(QStringLiteral("Level_R"));
    Level_R->setGeometry(156, 4, 18, 60);
    Spec = new tSpectrum(mmP7);
    Spec->setObjectName(QStringLiteral("Spec"));
    Spec->setGeometry(200, 4, 144, 60);
    Spec->SetNmbrOfBlocks(12);
    // Level range 0..32768 as the audio layer reports it.
    Level_L->Max = Level_R->Max = 32768;
}

// The controls' handlers.
void TF_Player::ConnectHandlers() {
    // The session keeps the sliders' volume and balance for every stream.
    session_->SetVolume(MMS_Vol2->value() / 32768.0f);
    // Balance is mapped from -16384..16384 to -1.0..1.0; for example, -8192 gives -0.5.
    session_->SetBalance(MMS_Pan2->value() / 16384.0f);
    connect(SB_Play, &QToolButton::clicked, this, [this] { SB_PlayClick(); });
    connect(SB_Pause, &QToolButton::clicked, this, [this] { SB_PauseClick(); });
    connect(SB_Stop, &QToolButton::clicked, this, [this] { SB_StopClick(); });
    connect(SB_Locations, &QToolButton::clicked, this, [this] { SB_LocationsClick(); });
    connect(LB_Titles, &QListWidget::itemDoubleClicked, this, [this] { LB_TitlesDblClick(); });
    connect(B_SaveToFile, &QPushButton::clicked, this, [this] { B_SaveToFileClick(); });
    connect(dxBE_FileNameButton, &QToolButton::clicked, this, [this] { dxBE_FileNameButtonClick(); });
    // Each drop-down menu opens at the bottom-left corner of the control it belongs to. For the
    // players menu, that is the label, not the arrow button.
    connect(SB_SoundCard, &QToolButton::clicked, this, // MyDDClick
            [this] { PM_SoundCard->popup(SB_SoundCard->mapToGlobal(QPoint(0, SB_SoundCard->height()))); });
    connect(SB_Players, &QToolButton::clicked, this,
            [this] { PM_Players->popup(L_Players->mapToGlobal(QPoint(0, L_Players->height()))); });
    connect(SB_Language, &QToolButton::clicked, this, // SB_LanguageClick
            [this] { PM_Languages->popup(SB_Language->mapToGlobal(QPoint(0, SB_Language->height()))); });
    // Dragging calls MySliderTrack. Pressing marks the thumb as held, and releasing ends the track
    // through MMS_PosTrackEnd.
    connect(MMS_Pos, &QSlider::sliderMoved, this, [this] { MySliderTrack(MMS_Pos); });
    connect(MMS_Pos, &QSlider::sliderPressed, this, [this] { PosThumbDown = true; });
    connect(MMS_Pos, &QSlider::sliderReleased, this, [this] { MMS_PosTrackEnd(); });
    // actionTriggered fires for page steps such as a click on the groove. Drags, and moves while
    // the thumb is held, are left to the handlers above.
    connect(MMS_Pos, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove || MMS_Pos->isSliderDown()) return;
        // Qt emits actionTriggered before the slider's value is updated, so the call is deferred
        // by a zero timer until the new value is in place.
        QTimer::singleShot(0, this, [this] { MMS_PosTrackEnd(); }); // a click on the groove
    });
    // These use valueChanged, so volume and balance follow any change of value, including ones set
    // in code such as the right-click centring.
    connect(MMS_Vol2, &QSlider::valueChanged, this, [this] { MySliderTrack(MMS_Vol2); });
    connect(MMS_Pan2, &QSlider::valueChanged, this, [this] { MySliderTrack(MMS_Pan2); });
}

// The display timer (meters every pass, the position every tenth).
void TF_Player::StartTimer() {
    MMHiTimer1 = new QTimer(this);
    MMHiTimer1->setTimerType(Qt::PreciseTimer);
    // With 50 ms passes, the meters update 20 times a second and the position every tenth pass,
    // that is every 500 ms.
    MMHiTimer1->setInterval(50);
    connect(MMHiTimer1, &QTimer::timeout, this, [this] { MMHiTimer1Timer(); });
    MMHiTimer1->start();
}

// Fixed size; placed from the command line, else centred.
void TF_Player::PlaceWindow(const Options& o) {
    // adjustSize lets the layout settle first; the resulting size hint then becomes the window's
    // fixed size.
    adjustSize();
    setFixedSize(sizeHint());
    // With no primary screen, a 1024×768 area is assumed.
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 1024, 768);
    // Each axis uses the command-line value if given, else centres. For example, a screen 1920
    // wide and a window 800 wide give x = (1920-800)/2 = 560.
    move(o.HasLeft ? o.Left : (screen.width() - width()) / 2,
         o.HasTop ? o.Top : (screen.height() - height()) / 2);
}

// The player-<pid> close socket.
void TF_Player::ListenForCloseRequests() {
    // The server lives as long as the window through closeServer_. Its callback runs
    // CloseRequested, which cancels open dialogs before closing.
    closeServer_ = std::make_unique<CloseServer>([this] { CloseRequested(); });
    closeServer_->Listen(SocketFolder());
}

} // namespace mirel::player
