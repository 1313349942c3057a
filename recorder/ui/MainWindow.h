// TF_MirelRecMF: the recorder's main window, a view over the engine. Three
// tabs with the channel frames, the input panel (device, line, volume,
// compressor, level meters), the clock, the now-playing and error lines,
// the language menu, hiding to the notification area, the player button.
//
// Threads: main thread only. The engine's own ticks run the plan; the
// window's two timers only draw (clock, durations, meters, volume).
#pragma once

#include "engine/Reporter.h"
#include "settings/RecSettings.h"

#include <QIcon>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QSystemTrayIcon;
class QTabWidget;
class QToolButton;

namespace mirel {
class tLevel;
namespace audio {
class AudioInput;
}
} // namespace mirel

namespace mirel::rec {

class TRecEngine;
class TF_FrDispView;
class TF_Counter;

extern const char* const AppTitle;
// The settings key that keeps the input device's name beside its number, so
// a device plugged in or out cannot shift the choice.
extern const char* const DeviceNameKey;

struct WindowOptions {
    // A device chosen on the command line (number in the input's list), or -1:
    // the saved choice (by name first, then by number).
    int ForcedDevice = -1;
    // The window's drawing timers (tests call Timer1Timer/Timer2Timer).
    bool Timers = true;
};

class TF_MirelRecMF : public QWidget {
    Q_OBJECT
public:
    explicit TF_MirelRecMF(QWidget* parent = nullptr);
    ~TF_MirelRecMF() override;

    // FormCreate: languages, devices and line, then the engine's start (the
    // channels, the input, the ticks) and the window's own timers.
    void FormCreate(TRecEngine& engine, audio::AudioInput* input, WindowOptions opt = {});
    // Stops everything (players, timers, channels, input); idempotent.
    void FormDestroy();
    // Closing without the question (SIGTERM).
    void CloseWithoutAsking();

    // Handlers under their names.
    void Timer1Timer();
    void Timer2Timer();
    void SB_HideClick();
    void ShowFromTray(); // the tray's double-click / a second copy's SHOW
    void PCChange(int index);
    void LanguageItemClick(QAction* item);
    void ApplyLanguage();
    void PM_SoundcardClick(QAction* item);
    void PM_InputClick(QAction* item);
    void MMS_VolChange(int pos);
    void MMS_VolTrack(int pos);
    void MMS_VolTrackEnd();
    void MMS_VolRightClick();
    void C_Comp_ActiveClick(bool bySender);
    void B_PlayerClick();
    void B_SettingsClick();
    void L_WebLinkClick();
    void CtrlSpace();

    // Reporter side.
    void ShowMessage(MsgIcon icon, const QString& caption, const QString& text);
    bool Ask(const QString& caption, const QString& text);
    void ShowErrorLine(const QString& text);
    // The engine's active alarms in the error line and the tray (each second).
    void ShowAlarms();
    // What ShowAlarms shows now (empty: no alarm).
    QString AlarmText() const { return alarmText_; }
    void HideErrorLine();
    void ShowCountdown(int seconds, const QString& message, std::function<void(int)> done);
    void ChannelChanged(int channel);

    // Tests: answers to questions instead of boxes; messages shown so far.
    std::function<bool(const QString& caption, const QString& text)> AskHook;
    // Called once the window has closed and everything has stopped.
    std::function<void()> OnClosed;
    QStringList Messages;
    // The folder of the language files (set to the program's folder by FormCreate).
    std::string LanguageDir;
    TF_Counter* Counter() const { return counter_; }
    bool TrayShown() const;
    bool TrayAvailable() const;
    QIcon TapeIcon(int i) const { return tapeIcons_[static_cast<size_t>(i)]; }

    // Controls (object names as their names).
    QTabWidget* PC = nullptr;
    std::array<TF_FrDispView*, 4> Fr{};
    QFrame* mmPF1 = nullptr;
    QSlider* MMS_Vol = nullptr;
    QLabel* ST_Vol = nullptr;
    QToolButton *SB_SoundCard = nullptr, *SB_Input = nullptr, *SB_Language = nullptr, *SB_Hide = nullptr;
    QCheckBox* C_Comp_Active = nullptr;
    QLabel *L_CurrentDT = nullptr, *P_TagInfo = nullptr, *P_LastErr = nullptr, *L_WebLink = nullptr;
    QPushButton *B_Player = nullptr, *B_Settings = nullptr;
    QMenu *PM_SoundCard = nullptr, *PM_Input = nullptr, *PM_Languages = nullptr;
    tLevel *Level_L = nullptr, *Level_R = nullptr;
    QTimer Timer1, Timer2, Timer_Error;

    // Fields.
    int CurVol = -1;
    bool EnableGetVolume = true;
    int InputLineIndex = -1;
    int IconIndex = 0;
    std::vector<std::string> InputDevNames;
    QString MsgTitle, ErrTitle;

protected:
    void closeEvent(QCloseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void BuildControls();
    void FillDeviceMenu();
    void FillInputMenu();
    void SelectInputLine(); // switches the marked line on
    void RefreshVolumeCache();
    void SaveDeviceChoice();
    // The window's general choices live in the engine's settings (where the
    // options dialog and the next save find them): the recording device and
    // the compressor switch.
    int Soundcard() const;
    void SetSoundcard(int n);
    void ChangeGeneral(const std::function<void(RecSettings&)>& change);
    void StopAllForInputChange(std::initializer_list<int> order);
    void AppMinimize();
    void AppRestore();
    void SetTabImage(int channel);
    bool AnyEncoding() const;

    TRecEngine* engine_ = nullptr;
    audio::AudioInput* input_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QString alarmText_, trayTip_;
    void ApplyTrayTip(); // the tray's tip: trayTip_, and the alarms
    std::array<QIcon, 4> tapeIcons_;
    std::array<QIcon, 2> tabIcons_;
    TF_Counter* counter_ = nullptr;
    int cachedVol_ = -1;     // the mixer's volume as last read (percent)
    int volumeAge_ = 0;      // 1-second ticks since the cache was read
    bool destroyed_ = false, noAsk_ = false, created_ = false;
};

} // namespace mirel::rec
