// The main window's input panel: the sound-card and input-line menus, the
// volume slider and the compressor switch; a change of device or line stops
// and restarts the channels around it.
#include "ui/MainWindow.h"

#include "audio/AudioInput.h"
#include "engine/FrDisp.h"
#include "engine/RecEngine.h"
#include "headless/SingleInstance.h"
#include "language/LanguageMenu.h"
#include "language/ML.h"
#include "language/QtText.h"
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
    // A saved number that is out of range falls back to device 0, for example 5 with three
    // devices, and SetSoundcard writes that back so the settings and the menu agree. An empty list
    // has already returned above with a blank button.
    const int mark = Soundcard() >= 0 && Soundcard() < actions.size() ? Soundcard() : 0;
    actions[mark]->setChecked(true);
    SetSoundcard(mark);
    SB_SoundCard->setText(actions[mark]->text());
}

void TF_MirelRecMF::FillInputMenu() {
    // Reset first, so that when there is no input the index stays -1 and the menu stays empty.
    // SelectInputLine then returns early.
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
    // Only an index below the action count gets marked and named on the button. Any other result
    // leaves the button without text.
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
    // The volume argument here is -1.0f, while the slider passes its position over 100. Failure
    // codes -1 and 37 pass silently, and any other failure shows a warning with its number.
    int code = 0;
    if (!input_->SetLine(InputLineIndex, true, -1.0f, &code) && code != -1 && code != 37)
        ShowMessage(MsgIcon::Warning, MsgTitle,
                    QStringLiteral("Cannot set input ! (Error Code:%1)").arg(code));
}

void TF_MirelRecMF::StopAllForInputChange(std::initializer_list<int> order) {
    // Each listed channel is stopped in the given order through the engine's own channel object.
    // Its start tag is cleared before the stop call.
    for (int n : order) {
        TF_FrDisp& f = engine_->Fr(n);
        f.SB_Start_Tag = -1; // stopped by the operator's change: no refusal applies
        f.SB_StopClick(false);
    }
}

void TF_MirelRecMF::SaveDeviceChoice() {
    if (!engine_) return;
    // Writes the whole settings, then stores the device's name beside its number. The name is only
    // written when the number indexes InputDevNames.
    WriteRecSettings(engine_->Paths(), engine_->Settings(), true, engine_->Log());
    if (Soundcard() >= 0 && Soundcard() < static_cast<int>(InputDevNames.size()))
        WriteRecSettingsKey(engine_->Paths(), "GENERAL", DeviceNameKey,
                            InputDevNames[static_cast<size_t>(Soundcard())], engine_->Log());
}

void TF_MirelRecMF::PM_SoundcardClick(QAction* item) {
    const int tag = item->data().toInt();
    const auto actions = PM_SoundCard->actions();
    // Picking the device that is already chosen does nothing.
    if (tag == Soundcard()) return;
    // While any channel is encoding, the operator must confirm. On a refusal the current device is
    // checked again, because the exclusive group has already moved the check to the clicked item.
    if (AnyEncoding() &&
        !Ask(MsgTitle, T(18424) + QStringLiteral("\n") + T(18426) + QStringLiteral("\n\n") + T(18020))) {
        if (Soundcard() >= 0 && Soundcard() < actions.size()) actions[Soundcard()]->setChecked(true);
        return;
    }
    item->setChecked(true);
    SetSoundcard(tag);
    SB_SoundCard->setText(item->text());
    // Channels are stopped before the input restarts. A device change stops them in the order 2,
    // 3, 1.
    StopAllForInputChange({2, 3, 1});
    if (input_ && engine_) {
        // The restart callback selects the new device, rebuilds the line menu from that device's
        // lines and then switches the marked line on. FillInputMenu must run first because it sets
        // InputLineIndex, which SelectInputLine uses.
        engine_->RestartInput([this] {
            std::string why;
            if (!input_->SelectDevice(Soundcard(), &why))
                ShowMessage(MsgIcon::Warning, MsgTitle,
                            QStringLiteral("RecordSetDevice failed ! (ErrCode :%1)").arg(Q(why)));
            FillInputMenu();
            SelectInputLine();
        });
    }
    // These run right after RestartInput returns, so the volume cache and the saved device name
    // follow the new choice.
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
    // Set before the restart, so that SelectInputLine inside the callback switches on the newly
    // picked line. A line change writes nothing to the settings file.
    InputLineIndex = tag;
    SB_Input->setText(item->text());
    StopAllForInputChange({1, 2, 3});
    if (input_ && engine_) engine_->RestartInput([this] { SelectInputLine(); });
    RefreshVolumeCache();
}

void TF_MirelRecMF::MMS_VolChange(int pos) {
    ST_Vol->setText(QString::number(pos));
}

void TF_MirelRecMF::MMS_VolTrack(int pos) {
    // Slider positions 0..100 become 0.0..1.0 for the mixer, so 75 is sent as 0.75. cachedVol_
    // takes the same value, so the poll does not show the old reading.
    EnableGetVolume = false; // the poll stops copying the mixer onto the slider
    CurVol = pos;
    cachedVol_ = pos;
    if (input_) input_->SetLine(InputLineIndex, true, static_cast<float>(pos) / 100.0f, nullptr);
}

void TF_MirelRecMF::MMS_VolTrackEnd() {
    EnableGetVolume = true;
}

void TF_MirelRecMF::MMS_VolRightClick() {
    // The middle of the range, (0 + 100) / 2 = 50.
    MMS_Vol->setValue((MMS_Vol->minimum() + MMS_Vol->maximum()) / 2);
    // Applied at once, as during a drag; the slider stays detached from the
    // mixer until the next drag ends.
    MMS_VolTrack(MMS_Vol->value());
}

void TF_MirelRecMF::C_Comp_ActiveClick(bool bySender) {
    if (!engine_) return;
    // From the checkbox click, bySender is true and flips the stored setting. Otherwise the box is
    // only redrawn from the settings. Either way, the checkbox follows the engine's settings
    // rather than its own state.
    if (bySender) ChangeGeneral([](RecSettings& s) { s.CompressorOn = !s.CompressorOn; });
    const bool on = engine_->Settings().CompressorOn;
    C_Comp_Active->setChecked(on);
    // Green text when the compressor is on, teal when it is off.
    C_Comp_Active->setStyleSheet(on ? QStringLiteral("color: #00ff00;") : QStringLiteral("color: #008080;"));
    if (bySender) {
        if (input_) input_->SetCompressor(on);
        // Only a user click pushes the switch to the input and writes COMPRESSOR as "1" or "0".
        WriteRecSettingsKey(engine_->Paths(), "GENERAL", "COMPRESSOR", on ? "1" : "0", engine_->Log());
    }
}

// ------------------------------------------------------- general choices

int TF_MirelRecMF::Soundcard() const {
    // Reads 0 when there is no engine yet.
    return engine_ ? engine_->Settings().InputSoundcard : 0;
}

void TF_MirelRecMF::SetSoundcard(int n) {
    // Changes the setting only when the value differs, so picking the same number never reaches
    // ApplySettings.
    if (Soundcard() != n) ChangeGeneral([n](RecSettings& s) { s.InputSoundcard = n; });
}

void TF_MirelRecMF::ChangeGeneral(const std::function<void(RecSettings&)>& change) {
    if (!engine_) return;
    // Copies the current settings, lets the callback edit the copy, and hands the whole copy back
    // to the engine.
    RecSettings s = engine_->Settings();
    change(s);
    engine_->ApplySettings(s, {});
}

} // namespace mirel::rec
