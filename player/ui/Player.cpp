/*
 * Runs the player window on top of session_, which opens, plays, seeks and meters a recording. The
 * search frame supplies the selected file. Methods such as Opened, Started, Stopped, Ended and
 * DeviceLost set the buttons, slider and labels for each playback state. A timer updates the
 * meters on every tick and the position on every tenth. The location, language and sound-card
 * menus are rebuilt from settings, and choices are written back to settings files. Window keys
 * come from an application-wide event filter that is installed only while the window is active.
 */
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
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

namespace mirel::player {

namespace {

QString T(int n) { return QString::fromStdString(GetText(n)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Index 0 in both tables is the combined "all supported" entry; indices 1 to 12 are one decoder
// type each, in the order of the present array.
const char* const AudioFileExtensions[13] = {"*", "ogg", "mp1", "mp2", "mp3", "wma", "wav", "cda", "flac", "aac", "m4a", "ape", "ac3"};
const char* const AudioFileTypeNames[13] = {"All Supported Types", "OGG Vorbis", "MPEG1 Layer I", "MPEG1 Layer II",
                                            "MPEG1 Layer III", "Windows Media Audio", "Microsoft Wave", "CD Audio Track",
                                            "Free Lossless Audio Codec", "Advanced Audio Coding", "MPEG4 AAC",
                                            "Monkey's Audio APE", "Dolby Digital AC3"};

// With n=0 it collects every present type; otherwise only type n. Example: with ogg and mp3
// present, n=0 gives "All Supported Types (*.ogg *.mp3)" and n=4 gives "MPEG1 Layer III (*.mp3)".
// It returns empty when nothing matches.
QString BuildTypeFilter(const std::array<bool, 13>& present, int n) {
    QString names;
    for (int i = 1; i <= 12; ++i) {
        if ((n != 0 && i != n) || !present[static_cast<size_t>(i)]) continue;
        names += QStringLiteral("*.%1 ").arg(QLatin1String(AudioFileExtensions[i]));
    }
    if (names.isEmpty()) return {};
    return QStringLiteral("%1 (%2)").arg(QLatin1String(AudioFileTypeNames[n]), names.trimmed());
}

// Keeps the text up to and including the last '/', so "/rec/a.mp3" gives "/rec/"; a name without a
// slash gives "./".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

} // namespace

// Entries are joined by ";;" as QFileDialog expects: the combined entry first, one entry per
// present decoder, and "All Files (*)" last. With no decoder present, only "All Files (*)"
// remains.
QString BuildOpenFilter(const std::array<bool, 13>& present) {
    QStringList parts;
    const QString all = BuildTypeFilter(present, 0);
    if (!all.isEmpty()) parts << all;
    for (int i = 1; i <= 12; ++i)
        if (present[static_cast<size_t>(i)]) parts << BuildTypeFilter(present, i);
    parts << QStringLiteral("All Files (*)");
    return parts.join(QStringLiteral(";;"));
}

// ------------------------------------------------------------------ window

TF_Player::~TF_Player() {
    // Removes the application filter, so no key event reaches a destroyed window.
    SetKeyFilter(false);
    session_->CloseStream(); // joins the playback thread before the window goes
}

QString TF_Player::CloseSocketPath() const { return closeServer_ ? closeServer_->Path() : QString(); }

// The text is also kept in lastMessage_. The box deletes itself when closed.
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
    // A missing language file is not read, but the texts are still applied. A read failure shows
    // the error and still applies. The choice is stored only when the settings file exists and the
    // id differs.
    if (tag == AppliedLanguage) return;
    for (QAction* a : PM_Languages->actions()) {
        a->setCheckable(true);
        a->setChecked(a->data().toInt() == tag);
    }
    AppliedLanguage = tag;
    const std::string file = programDir_ + LanguageFileName(tag);
    if (FileExists(file) && ReadLanguageFile(file) == LngReadFailed)
        ShowMessage(T(18184), QStringLiteral("LNG file cannot be read !"), QMessageBox::Critical);
    ApplyLanguage();
    if (FileExists(playerSettingsFile_) && tag != LanguageId) {
        WriteLanguageId(playerSettingsFile_, tag);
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
    // Rebuilt here because unnamed locations take localized captions.
    BuildLocationsMenu();
    for (QAction* a : PM_Players->actions())
        if (a->data().toInt() == playersTag_) L_Players->setText(a->text());
}

// ------------------------------------------------------------ locations

void TF_Player::BuildLocationsMenu() {
    // The action group, parented to the menu, makes the checks exclusive. Unusable locations get
    // no entry; an unnamed location 1 and the other unnamed ones take two different texts.
    PM_Players->clear();
    auto* group = new QActionGroup(PM_Players);
    for (int i = 1; i <= MaxLocations; ++i) {
        const tPlayPrms& p = playLocations_[static_cast<size_t>(i)];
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
        // Passing LastDT keeps the same day when the frame switches to the new location's folder.
        F_FrSearch1->Finalize();
        F_FrSearch1->Initialize(F_FrSearch1->LastDT, playLocations_[static_cast<size_t>(tag)].FilePath, false,
                                [this] { PlaySelected(); });
    }
}

void TF_Player::SB_LocationsClick() {
    // Nothing changes unless the dialog saved. If the current location is still usable, it is
    // reselected so its folder is read again; otherwise the first entry is used. With no entries,
    // L_Players stays cleared.
    if (!TF_Opts::Goster(playLocations_, locationsFile_, this)) return;
    BuildLocationsMenu();
    const tPlayPrms* cur = playersTag_ >= 1 ? &playLocations_[static_cast<size_t>(playersTag_)] : nullptr;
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
    // NextFN is only the next same-prefix entry of the listed day; the receiver of this signal
    // decides what actually continues the recording.
    emit SaveToFileRequested(Q(F_FrSearch1->SelectedFN), Q(F_FrSearch1->NextFN));
}

// ------------------------------------------------------------ output device

void TF_Player::BuildSoundCardMenu() {
    PM_SoundCard->clear();
    auto* group = new QActionGroup(PM_SoundCard);
    // Each action stores its device index, and the current device's name goes on the button.
    for (size_t n = 0; n < session_->OutputDevices().size(); ++n) {
        QAction* a = PM_SoundCard->addAction(Q(session_->OutputDevices()[n].name));
        a->setData(static_cast<int>(n));
        a->setCheckable(true);
        a->setChecked(static_cast<int>(n) == session_->OutputSoundCard());
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, n] { PM_SoundCardClick(static_cast<int>(n)); });
        if (static_cast<int>(n) == session_->OutputSoundCard()) SB_SoundCard->setText(a->text());
    }
}

void TF_Player::PM_SoundCardClick(int tag) {
    // Device 0 is refused here, and the checks go back to the current device.
    if (tag == 0) {
        ShowMessage(T(18004), QStringLiteral("You must select a soundcard!"), QMessageBox::Warning);
        for (QAction* a : PM_SoundCard->actions())
            a->setChecked(a->data().toInt() == session_->OutputSoundCard());
        return;
    }
    if (tag == session_->OutputSoundCard() || tag < 0 ||
        tag >= static_cast<int>(session_->OutputDevices().size()))
        return;
    // Playback is stopped before the device changes; the stream is then reopened on the new device
    // and the choice is saved to locationsFile_.
    SB_StopClick();
    session_->SetOutputSoundCard(tag);
    for (QAction* a : PM_SoundCard->actions()) {
        a->setChecked(a->data().toInt() == tag);
        if (a->data().toInt() == tag) SB_SoundCard->setText(a->text());
    }
    InitOutputDevice();
    WriteOutputSoundCard(locationsFile_, tag);
}

void TF_Player::InitOutputDevice() {
    // Each stream opens its own output on the chosen device: opening the file
    // again moves it there.
    session_->Reopen();
}

// ------------------------------------------------------------ playback

bool TF_Player::OpenRecording(const std::string& file, std::optional<int64_t> startUnixMs) {
    return session_->Open(file, startUnixMs);
}

void TF_Player::Opened() {
    dxBE_FileName->setText(Q(session_->CurrentFile()));
    L_Stereo->setVisible(session_->Channels() == 2);
    ShowRates(session_->FileBytes(), session_->SampleRate(), session_->LengthMs());
    // QSlider holds an int of milliseconds, so the range is capped at INT32_MAX.
    MMS_Pos->setRange(0, static_cast<int>(std::min<int64_t>(session_->LengthMs(), INT32_MAX)));
    MMS_Pos->setValue(0);
    MMS_Pos->setEnabled(true);
    ShowFileTimes();
    SB_Play->setEnabled(true);
    // Pause and Stop stay disabled until Started.
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
}

void TF_Player::OpenFailed(const std::string& file, int error) {
    dxBE_FileName->setText(Q(file));
    SB_Play->setEnabled(false);
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    MMS_Pos->setEnabled(false);
    ShowMessage(T(18184),
                Q(GetTextFmt(18221, {file})) + QStringLiteral(" (") + T(18181) + QStringLiteral(": ") +
                    QString::number(error) + QStringLiteral(")"),
                QMessageBox::Critical);
}

void TF_Player::ShowFileTimes() {
    L_DATE->setText(Q(LocalDateText(session_->StartUnixMs())));
    L_Time->setText(Q(LocalTimeText(session_->StartUnixMs())));
    L_Duration->setText(Q(DurationText(session_->LengthMs())));
}

void TF_Player::ShowPosition() {
    // Reads the slider value rather than the stream, so the display follows the thumb while it is
    // dragged.
    const PositionTexts t = PositionDisplay(session_->StartUnixMs(), MMS_Pos->value(), session_->LengthMs());
    L_DATE->setText(Q(t.Date));
    L_Time->setText(Q(t.Time));
    L_Duration->setText(Q(t.Remaining));
}

void TF_Player::ShowRates(int64_t size, int rate, int64_t lengthMs) {
    L_sRate->setVisible(session_->HasStream());
    L_bRate->setVisible(session_->HasStream());
    // Whole kHz: 44100 gives "44 kHz".
    L_sRate->setText(QStringLiteral("%1 kHz").arg(rate / 1000));
    // The average bit rate is undefined for an empty stream: then nothing shows.
    L_bRate->setText(lengthMs > 0 ? QStringLiteral("%1 kBps").arg(size * 8 / lengthMs) : QString());
}

void TF_Player::PlaySelected() {
    if (F_FrSearch1->SelectedFN.empty()) return;
    // Plays only when the open succeeded.
    if (OpenRecording(F_FrSearch1->SelectedFN)) SB_PlayClick();
}

void TF_Player::SB_PlayClick() {
    session_->Play();
}

void TF_Player::Started() {
    SB_Stop->setEnabled(true);
    SB_Pause->setEnabled(true);
    SB_Play->setEnabled(false);
}

void TF_Player::PlayFailed(int error) {
    ShowMessage(QString(), QStringLiteral("Error #%1: Can't play stream").arg(error), QMessageBox::NoIcon);
}

void TF_Player::SB_PauseClick() {
    session_->TogglePause();
}

void TF_Player::SB_StopClick() {
    session_->Stop();
}

void TF_Player::Stopped() {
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
}

int TF_Player::PlayState() const {
    return session_->PlayState();
}

bool TF_Player::SeekRelative(int64_t ms) {
    const std::optional<int64_t> p = session_->SeekRelative(ms);
    if (!p) return false;
    // The slider is left alone while the user holds the thumb.
    if (!PosThumbDown) {
        MMS_Pos->setValue(static_cast<int>(*p));
        ShowPosition();
    }
    return true;
}

void TF_Player::MySliderTrack(QSlider* s) {
    if (s == MMS_Pos) {
        PosThumbDown = true;
        ShowPosition(); // the display follows the thumb; the stream moves on release
    } else if (s == MMS_Vol2) {
        // Scales the slider value to a gain: 16384 gives 0.5.
        session_->SetVolume(MMS_Vol2->value() / 32768.0f);
    } else if (s == MMS_Pan2) {
        // 8192 gives 0.5.
        session_->SetBalance(MMS_Pan2->value() / 16384.0f);
    }
}

void TF_Player::MMS_PosTrackEnd() {
    session_->SeekTo(MMS_Pos->value());
    // The flag is cleared after the seek, so timer polling resumes at the new position.
    PosThumbDown = false;
}

void TF_Player::MMHiTimer1Timer() {
    if (session_->HasStream()) {
        const uint32_t level = session_->Level();
        // The left level is in the low 16 bits and the right in the high 16: 0x00200010 gives L=16
        // and R=32. The all-ones value reads as silence.
        if (level == 0xFFFFFFFFu) LvL = LvR = 0;
        else {
            LvL = static_cast<int>(level & 0xFFFF);
            LvR = static_cast<int>(level >> 16);
        }
        Level_L->SetValue(LvL);
        Level_R->SetValue(LvR);
        session_->Fft(Spec->fftData.data());
        if (session_->SampleRate() > 0) Spec->Draw(512, session_->SampleRate());
    }
    ++TimerPassCt;
    // The position is polled on every tenth tick only, and never during a drag or without a
    // stream.
    if (TimerPassCt % 10 != 0 || !session_->HasStream() || PosThumbDown) return;
    const int64_t lengthBefore = session_->LengthMs();
    const std::optional<int64_t> p = session_->PollPosition();
    if (!p) return;
    // A recording still being written grows while it plays: so does the slider's range.
    if (session_->LengthMs() != lengthBefore)
        MMS_Pos->setMaximum(static_cast<int>(std::min<int64_t>(session_->LengthMs(), INT32_MAX)));
    MMS_Pos->setValue(static_cast<int>(std::min<int64_t>(*p, INT32_MAX)));
    ShowPosition();
}

void TF_Player::Ended() {
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    SB_Play->setEnabled(true);
    MMS_Pos->setValue(0);
    Spec->fftData.fill(0);
    ShowPosition();
}

void TF_Player::LookingForNext() {
    // The recorder may have opened the next file just now: the day is listed
    // again (keeping the selection) before the session decides that nothing follows.
    if (!F_FrSearch1->Path.empty()) F_FrSearch1->Refresh();
}

void TF_Player::RunningOnInto(const Continuation& next) {
    const int day =
        static_cast<int>(DaysFromCivil(next.Next.Stamp.Year, next.Next.Stamp.Month, next.Next.Stamp.Day));
    // Follows the continuation only when its file is in the listed folder; both paths end in '/'.
    // Otherwise the list stays as it is.
    if (FolderOf(next.Next.Path) == F_FrSearch1->Path) F_FrSearch1->ShowAndSelect(day, next.Next.Path);
}

void TF_Player::DeviceLost() {
    SB_Pause->setEnabled(false);
    SB_Stop->setEnabled(false);
    SB_Play->setEnabled(true);
    ShowMessage(T(18004), T(18588), QMessageBox::Warning);
}

// ------------------------------------------------------------ titles

void TF_Player::LB_TitlesFill() {
    const Recording* r = F_FrSearch1->Selected();
    const std::string file = r ? r->Path : std::string();
    // Cached by path: reselecting the same file does not read its titles again, and no selection
    // gives an empty list.
    if (file == titlesFile_) return;
    titlesFile_ = file;
    titles_ = file.empty() ? std::vector<RecordingTitle>{} : RecordingTitles(file);
    LB_Titles->clear();
    for (const RecordingTitle& t : titles_) {
        auto* item = new QListWidgetItem(Q(t.Time) + QStringLiteral("  ") + Q(t.Text), LB_Titles);
        item->setToolTip(Q(t.Date + " " + t.Time + "  " + t.Text));
    }
}

void TF_Player::LB_TitlesDblClick() {
    const int row = LB_Titles->currentRow();
    if (row < 0 || static_cast<size_t>(row) >= titles_.size() || titlesFile_.empty()) return;
    const int64_t at = titles_[static_cast<size_t>(row)].OffsetMs;
    // Opens the titles' file first when another file, or none, is loaded.
    if (!session_->HasStream() || session_->CurrentFile() != titlesFile_) {
        if (!OpenRecording(titlesFile_)) return;
    }
    session_->SeekTo(at);
    if (!PosThumbDown) {
        MMS_Pos->setValue(static_cast<int>(std::min<int64_t>(at, INT32_MAX)));
        ShowPosition();
    }
    const auto activity = session_->Stream()->IsActive();
    // A paused stream is resumed, a stopped one is started, and a playing or stalled one just
    // continues from the new point.
    if (activity == audio::PlaybackStream::Paused)
        SB_PauseClick();
    else if (activity != audio::PlaybackStream::Playing && activity != audio::PlaybackStream::Stalled)
        SB_PlayClick();
}

void TF_Player::dxBE_FileNameButtonClick() {
    const tPlayPrms* loc = playersTag_ >= 1 ? &playLocations_[static_cast<size_t>(playersTag_)] : nullptr;
    // Starts in the current location's folder, with the filter built from the decoders that are
    // present.
    const QString file = QFileDialog::getOpenFileName(this, QString(), loc ? Q(loc->FilePath) : QString(),
                                                      BuildOpenFilter(session_->DecoderPresent()));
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
    // Queued to the event loop, so the exec() of each rejected dialog can return before the window
    // closes.
    QTimer::singleShot(0, this, [this] { close(); });
}

void TF_Player::closeEvent(QCloseEvent* e) {
    // The timer stops before the stream closes, so no tick polls a stream that is closing.
    MMHiTimer1->stop();
    session_->CloseStream();
    SetKeyFilter(false);
    e->accept();
}

void TF_Player::SetKeyFilter(bool on) {
    // Returns early when the state is unchanged or there is no application object.
    if (on == keyFilterOn_ || !qApp) return;
    keyFilterOn_ = on;
    if (on) qApp->installEventFilter(this);
    else qApp->removeEventFilter(this);
}

void TF_Player::changeEvent(QEvent* e) {
    // Taking keys only while active keeps the window's shortcuts out of other windows.
    if (e->type() == QEvent::ActivationChange) SetKeyFilter(isActiveWindow());
    QWidget::changeEvent(e);
}

bool TF_Player::eventFilter(QObject* o, QEvent* e) {
    // A right click centres the volume or balance and applies it at once; the press is consumed.
    if ((o == MMS_Vol2 || o == MMS_Pan2) && e->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(e)->button() == Qt::RightButton) { // MySliderMouseDown
        auto* s = static_cast<QSlider*>(o);
        s->setValue((s->minimum() + s->maximum()) / 2);
        MySliderTrack(s);
        return true;
    }
    if (o == LB_Titles && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            LB_TitlesDblClick();
            return true;
        }
    }
    // Keys are consumed application-wide while no popup or modal dialog is active, including in
    // editable fields. Left and Right seek 3 seconds only in play state 1.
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
