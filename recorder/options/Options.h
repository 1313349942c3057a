// TF_Options: the options dialog of the recorder. One page per channel
// (TF_FrOpt), the two start-up switches, save and close.
//
// Opening it from the main window (B_Settings):
//     auto* d = mirel::opt::TF_Options::Goster(this, activeChannel, &engine);
//     connect(d, &TF_Options::OptionsSaved, ...);   // after every save
//     connect(d, &TF_Options::Closed, ...);         // Closed(Saved) once, when it closes
// Goster returns at once: the dialog is window-modal over its parent but runs
// no event loop of its own, so the engine's ticks go on. A second call while
// it is open raises the open one. It deletes itself when closed. F_Options is
// the open dialog (or nullptr); the main window's 1-second tick calls
// F_Options->SetClockText(ClockText).
//
// The dialog works on a copy of the settings it was opened with (the engine's,
// or those of an OptionsSource). A save validates every page, writes the
// changed plans and the settings file, and only when every write succeeded
// takes the new settings as its own (Settings()), rebuilds the changed
// channels' event lists, hands them to the engine when one is given (which
// finds their next event and refreshes the channels' displays) and starts the
// cleanup of channels 1 and 2.
//
// Threads: main thread only.
#pragma once

#include "settings/ErrorLog.h"
#include "settings/InstallPaths.h"
#include "settings/RecSettings.h"

#include <QDialog>

#include <array>
#include <functional>

class QCheckBox;
class QFileDialog;
class QLabel;
class QPushButton;
class QTabWidget;

namespace mirel::rec {
class TRecEngine;
}

namespace mirel::opt {

class TF_FrOpt;

// What the dialog edits and where a save goes, when no engine is given.
struct OptionsSource {
    RecSettings Settings;           // shown, and replaced by each save
    InstallPaths Paths;             // the settings file, the plans' files, the plug-ins
    const ErrorLog* Log = nullptr;  // required: why a write failed
    std::function<TDateTime()> Now; // the clock (none: the wall clock)
};

class TF_Options : public QDialog {
    Q_OBJECT
public:
    // engine: the running engine, whose settings, paths, log and clock the
    // dialog uses and to which a save hands the new settings.
    TF_Options(QWidget* parent, rec::TRecEngine& engine);
    // Without an engine: the settings and paths of src.
    TF_Options(QWidget* parent, OptionsSource src);
    ~TF_Options() override; // FormDestroy

    // Creates the dialog on page Index (1..3), opens it and returns at once.
    static TF_Options* Goster(QWidget* parent, int Index, rec::TRecEngine& engine);
    static TF_Options* Goster(QWidget* parent, int Index, OptionsSource src);
    // The settings shown; after a save, the saved ones.
    const RecSettings& Settings() const { return src_.Settings; }
    // Steps of Goster before the dialog is shown (tests call it directly).
    void Prepare(int Index);

    // The save; true when everything was written and applied.
    bool B_SaveClick();
    // FormClose: true when the dialog may close.
    bool FormClose();
    void SetClockText(const QString& text);
    TF_FrOpt* Page(int n) const { return pages_[static_cast<size_t>(n)]; }

    // A save succeeded while the dialog was open.
    bool Saved = false;

    QTabWidget* PC = nullptr;
    QWidget *TS1 = nullptr, *TS2 = nullptr, *TS3 = nullptr;
    TF_FrOpt *F_FrOpt1 = nullptr, *F_FrOpt2 = nullptr, *F_FrOpt3 = nullptr;
    QPushButton *B_Save = nullptr, *B_Close = nullptr;
    QCheckBox *C_Hide = nullptr, *C_ShowCounter = nullptr;
    QLabel* L_CurrentDT = nullptr;
    QFileDialog* OD1 = nullptr;

signals:
    void OptionsSaved();
    void Closed(bool saved);

protected:
    void closeEvent(QCloseEvent* e) override;
    void reject() override; // Escape does not close the dialog (FormKeyDown does nothing)

private:
    bool PostPendingRows();
    QWidget* CheckChannelsApart();
    void MyModify();

    void Build();
    static TF_Options* Raise();
    static TF_Options* Open(TF_Options* d, QWidget* parent, int Index);
    TDateTime CurrentDT() const;

    rec::TRecEngine* engine_ = nullptr;
    OptionsSource src_;
    std::array<TF_FrOpt*, 4> pages_{};
    bool closing_ = false;
};

// The open options dialog, or nullptr.
extern TF_Options* F_Options;

} // namespace mirel::opt
