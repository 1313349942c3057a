// TF_FrOpt: one channel page of the options dialog. The same class serves
// the two recording channels and, laid out differently, the network channel
// (server, password, station details, tag file). It keeps a working copy of
// the channel's weekly plan (Belts) and edits one day of it in its grid.
//
// Threads: main thread only.
#pragma once

#include "options/PlanGrid.h"
#include "settings/InstallPaths.h"
#include "settings/Plan.h"

#include <QGroupBox>
#include <QValidator>
#include <QWidget>

#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QFileDialog;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace mirel {
struct tOption;
}

#include "settings/DateTime.h"

#include <string>

namespace mirel::opt {

// Refuses control characters in every field (they would reach file names and
// HTTP headers); latin1Only also refuses characters above code 255 (the
// scrambled password keeps one byte per character).
class TextValidator : public QValidator {
public:
    explicit TextValidator(bool latin1Only, QObject* parent = nullptr)
        : QValidator(parent), latin1Only_(latin1Only) {}
    State validate(QString& input, int& pos) const override;
    static bool Acceptable(const QString& text, bool latin1Only);

private:
    bool latin1Only_;
};

// An edit with a browse button; F4 presses the button too.
class TButtonEdit : public QWidget {
public:
    explicit TButtonEdit(QWidget* parent = nullptr);
    QLineEdit* Edit = nullptr;
    QToolButton* Button = nullptr;
    std::function<void()> OnButtonClick;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;
};

class TF_FrOpt : public QWidget {
    Q_OBJECT
public:
    explicit TF_FrOpt(QWidget* parent = nullptr);

    // What a page shows: the channel's settings record, the format chosen
    // when its own is not offered, its plan file and the day to open on.
    struct Source {
        const tOption* Option = nullptr; // required, kept while the page lives
        int DefaultOutPropId = 0;
        std::string PlanFile;
        TDateTime Now = 0;
        const PluginSet* Plugins = nullptr; // required: the encoders on offer
    };
    // The channel number, the dialog's save button and open-file dialog; loads the page.
    void Initialize(int Index, QPushButton* _bKaydet, QFileDialog* _OD, const Source& src);
    // The control to correct (after its message was shown), or nullptr when
    // the page may be saved.
    QWidget* CanSave();
    // Stores the page into o (the channel's settings record or a copy of it)
    // and plan (the page's plan, sorted). Nothing happens when the page was
    // not changed; the result says whether it was.
    bool SetOptions(tOption& o, tBelts& plan);
    // Posts the grid's pending row, or refuses it with its message and keeps
    // the grid on it; true when nothing is pending afterwards.
    bool PostPendingRow();

    void WriteBeltsToGrid(int Day);
    void WriteBeltsToArray(int Day);
    // The day shown: 1 Sunday .. 7 Saturday.
    int Day() const;
    // The channel's default name (language text 14020 + x).
    QString DefaultName() const;
    // What the page's fields hold (the dialog's checks across pages).
    QString RecordPath() const;
    QString Prefix() const;
    int DeletePeriodValue() const;

    // Handlers (also called by the dialog and the tests).
    void MyModify();
    void C_AutoStartClick();
    void CB_OutPropClick();
    void CB_StreamTypeClick();
    void CB_TagFileTypeChange();
    void dxBE_RecordPathButtonClick();
    bool PC1Changing();
    void PC1Change();
    void PM_DataSetPopup();
    void PM_DataSetClick(GridAction action);
    // Changes the day as a click on its tab does; false when the pending
    // row was refused.
    bool SelectDay(int Day);

    // Fields.
    int x = 0;
    QPushButton* bKaydet = nullptr;
    QFileDialog* OD = nullptr;
    tBelts Belts;
    bool InternalPost = false;
    bool DayModified = false;
    bool WeekModified = false;

    // Controls.
    QGroupBox* GB1 = nullptr;
    QLabel *L_StreamType = nullptr, *L_MountPoint = nullptr, *L_TagFileType = nullptr, *L_DefFormat = nullptr,
           *L_Name = nullptr, *L_Prefix = nullptr, *L_Directory = nullptr, *L_StationName = nullptr,
           *L_WebAddress = nullptr, *L_Genre = nullptr, *L_DeletePeriod = nullptr, *L_DeleteHour = nullptr;
    QComboBox *CB_StreamType = nullptr, *CB_TagFileType = nullptr, *CB_OutProp = nullptr, *CB_DeleteHour = nullptr;
    QLineEdit *E_MountPoint = nullptr, *E_Caption = nullptr, *E_Prefix = nullptr, *E_StationName = nullptr,
              *E_WebAddress = nullptr, *E_Genre = nullptr;
    TButtonEdit* dxBE_RecordPath = nullptr;
    QCheckBox *C_StartNewFile = nullptr, *C_AutoStart = nullptr, *C_SoundSensitiveStart = nullptr,
              *C_ListenerCt = nullptr, *C_UTF8 = nullptr;
    QSpinBox* dxSE_DeletePeriod = nullptr;
    TDayTabs* PC1 = nullptr;
    TPlanGrid* G_ = nullptr;
    TPlanModel* Q1 = nullptr;
    QMenu* PM_DataSet = nullptr;
    QAction *MI_Insert = nullptr, *MI_Post = nullptr, *MI_Cancel = nullptr, *MI_Delete = nullptr,
            *MI_First = nullptr, *MI_Last = nullptr;

private:
    void LayOut();
    void FillFormats();
    PlanRow NewRecord() const; // Q1NewRecord
    bool Q1BeforePost(int row, const PlanRow& r, bool inserting);
    bool Q1BeforeDelete();
    void Q1AfterDelete();
    void StartRow(int pos);
    QString Hint(bool publishingPoint) const;

    TextValidator* anyText_ = nullptr;
    TextValidator* latin1Text_ = nullptr;
    QValidator* digits_ = nullptr;
    Source src_;
};

} // namespace mirel::opt
