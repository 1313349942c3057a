#include "ui/Player.h"

#include "app/CloseSocket.h"
#include "core/TimeText.h"
#include "language/LanguageMenu.h"
#include "language/ML.h"
#include "meters/Level.h"
#include "settings/FileUtil.h"
#include "ui/FrSearch.h"
#include "ui/Opts.h"
#include "ui/Snapshot.h"

#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

namespace mirel::player {

PlayerState Pla;

namespace {

QString T(int n) { return QString::fromStdString(GetText(n)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

const char* const AudioFileExtensions[13] = {"*", "ogg", "mp1", "mp2", "mp3", "wma", "wav", "cda", "flac", "aac", "m4a", "ape", "ac3"};
const char* const AudioFileTypeNames[13] = {"All Supported Types", "OGG Vorbis", "MPEG1 Layer I", "MPEG1 Layer II",
                                            "MPEG1 Layer III", "Windows Media Audio", "Microsoft Wave", "CD Audio Track",
                                            "Free Lossless Audio Codec", "Advanced Audio Coding", "MPEG4 AAC",
                                            "Monkey's Audio APE", "Dolby Digital AC3"};

QString BuildTypeFilter(int n) {
    QString names;
    for (int i = 1; i <= 12; ++i) {
        if ((n != 0 && i != n) || !Pla.DecoderPresent[static_cast<size_t>(i)]) continue;
        names += QStringLiteral("*.%1 ").arg(QLatin1String(AudioFileExtensions[i]));
    }
    if (names.isEmpty()) return {};
    return QStringLiteral("%1 (%2)").arg(QLatin1String(AudioFileTypeNames[n]), names.trimmed());
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

QString Colour(uint32_t bgr) {
    return QStringLiteral("#%1%2%3")
        .arg(bgr & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((bgr >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((bgr >> 16) & 0xFF, 2, 16, QLatin1Char('0'));
}


// The player's format number of a file by its extension: ogg 1, mp2 3, mp3 4,
// wma 5, wav 6, flac 8, aac 9, m4a 10 (the recorder's AAC-in-MP4 files); else 0.
int FormatFromExtension(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    const size_t dot = file.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    QString ext = Q(file.substr(dot + 1)).toLower();
    if (ext == QLatin1String("ogg")) return 1;
    if (ext == QLatin1String("mp2")) return 3;
    if (ext == QLatin1String("mp3")) return 4;
    if (ext == QLatin1String("wma")) return 5;
    if (ext == QLatin1String("wav")) return 6;
    if (ext == QLatin1String("flac")) return 8;
    if (ext == QLatin1String("aac")) return 9;
    if (ext == QLatin1String("m4a")) return 10;
    return 0;
}

} // namespace

QString BuildOpenFilter() {
    QStringList parts;
    const QString all = BuildTypeFilter(0);
    if (!all.isEmpty()) parts << all;
    for (int i = 1; i <= 12; ++i)
        if (Pla.DecoderPresent[static_cast<size_t>(i)]) parts << BuildTypeFilter(i);
    parts << QStringLiteral("All Files (*)");
    return parts.join(QStringLiteral(";;"));
}

// ------------------------------------------------------------------ window

TF_Player::TF_Player(const Options& o, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("F_Player"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    hasParams_ = o.HasParams;

    // Controls.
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
    B_SaveToFile = new QPushButton(P_Top);
    B_SaveToFile->setObjectName(QStringLiteral("B_SaveToFile"));
    SB_Language = new QToolButton(P_Top);
    SB_Language->setObjectName(QStringLiteral("SB_Language"));
    SB_Language->setText(QStringLiteral("Aa"));
    L_File = new QLabel(P_Top);
    L_File->setObjectName(QStringLiteral("L_File"));
    dxBE_FileName = new QLineEdit(P_Top);
    dxBE_FileName->setObjectName(QStringLiteral("dxBE_FileName"));
    dxBE_FileName->setReadOnly(true);
    dxBE_FileNameButton = new QToolButton(P_Top);
    dxBE_FileNameButton->setObjectName(QStringLiteral("dxBE_FileNameButton"));
    dxBE_FileNameButton->setText(QStringLiteral("..."));
    SB_SoundCard = new QToolButton(P_Top);
    SB_SoundCard->setObjectName(QStringLiteral("SB_SoundCard"));
    SB_SoundCard->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SB_SoundCard->setMinimumWidth(200);

    mmP7 = new QWidget(P_Top);
    mmP7->setObjectName(QStringLiteral("mmP7"));
    mmP7->setFixedSize(352, 88);
    mmP7->setAttribute(Qt::WA_StyledBackground, true);
    auto label = [&](const char* name, int x, int y, int w) {
        auto* l = new QLabel(mmP7);
        l->setObjectName(QLatin1String(name));
        l->setGeometry(x, y, w, 16);
        return l;
    };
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
    int scaleY = 4;
    for (const char* s : {"0", "-6", "-12", "-18"}) {
        auto* l = label("", 176, scaleY - 2, 20);
        l->setText(QLatin1String(s));
        l->setStyleSheet(QStringLiteral("font-size: 7pt;"));
        scaleY += 15;
    }
    auto* lL = label("", 141, 66, 12);
    lL->setText(QStringLiteral("L"));
    auto* lR = label("", 161, 66, 12);
    lR->setText(QStringLiteral("R"));

    MMS_Pos = new QSlider(Qt::Horizontal, P_Top);
    MMS_Pos->setObjectName(QStringLiteral("MMS_Pos"));
    MMS_Vol2 = new QSlider(Qt::Vertical, P_Top);
    MMS_Vol2->setObjectName(QStringLiteral("MMS_Vol2"));
    MMS_Vol2->setRange(0, 32768);
    MMS_Vol2->setValue(16384);
    MMS_Pan2 = new QSlider(Qt::Vertical, P_Top);
    MMS_Pan2->setObjectName(QStringLiteral("MMS_Pan2"));
    MMS_Pan2->setRange(-16384, 16384);
    MMS_Pan2->setValue(0);
    for (QSlider* s : {MMS_Pos, MMS_Vol2, MMS_Pan2}) s->setFocusPolicy(Qt::NoFocus);
    MMS_Vol2->setFixedHeight(70);
    MMS_Pan2->setFixedHeight(70);
    MMS_Vol2->installEventFilter(this);
    MMS_Pan2->installEventFilter(this);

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
    for (QToolButton* b : {SB_Locations, SB_Players, SB_SoundCard, SB_Language, dxBE_FileNameButton}) b->setFocusPolicy(Qt::NoFocus);
    B_SaveToFile->setFocusPolicy(Qt::NoFocus);

    PM_Players = new QMenu(this);
    PM_Players->setObjectName(QStringLiteral("PM_Players"));
    PM_SoundCard = new QMenu(this);
    PM_SoundCard->setObjectName(QStringLiteral("PM_SoundCard"));
    PM_Languages = new QMenu(this);
    PM_Languages->setObjectName(QStringLiteral("PM_Languages"));

    // Arrangement: locations and search on the left, file, device, display and transport on the right.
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
    auto* topRow = new QHBoxLayout(P_Top);
    topRow->setContentsMargins(6, 6, 6, 6);
    topRow->addLayout(left);
    topRow->addLayout(right);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(P_Top);
    F_FrSearch1->setFixedWidth(220);
    F_FrSearch1->LB1->setMinimumHeight(120);

    // FormCreate.
    FillLanguageMenu(Q(Pla.ProgramDir), QStringLiteral("MirelRec"), PM_Languages);
    for (QAction* a : PM_Languages->actions())
        connect(a, &QAction::triggered, this, [this, a] { PM_LanguagesClick(a->data().toInt()); });
    setWindowTitle(QStringLiteral("Mirel Player v3.02.2"));
    for (int n = 1; n <= 12; ++n) Pla.DecoderPresent[static_cast<size_t>(n)] = audio::DecoderPresentFor(n);
    SB_Locations->setEnabled(!o.HasParams);

    const LocationsData loc = LoadLocations(Pla.LocationsFile, Pla.PlayerSettingsFile);
    Pla.PlayLocations = loc.PlayLocations;
    Pla.LocationCount = loc.LocationCount;
    Pla.OutputSoundCard = loc.OutputSoundCard;
    BuildLocationsMenu();

    int langIndex = FindLanguageItem(LanguageId, PM_Languages);
    if (langIndex < 0 && !PM_Languages->actions().isEmpty()) langIndex = 0;
    if (PM_Players->actions().isEmpty()) L_Players->setText(QStringLiteral("<No Player>"));
    else PM_PlayersClick(PM_Players->actions().first()->data().toInt());
    if (langIndex >= 0) PM_LanguagesClick(PM_Languages->actions().at(langIndex)->data().toInt());
    else ApplyLanguage();

    Pla.OutputDevices = audio::ListOutputDevices();
    Pla.OutputSoundCard = ClampOutputDevice(Pla.OutputSoundCard, static_cast<int>(Pla.OutputDevices.size()));
    BuildSoundCardMenu();

    dxBE_FileName->clear();
    L_DATE->clear();
    L_Time->clear();
    L_Duration->clear();
    SB_Play->setEnabled(false);
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    MMS_Pos->setRange(0, 100);
    MMS_Pos->setValue(0);
    MMS_Pos->setEnabled(false);

    // Colours and fonts.
    const QString grey = Colour(0xACACAC), blue = Colour(0x700000), light = Colour(0xFFC0C0), text = Colour(0x604000);
    setStyleSheet(QStringLiteral("#F_Player, #P_Top { background: %1; color: %4; }"
                                 "#L_Players, #LB1, #dxDE_Date, #mmP7, #dxBE_FileName { background: %2; color: %3; }"
                                 "#mmP7 QLabel { color: %3; background: transparent; }"
                                 "#L_DATE, #L_Time { color: %3; font-weight: bold; }"
                                 "#mmP7 #L_Duration { color: red; font-weight: bold; }"
                                 "#SB_SoundCard { color: %4; }")
                      .arg(grey, blue, light, text));
    F_FrSearch1->setFont(QFont(QStringLiteral("Tahoma")));
    QFont listFont(QStringLiteral("Tahoma"));
    listFont.setPointSize(10);
    F_FrSearch1->LB1->setFont(listFont);
    L_Stereo->hide();
    L_sRate->hide();
    L_bRate->hide();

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

    InitOutputDevice();

    // Handlers.
    connect(SB_Play, &QToolButton::clicked, this, [this] { SB_PlayClick(); });
    connect(SB_Pause, &QToolButton::clicked, this, [this] { SB_PauseClick(); });
    connect(SB_Stop, &QToolButton::clicked, this, [this] { SB_StopClick(); });
    connect(SB_Locations, &QToolButton::clicked, this, [this] { SB_LocationsClick(); });
    connect(B_SaveToFile, &QPushButton::clicked, this, [this] { B_SaveToFileClick(); });
    connect(dxBE_FileNameButton, &QToolButton::clicked, this, [this] { dxBE_FileNameButtonClick(); });
    connect(SB_SoundCard, &QToolButton::clicked, this, // MyDDClick
            [this] { PM_SoundCard->popup(SB_SoundCard->mapToGlobal(QPoint(0, SB_SoundCard->height()))); });
    connect(SB_Players, &QToolButton::clicked, this,
            [this] { PM_Players->popup(L_Players->mapToGlobal(QPoint(0, L_Players->height()))); });
    connect(SB_Language, &QToolButton::clicked, this, // SB_LanguageClick
            [this] { PM_Languages->popup(SB_Language->mapToGlobal(QPoint(0, SB_Language->height()))); });
    connect(MMS_Pos, &QSlider::sliderMoved, this, [this] { MySliderTrack(MMS_Pos); });
    connect(MMS_Pos, &QSlider::sliderPressed, this, [this] { PosThumbDown = true; });
    connect(MMS_Pos, &QSlider::sliderReleased, this, [this] { MMS_PosTrackEnd(); });
    connect(MMS_Pos, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderMove || MMS_Pos->isSliderDown()) return;
        QTimer::singleShot(0, this, [this] { MMS_PosTrackEnd(); }); // a click on the groove
    });
    connect(MMS_Vol2, &QSlider::valueChanged, this, [this] { MySliderTrack(MMS_Vol2); });
    connect(MMS_Pan2, &QSlider::valueChanged, this, [this] { MySliderTrack(MMS_Pan2); });

    MMHiTimer1 = new QTimer(this);
    MMHiTimer1->setTimerType(Qt::PreciseTimer);
    MMHiTimer1->setInterval(50);
    connect(MMHiTimer1, &QTimer::timeout, this, [this] { MMHiTimer1Timer(); });
    MMHiTimer1->start();

    adjustSize();
    setFixedSize(sizeHint());
    // Placement: from the command line, else centred.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry() : QRect(0, 0, 1024, 768);
    move(o.HasLeft ? o.Left : (screen.width() - width()) / 2, o.HasTop ? o.Top : (screen.height() - height()) / 2);

    if (o.ListenForClose) {
        closeServer_ = std::make_unique<CloseServer>([this] { CloseRequested(); });
        closeServer_->Listen(SocketFolder());
    }
}

TF_Player::~TF_Player() {
    SetKeyFilter(false);
    CloseStream(); // joins the playback thread before the window goes
}

QString TF_Player::CloseSocketPath() const { return closeServer_ ? closeServer_->Path() : QString(); }

void TF_Player::ShowMessage(const QString& title, const QString& text, int icon) {
    lastMessage_ = text;
    // Not modal: a box never stops playback, the timer or a request.
    auto* box = new QMessageBox(static_cast<QMessageBox::Icon>(icon), title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->open();
}

// ------------------------------------------------------------ languages

void TF_Player::PM_LanguagesClick(int tag) {
    if (tag == AppliedLanguage) return;
    for (QAction* a : PM_Languages->actions()) {
        a->setCheckable(true);
        a->setChecked(a->data().toInt() == tag);
    }
    AppliedLanguage = tag;
    const std::string file = Pla.ProgramDir + LanguageFileName(tag);
    if (FileExists(file) && ReadLanguageFile(file) == LngReadFailed)
        ShowMessage(T(18184), QStringLiteral("LNG file cannot be read !"), QMessageBox::Critical);
    ApplyLanguage();
    if (FileExists(Pla.PlayerSettingsFile) && tag != LanguageId) {
        WriteLanguageId(Pla.PlayerSettingsFile, tag);
        LanguageId = tag;
    }
}

void TF_Player::ApplyLanguage() {
    F_FrSearch1->B_Today->setText(T(18044));
    SB_Locations->setToolTip(T(14062) + QStringLiteral("..."));
    SB_Language->setToolTip(T(18079));
    SB_SoundCard->setToolTip(T(18420));
    L_File->setText(T(18115) + QStringLiteral(":"));
    B_SaveToFile->setText(T(18447) + QStringLiteral("..."));
    F_FrSearch1->L_Date->setText(T(18090) + QStringLiteral(":"));
    L_Date_A->setText(T(18090));
    L_Time_A->setText(T(18092));
    L_Duration_A->setText(T(18438));
    MMS_Vol2->setToolTip(QStringLiteral("Volume"));
    MMS_Pan2->setToolTip(QStringLiteral("Balance (L/R)"));
    MMS_Pos->setToolTip(T(18565) + QStringLiteral("  [Left/Right]"));
    SB_Play->setToolTip(T(18566));
    SB_Stop->setToolTip(T(18008));
    SB_Pause->setToolTip(T(18568) + QStringLiteral("  [Space]"));
    BuildLocationsMenu();
    for (QAction* a : PM_Players->actions())
        if (a->data().toInt() == playersTag_) L_Players->setText(a->text());
}

// ------------------------------------------------------------ locations

void TF_Player::BuildLocationsMenu() {
    PM_Players->clear();
    auto* group = new QActionGroup(PM_Players);
    for (int i = 1; i <= MaxLocations; ++i) {
        const tPlayPrms& p = Pla.PlayLocations[static_cast<size_t>(i)];
        if (!LocationUsable(i, p)) continue;
        const QString caption = !p.Name.empty() ? Q(p.Name) : T(i == 1 ? 14021 : 14022);
        QAction* a = PM_Players->addAction(caption);
        a->setData(i);
        a->setCheckable(true);
        a->setChecked(i == playersTag_);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, i] { PM_PlayersClick(i); });
    }
}

void TF_Player::PM_PlayersClick(int tag) {
    for (QAction* a : PM_Players->actions()) {
        if (a->data().toInt() != tag) continue;
        a->setChecked(true);
        L_Players->setText(a->text());
    }
    playersTag_ = tag;
    if (tag >= 1 && tag <= MaxLocations) {
        F_FrSearch1->Finalize();
        F_FrSearch1->Initialize(F_FrSearch1->LastDT, Pla.PlayLocations[static_cast<size_t>(tag)].FilePath, false,
                                [this] { PlaySelected(); });
    }
}

void TF_Player::SB_LocationsClick() {
    if (!TF_Opts::Goster(Pla.PlayLocations, Pla.LocationsFile, this)) return;
    BuildLocationsMenu();
    const tPlayPrms* cur = playersTag_ >= 1 ? &Pla.PlayLocations[static_cast<size_t>(playersTag_)] : nullptr;
    if (cur && LocationUsable(playersTag_, *cur)) {
        PM_PlayersClick(playersTag_);
    } else {
        L_Players->clear();
        if (!PM_Players->actions().isEmpty()) PM_PlayersClick(PM_Players->actions().first()->data().toInt());
    }
}

void TF_Player::B_SaveToFileClick() {
    if (F_FrSearch1->Count() == 0) {
        ShowMessage(T(18004), T(14070), QMessageBox::Warning);
        return;
    }
    if (!F_FrSearch1->LB1->hasFocus()) F_FrSearch1->LB1->setFocus();
    emit SaveToFileRequested(Q(F_FrSearch1->SelectedFN), Q(F_FrSearch1->NextFN));
}

// ------------------------------------------------------------ output device

void TF_Player::BuildSoundCardMenu() {
    PM_SoundCard->clear();
    auto* group = new QActionGroup(PM_SoundCard);
    for (size_t n = 0; n < Pla.OutputDevices.size(); ++n) {
        QAction* a = PM_SoundCard->addAction(Q(Pla.OutputDevices[n].name));
        a->setData(static_cast<int>(n));
        a->setCheckable(true);
        a->setChecked(static_cast<int>(n) == Pla.OutputSoundCard);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] { PM_SoundCardClick(static_cast<int>(n)); });
        if (static_cast<int>(n) == Pla.OutputSoundCard) SB_SoundCard->setText(a->text());
    }
}

void TF_Player::PM_SoundCardClick(int tag) {
    if (tag == 0) {
        ShowMessage(T(18004), QStringLiteral("You must select a soundcard!"), QMessageBox::Warning);
        for (QAction* a : PM_SoundCard->actions()) a->setChecked(a->data().toInt() == Pla.OutputSoundCard);
        return;
    }
    if (tag == Pla.OutputSoundCard || tag < 0 || tag >= static_cast<int>(Pla.OutputDevices.size())) return;
    SB_StopClick();
    Pla.OutputSoundCard = tag;
    for (QAction* a : PM_SoundCard->actions()) {
        a->setChecked(a->data().toInt() == tag);
        if (a->data().toInt() == tag) SB_SoundCard->setText(a->text());
    }
    InitOutputDevice();
    WriteOutputSoundCard(Pla.LocationsFile, tag);
}

void TF_Player::InitOutputDevice() {
    // Each stream opens its own output on the chosen device: opening the file
    // again moves it there.
    const std::string file = dxBE_FileName->text().toStdString();
    if (!file.empty()) OpenRecording(file, startUnixMs_);
}

// ------------------------------------------------------------ playback

std::unique_ptr<audio::PlaybackStream> TF_Player::OpenAudioStream(const std::string& file, int* error) {
    const int n = FormatFromExtension(file);
    if (!(n == 6 || (n >= 1 && Pla.DecoderPresent[static_cast<size_t>(n)]))) {
        *error = audio::StreamErrFormat;
        return nullptr;
    }
    auto s = std::make_unique<audio::PlaybackStream>();
    const int dev = Pla.OutputSoundCard;
    const audio::OutputDevice device = dev >= 0 && dev < static_cast<int>(Pla.OutputDevices.size())
                                           ? Pla.OutputDevices[static_cast<size_t>(dev)]
                                           : audio::OutputDevice{"No sound", "", "none"};
    if (!s->Open(file, device)) {
        *error = s->LastError();
        return nullptr;
    }
    return s;
}

void TF_Player::CloseStream() {
    endSerial_ = 0; // a notification still on its way is stale now
    if (hs) {
        hs->Stop();
        hs.reset();
    }
}

void TF_Player::ArmEndSync() {
    if (!hs) return;
    endSerial_ = ++serial_;
    const uint64_t s = serial_;
    // Called on the playback thread; the window outlives the stream (the
    // stream's thread is joined before the window goes).
    hs->SetEndSync([this, s] { QMetaObject::invokeMethod(this, [this, s] { EndOfStreamSync(s); }, Qt::QueuedConnection); });
    hs->SetDeviceLost([this, s] { QMetaObject::invokeMethod(this, [this, s] { DeviceLost(s); }, Qt::QueuedConnection); });
}

bool TF_Player::OpenRecording(const std::string& file, std::optional<int64_t> startUnixMs) {
    dxBE_FileName->setText(Q(file));
    CloseStream();
    int error = 0;
    hs = OpenAudioStream(file, &error);
    if (!hs) {
        tmpFileName.clear();
        current_.reset();
        SB_Play->setEnabled(false);
        SB_Pause->setEnabled(false);
        SB_Stop->setEnabled(false);
        MMS_Pos->setEnabled(false);
        ShowMessage(T(18184), Q(GetTextFmt(18221, {file})) + QStringLiteral(" (") + T(18181) + QStringLiteral(": ") +
                                  QString::number(error) + QStringLiteral(")"),
                    QMessageBox::Critical);
        return false;
    }
    ArmEndSync();
    fLengthInBytes = hs->LengthBytes();
    fLengthInMSec = std::llround(hs->BytesToSeconds(fLengthInBytes) * 1000.0);
    const int64_t size = FileSize(file);
    tmpFileName = file;
    const audio::StreamInfo info = hs->Info();
    L_Stereo->setVisible(info.channels == 2);
    SampleRate = info.freq;
    ShowRates(size, SampleRate, fLengthInMSec);
    MMS_Pos->setRange(0, static_cast<int>(std::min<int64_t>(fLengthInMSec, INT32_MAX)));
    MMS_Pos->setValue(0);
    MMS_Pos->setEnabled(true);
    current_ = RecordingFromPath(file);
    if (startUnixMs) startUnixMs_ = *startUnixMs;
    else if (current_) startUnixMs_ = static_cast<int64_t>(current_->Start.Early) * 1000;
    else startUnixMs_ = static_cast<int64_t>(ToUnixTime(Now())) * 1000; // no start in the name: now
    ShowFileTimes();
    SB_Play->setEnabled(true);
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    return true;
}

void TF_Player::ShowFileTimes() {
    L_DATE->setText(Q(LocalDateText(startUnixMs_)));
    L_Time->setText(Q(LocalTimeText(startUnixMs_)));
    L_Duration->setText(Q(DurationText(fLengthInMSec)));
}

void TF_Player::ShowPosition() {
    const PositionTexts t = PositionDisplay(startUnixMs_, MMS_Pos->value(), fLengthInMSec);
    L_DATE->setText(Q(t.Date));
    L_Time->setText(Q(t.Time));
    L_Duration->setText(Q(t.Remaining));
}

void TF_Player::ShowRates(int64_t size, int rate, int64_t lengthMs) {
    L_sRate->setVisible(hs != nullptr);
    L_bRate->setVisible(hs != nullptr);
    L_sRate->setText(QStringLiteral("%1 kHz").arg(rate / 1000));
    // The average bit rate is undefined for an empty stream: then nothing shows.
    L_bRate->setText(lengthMs > 0 ? QStringLiteral("%1 kBps").arg(size * 8 / lengthMs) : QString());
}

void TF_Player::PlaySelected() {
    if (F_FrSearch1->SelectedFN.empty()) return;
    if (OpenRecording(F_FrSearch1->SelectedFN)) SB_PlayClick();
}

void TF_Player::SB_PlayClick() {
    if (!hs) return;
    hs->Update(500);
    ArmEndSync(); // a stream played again after its end is noticed again
    MySliderTrack(MMS_Vol2);
    MySliderTrack(MMS_Pan2);
    if (hs->Play(false)) {
        SB_Stop->setEnabled(true);
        SB_Pause->setEnabled(true);
        SB_Play->setEnabled(false);
        ++playsStarted_;
    } else {
        ShowMessage(QString(), QStringLiteral("Error #%1: Can't play stream").arg(hs->LastError()), QMessageBox::NoIcon);
    }
}

void TF_Player::SB_PauseClick() {
    if (!hs) return;
    if (hs->IsActive() == audio::PlaybackStream::Paused) hs->Play(false);
    else hs->Pause();
}

void TF_Player::SB_StopClick() {
    CloseStream();
    Spec->fftData.fill(0);
    Spec->Clear();
    Level_L->Clear();
    Level_R->Clear();
    L_bRate->clear();
    L_sRate->clear();
    L_Stereo->hide();
    MMS_Pos->setValue(0);
    MMS_Pos->setEnabled(false);
    SB_Play->setEnabled(true);
    SB_Stop->setEnabled(false);
    SB_Pause->setEnabled(false);
    // Stop means back to the start, ready to play.
    if (!dxBE_FileName->text().isEmpty()) OpenRecording(dxBE_FileName->text().toStdString(), startUnixMs_);
}

int TF_Player::PlayState() const {
    if (!hs) return 0;
    return hs->IsActive() == audio::PlaybackStream::Paused ? 2 : 1;
}

bool TF_Player::SeekRelative(int64_t ms) {
    if (!hs) return false;
    const int64_t p = std::llround(hs->BytesToSeconds(hs->Position()) * 1000.0) + ms;
    const int64_t len = std::llround(hs->BytesToSeconds(hs->LengthBytes()) * 1000.0);
    if (p < 0 || p > len) return false; // outside the stream: the position stays
    if (!hs->SetPosition(hs->SecondsToBytes(p / 1000.0))) return false;
    if (!PosThumbDown) {
        MMS_Pos->setValue(static_cast<int>(p));
        ShowPosition();
    }
    return true;
}

void TF_Player::MySliderTrack(QSlider* s) {
    if (s == MMS_Pos) {
        PosThumbDown = true;
        ShowPosition(); // the display follows the thumb; the stream moves on release
    } else if (s == MMS_Vol2) {
        if (hs) hs->SetVolume(MMS_Vol2->value() / 32768.0f);
    } else if (s == MMS_Pan2) {
        if (hs) hs->SetBalance(MMS_Pan2->value() / 16384.0f);
    }
}

void TF_Player::MMS_PosTrackEnd() {
    if (hs) hs->SetPosition(hs->SecondsToBytes(MMS_Pos->value() / 1000.0));
    PosThumbDown = false;
}

void TF_Player::MMHiTimer1Timer() {
    if (hs) {
        const uint32_t level = hs->Level();
        if (level == 0xFFFFFFFFu) LvL = LvR = 0;
        else {
            LvL = static_cast<int>(level & 0xFFFF);
            LvR = static_cast<int>(level >> 16);
        }
        Level_L->SetValue(LvL);
        Level_R->SetValue(LvR);
        hs->Fft(Spec->fftData.data());
        if (SampleRate > 0) Spec->Draw(512, SampleRate);
    }
    ++TimerPassCt;
    if (TimerPassCt % 10 != 0 || !hs || PosThumbDown) return;
    const auto a = hs->IsActive();
    if (a != audio::PlaybackStream::Playing && a != audio::PlaybackStream::Stalled) return;
    const int64_t p = std::llround(hs->BytesToSeconds(hs->Position()) * 1000.0);
    // A recording still being written grows while it plays: so does the slider's range.
    const int64_t len = std::llround(hs->BytesToSeconds(hs->LengthBytes()) * 1000.0);
    if (std::max(len, p) > fLengthInMSec) {
        fLengthInMSec = std::max(len, p);
        MMS_Pos->setMaximum(static_cast<int>(std::min<int64_t>(fLengthInMSec, INT32_MAX)));
    }
    MMS_Pos->setValue(static_cast<int>(std::min<int64_t>(p, INT32_MAX)));
    ShowPosition();
}

void TF_Player::EndOfStreamSync(uint64_t serial) {
    if (serial == 0 || serial != endSerial_) return; // stale or repeated: dropped
    endSerial_ = 0;
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    SB_Play->setEnabled(true);
    MMS_Pos->setValue(0);
    Spec->fftData.fill(0);
    ShowPosition();

    if (!hs || !current_) return;
    // The length as it is now: the file may have grown since it was opened.
    const int64_t length = std::llround(hs->BytesToSeconds(hs->LengthBytes()) * 1000.0);
    // The recorder may have opened the next file just now: list the day again
    // (keeping the selection) before deciding that nothing follows.
    if (!F_FrSearch1->Path.empty()) F_FrSearch1->Refresh();
    const auto next = NextRecording(FolderOf(tmpFileName), *current_, startUnixMs_, length);
    if (!next) return;
    const int day = static_cast<int>(DaysFromCivil(next->Next.Stamp.Year, next->Next.Stamp.Month, next->Next.Stamp.Day));
    if (FolderOf(next->Next.Path) == F_FrSearch1->Path) F_FrSearch1->ShowAndSelect(day, next->Next.Path);
    if (OpenRecording(next->Next.Path, next->StartUnixMs)) SB_PlayClick();
}

void TF_Player::DeviceLost(uint64_t serial) {
    if (serial != serial_ || !hs) return;
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    SB_Play->setEnabled(true);
    ShowMessage(T(18004), T(18588), QMessageBox::Warning);
}

void TF_Player::dxBE_FileNameButtonClick() {
    const tPlayPrms* loc = playersTag_ >= 1 ? &Pla.PlayLocations[static_cast<size_t>(playersTag_)] : nullptr;
    const QString file = QFileDialog::getOpenFileName(this, QString(), loc ? Q(loc->FilePath) : QString(), BuildOpenFilter());
    if (file.isEmpty()) return;
    if (!FileExists(file.toStdString())) {
        ShowMessage(T(18004), T(18586), QMessageBox::Critical);
        dxBE_FileName->setFocus();
        return;
    }
    OpenRecording(file.toStdString());
}

// ------------------------------------------------------------ window life

void TF_Player::CloseRequested() {
    // Open dialogs are cancelled first (a running save stops with its dialog).
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
    QTimer::singleShot(0, this, [this] { close(); });
}

void TF_Player::closeEvent(QCloseEvent* e) {
    MMHiTimer1->stop();
    CloseStream();
    SetKeyFilter(false);
    e->accept();
}

void TF_Player::SetKeyFilter(bool on) {
    if (on == keyFilterOn_ || !qApp) return;
    keyFilterOn_ = on;
    if (on) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
}

void TF_Player::changeEvent(QEvent* e) {
    if (e->type() == QEvent::ActivationChange) SetKeyFilter(isActiveWindow());
    QWidget::changeEvent(e);
}

bool TF_Player::eventFilter(QObject* o, QEvent* e) {
    if ((o == MMS_Vol2 || o == MMS_Pan2) && e->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) { // MySliderMouseDown
        auto* s = static_cast<QSlider*>(o);
        s->setValue((s->minimum() + s->maximum()) / 2);
        MySliderTrack(s);
        return true;
    }
    if (e->type() == QEvent::KeyPress && isActiveWindow() && !QApplication::activePopupWidget() &&
        !QApplication::activeModalWidget()) { // FormKeyDown: the window sees its keys first
        const int key = static_cast<QKeyEvent*>(e)->key();
        switch (key) {
        case Qt::Key_Escape: close(); return true;
        case Qt::Key_Space: SB_PauseClick(); return true;
        case Qt::Key_Left:
            if (PlayState() == 1) SeekRelative(-3000);
            return true;
        case Qt::Key_Right:
            if (PlayState() == 1) SeekRelative(3000);
            return true;
        case Qt::Key_F4: dxBE_FileNameButtonClick(); return true;
        default: break;
        }
    }
    return QWidget::eventFilter(o, e);
}

} // namespace mirel::player
