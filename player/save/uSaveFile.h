// The save dialog TF_SaveFile: a byte copy of the selected recording, or a
// stretch of it (start time, duration, output format) encoded afresh, which
// may run on into the recording that continues it. The work runs in a
// SaveJob's worker thread; the dialog only shows its progress. While a save
// runs, B_Stop, Esc and closing the dialog all stop it (after a question).
//
// Entry point for the player's B_SaveToFile: TF_SaveFile::Goster.
#pragma once

#include "save/SaveJob.h"
#include "save/SavePlan.h"
#include "settings/DateTime.h"
#include "settings/InstallPaths.h"

#include <QDialog>
#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimeEdit;

namespace mirel::player {

// What a save needs from the program: the encoder plug-ins, the temporary
// folder and where its error lines go.
struct SaveSetup {
    PluginSet Plugins;
    std::string TempDir;
    std::function<void(const std::string&)> Log;
};

class TF_SaveFile : public QDialog {
    Q_OBJECT
public:
    explicit TF_SaveFile(QWidget* parent = nullptr, SaveSetup setup = {});
    // A running save is stopped and its partial file removed.
    ~TF_SaveFile() override;

    // Builds, shows (modal) and frees the dialog for the selected recording.
    // _NextFN is the entry after it in the day list; the recording that really
    // continues it is found by the continuation rule (it may be the next day's).
    static void Goster(QWidget* parent, const SaveSetup& setup, const QString& _SelectedFN,
                       const QString& _NextFN);

    // Fills the dialog for a recording (Goster's steps before showing). False,
    // after the error message, when the recording cannot be opened.
    bool Prepare(const QString& _SelectedFN, const QString& _NextFN);

    // How the dialog asks for the target and shows its messages; replaced by
    // tests. ChooseFile returns an empty text for Cancel; ShowMessage returns
    // the button pressed.
    std::function<QString(const QString& proposed, const QString& filter)> ChooseFile;
    std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                              QMessageBox::StandardButtons buttons)>
        ShowMessage;

    // Stops a running save without asking, waits for its end and closes the
    // dialog (the player's close request).
    void CancelAndClose();
    bool Saving() const { return job_.Running() || waitingForEnd_; }
    // The outcome of the last save (for callers and tests).
    SaveResult LastResult() const { return lastResult_; }

    // Fields.
    QString SelectedFN, NextFN; // NextFN: the recording that continues the selected one, or empty
    int SelectedDate = 0, NextDate = 0;
    double SelectedTime = 0, NextTime = 0;
    int64_t SelectedDur = 0, NextDur = 0, GapDur_MSec = 0;
    TDateTime MaxDateTime = 0;
    StretchPlan Plan;

    // Controls.
    QGroupBox *GB1 = nullptr, *GB3 = nullptr;
    QLabel *L_FileName = nullptr, *ST_FileName = nullptr;
    QLabel *L_StartDate = nullptr, *L_StartTime = nullptr, *L_Format = nullptr, *L_Duration = nullptr;
    QDateEdit* dxDE_Date1 = nullptr;
    QTimeEdit *dxTE_Time1 = nullptr, *dxTE_Duration = nullptr;
    QComboBox* CB_OutFormat = nullptr;
    QRadioButton *RB_SaveOriginal = nullptr, *RB_PartialSave = nullptr;
    QPushButton *B_Save = nullptr, *B_Stop = nullptr, *B_Close = nullptr;
    QProgressBar* PB1 = nullptr;

public slots:
    void MyRBClick();
    void B_SaveClick();
    void B_StopClick();
    void B_CloseClick();

signals:
    // Emitted in the UI thread when a save has ended (after its message).
    void SaveEnded();

protected:
    // Esc and closing the window: while a save runs, they act as Stop.
    void reject() override;

private:
    SaveSetup setup_;
    // The absolute start of the stretch from the time field: on the selected
    // recording's day, or on the day after when that time of day lies before
    // the recording's start (a recording that runs past midnight).
    int64_t StartFromField() const;
    void ShowStartDate();
    void OnJobFinished();
    void UpdateProgress();
    void SetIdle(bool idle);
    QMessageBox::StandardButton Message(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

    SaveJob job_;
    QTimer progress_;
    SaveResult lastResult_;
    bool waitingForEnd_ = false;
    bool closeWhenEnded_ = false;
};

} // namespace mirel::player
