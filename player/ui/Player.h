// TF_Player: the player's main window. Locations and the search frame on the
// left, the file field, the output device, the display (date, time, time
// left, level meters, spectrum, rates), the position, volume and balance
// sliders and the transport buttons. Plays through the audio layer and runs
// on into the recording that continues the current one.
//
// Main thread only; the audio layer's notifications are posted here.
#pragma once

#include "audio/Playback.h"
#include "core/DayList.h"
#include "core/Locations.h"

#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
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

// Process-wide state of the player.
struct PlayerState {
    std::string ProgramDir;         // ends with "/"
    std::string PlayerSettingsFile; // the player's own MirelPla.ini
    std::string LocationsFile;      // where the locations come from
    tPlayLocations PlayLocations;
    int LocationCount = 0;
    int OutputSoundCard = 0;
    std::vector<audio::OutputDevice> OutputDevices; // index = device number
    std::array<bool, 13> DecoderPresent{};          // [1..12]
};
extern PlayerState Pla;

// The filter of the open dialog, built from the formats that can be decoded.
QString BuildOpenFilter();

class TF_Player : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool HasParams = false; // started with a settings file: the locations cannot be edited
        bool HasLeft = false, HasTop = false;
        int Left = 0, Top = 0;
        bool ListenForClose = true; // the player-<pid> socket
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
    audio::PlaybackStream* Stream() const { return hs.get(); }
    const std::string& CurrentFile() const { return tmpFileName; }
    int64_t LengthMs() const { return fLengthInMSec; }
    int64_t StartUnixMs() const { return startUnixMs_; }
    int PlayerTag() const { return playersTag_; }
    // The last message shown (boxes are not modal; tests read it here).
    const QString& LastMessage() const { return lastMessage_; }
    int PlaysStarted() const { return playsStarted_; } // files whose play was started (run-on counting)
    QString CloseSocketPath() const;

    // Controls, by their names.
    QWidget* P_Top = nullptr;
    QToolButton *SB_Locations = nullptr, *SB_Players = nullptr, *SB_SoundCard = nullptr, *SB_Language = nullptr;
    QLabel* L_Players = nullptr;
    TF_FrSearch* F_FrSearch1 = nullptr;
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
    std::string tmpFileName;
    int SampleRate = 0;
    int64_t fLengthInBytes = 0;
    int64_t fLengthInMSec = 0;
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
    std::unique_ptr<audio::PlaybackStream> OpenAudioStream(const std::string& file, int* error);
    void ArmEndSync();
    void EndOfStreamSync(uint64_t serial);
    void DeviceLost(uint64_t serial);
    void CloseStream();
    void ShowFileTimes();
    void ShowRates(int64_t size, int rate, int64_t lengthMs);
    void ShowMessage(const QString& title, const QString& text, int icon);
    void MySliderTrack(QSlider* s);
    void BuildSoundCardMenu();
    void SetKeyFilter(bool on);

    std::unique_ptr<audio::PlaybackStream> hs;
    uint64_t serial_ = 0;    // of the armed end notification
    uint64_t endSerial_ = 0; // the one that may still arrive (0: none)
    int64_t startUnixMs_ = 0;
    std::optional<Recording> current_;
    int playersTag_ = 0;
    bool hasParams_ = false;
    QString lastMessage_;
    int playsStarted_ = 0;
    bool keyFilterOn_ = false;
    std::unique_ptr<CloseServer> closeServer_;
};

} // namespace mirel::player
