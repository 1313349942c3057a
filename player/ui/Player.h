// TF_Player: the player's main window. Locations and the search frame on the
// left, beside them the titles that aired during the selected recording
// (a double click or Enter plays from there), the file field, the output
// device, the display (date, time, time left, level meters, spectrum,
// rates), the position, volume and balance sliders and the transport buttons. A view over its PlaySession,
// which plays and runs on into the recording that continues the current one.
//
// Main thread only; the audio layer's notifications are posted here.
#pragma once

#include "audio/Playback.h"
#include "core/DayList.h"
#include "core/Locations.h"
#include "core/PlaySession.h"
#include "core/RecordingTitles.h"

#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace mirel {
class tLevel;
class tSpectrum;
}

namespace mirel::player {

class TF_FrSearch;
class CloseServer;

// The filter of the open dialog, built from the formats that can be decoded
// (present[1..12], the catalogue's format numbers).
QString BuildOpenFilter(const std::array<bool, 13>& present);

class TF_Player : public QWidget, private PlaySessionView {
    Q_OBJECT
public:
    struct Options {
        bool HasParams = false; // started with a settings file: the locations cannot be edited
        bool HasLeft = false, HasTop = false;
        int Left = 0, Top = 0;
        bool ListenForClose = true; // the player-<pid> socket
        std::string ProgramDir;     // ends with "/": languages
        std::string PlayerSettingsFile; // the player's own MirelPla.ini
        std::string LocationsFile;      // where the locations come from
    };
    explicit TF_Player(const Options& o, QWidget* parent = nullptr);
    ~TF_Player() override;

    // Playback (main thread).
    bool OpenRecording(const std::string& file, std::optional<int64_t> startUnixMs = std::nullopt);
    void PlaySelected();
    void SB_PlayClick();
    void SB_PauseClick();
    void SB_StopClick();
    int PlayState() const; // 0 no stream, 2 paused, 1 otherwise
    bool SeekRelative(int64_t ms);
    void ShowPosition();
    void MMHiTimer1Timer();
    void MMS_PosTrackEnd();
    void dxBE_FileNameButtonClick();
    // The titles of the recording selected in the search frame (read again
    // when another one is selected); a double click or Enter on one plays
    // that recording from the title's offset.
    void LB_TitlesFill();
    void LB_TitlesDblClick();
    const std::vector<RecordingTitle>& Titles() const { return titles_; }

    // Window.
    void PM_SoundCardClick(int tag);
    void PM_PlayersClick(int tag);
    void PM_LanguagesClick(int tag);
    void SB_LocationsClick();
    void B_SaveToFileClick();
    void BuildLocationsMenu();
    void ApplyLanguage();
    void InitOutputDevice();
    // The close request of the socket: open dialogs are cancelled, then the window closes.
    void CloseRequested();

    // State for the rest of the player and for tests.
    TF_FrSearch* Search() const { return F_FrSearch1; }
    PlaySession& Session() const { return *session_; }
    audio::PlaybackStream* Stream() const { return session_->Stream(); }
    const std::string& CurrentFile() const { return session_->CurrentFile(); }
    int64_t LengthMs() const { return session_->LengthMs(); }
    int64_t StartUnixMs() const { return session_->StartUnixMs(); }
    int PlayerTag() const { return playersTag_; }
    const tPlayLocations& PlayLocations() const { return playLocations_; }
    // The last message shown (boxes are not modal; tests read it here).
    const QString& LastMessage() const { return lastMessage_; }
    // Files whose play was started (run-on counting).
    int PlaysStarted() const { return session_->PlaysStarted(); }
    QString CloseSocketPath() const;

    // Controls, by their names.
    QWidget* P_Top = nullptr;
    QToolButton *SB_Locations = nullptr, *SB_Players = nullptr, *SB_SoundCard = nullptr, *SB_Language = nullptr;
    QLabel* L_Players = nullptr;
    TF_FrSearch* F_FrSearch1 = nullptr;
    QListWidget* LB_Titles = nullptr;
    QPushButton* B_SaveToFile = nullptr;
    QLabel* L_File = nullptr;
    QLineEdit* dxBE_FileName = nullptr;
    QToolButton* dxBE_FileNameButton = nullptr;
    QWidget* mmP7 = nullptr;
    QLabel *L_DATE = nullptr, *L_Time = nullptr, *L_Duration = nullptr;
    QLabel *L_Date_A = nullptr, *L_Time_A = nullptr, *L_Duration_A = nullptr;
    QLabel *L_sRate = nullptr, *L_bRate = nullptr, *L_Stereo = nullptr;
    QSlider *MMS_Pos = nullptr, *MMS_Vol2 = nullptr, *MMS_Pan2 = nullptr;
    QToolButton *SB_Play = nullptr, *SB_Stop = nullptr, *SB_Pause = nullptr;
    QMenu *PM_Players = nullptr, *PM_SoundCard = nullptr, *PM_Languages = nullptr;
    QTimer* MMHiTimer1 = nullptr;
    tLevel *Level_L = nullptr, *Level_R = nullptr;
    tSpectrum* Spec = nullptr;

    // Fields.
    bool PosThumbDown = false;
    int LvL = 0, LvR = 0;
    int TimerPassCt = 0;

signals:
    // A save dialog (another piece of the player) hooks in here: the selected
    // file and the one after it.
    void SaveToFileRequested(const QString& selectedFN, const QString& nextFN);

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    // Set-up steps of the constructor, in this order.
    void CreateControls();
    void CreateDisplay();
    void CreateSliders();
    void CreateTransport();
    void CreateMenus();
    void ArrangeControls();
    void FillLanguages();
    void LoadPlayLocations();
    void StartLocationAndLanguage();
    void ListOutputDevices();
    void ResetDisplay();
    void ApplyColours();
    void CreateMeters();
    void ConnectHandlers();
    void StartTimer();
    void PlaceWindow(const Options& o);
    void ListenForCloseRequests();

    // The session's view (PlaySessionView).
    void Opened() override;
    void OpenFailed(const std::string& file, int error) override;
    void Started() override;
    void PlayFailed(int error) override;
    void Stopped() override;
    void Ended() override;
    void LookingForNext() override;
    void RunningOnInto(const Continuation& next) override;
    void DeviceLost() override;

    void ShowFileTimes();
    void ShowRates(int64_t size, int rate, int64_t lengthMs);
    void ShowMessage(const QString& title, const QString& text, int icon);
    void MySliderTrack(QSlider* s);
    void BuildSoundCardMenu();
    void SetKeyFilter(bool on);

    std::unique_ptr<PlaySession> session_;
    std::string programDir_, playerSettingsFile_, locationsFile_;
    tPlayLocations playLocations_;
    int playersTag_ = 0;
    bool hasParams_ = false;
    QString lastMessage_;
    bool keyFilterOn_ = false;
    std::unique_ptr<CloseServer> closeServer_;
    std::string titlesFile_; // the recording LB_Titles lists
    std::vector<RecordingTitle> titles_;
};

} // namespace mirel::player
