/*
 * Dialog that saves the selected recording, either as a copy of the original or as a stretch
 * re-encoded into a chosen format. Prepare builds Plan with PlanFromFile and fills the fields from
 * it. B_SaveClick checks the stretch with CheckStretch, asks for a target and starts job_ on its
 * worker, while progress_ polls the job's byte counts every 100 ms. The job's end is posted back
 * to the dialog's thread, where OnJobFinished collects the result. waitingForEnd_ makes the result
 * be taken up once, whether the job ends by itself or CancelAndClose stops it. ChooseFile and
 * ShowMessage, when set, replace the file dialog and message boxes.
 */
#include "save/uSaveFile.h"

#include "core/TimeText.h"
#include "language/ML.h"
#include "settings/Catalogue.h"
#include "settings/FormatCombo.h"
#include "settings/TextUtil.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace mirel::player {

namespace {

QString T(int n) { return QString::fromStdString(GetText(n)); }
QString Q(const std::string& s) { return QString::fromStdString(s); }
// Paths go through QFile's file-name encoding, so the plan sees file-system bytes. FromPath
// reverses this.
std::string PathOf(const QString& s) { return QFile::encodeName(s).toStdString(); }
QString FromPath(const std::string& s) { return QFile::decodeName(QByteArray::fromStdString(s)); }

// An invalid time counts as 0 ms.
int64_t MsOfTime(const QTime& t) { return t.isValid() ? static_cast<int64_t>(t.msecsSinceStartOfDay()) : 0; }

// The absolute moment of a wall-clock time on a day (days since 1899-12-30);
// in a repeated hour the reading at or after notBefore is taken when there is one.
int64_t AbsoluteOf(int64_t dayNo, const QTime& t, int64_t notBefore) {
    const DateParts d = CivilFromDays(dayNo);
    StartStamp s;
    s.Year = d.Year;
    s.Month = d.Month;
    s.Day = d.Day;
    s.Hour = t.hour();
    s.Min = t.minute();
    s.Sec = t.second();
    const AbsoluteStart a = StampToUnix(s);
    // The early reading is taken when it is at or after notBefore, else the late one. A field time
    // inside a recording's second pass of a repeated hour thus maps to that pass.
    const int64_t early = static_cast<int64_t>(a.Early) * 1000, late = static_cast<int64_t>(a.Late) * 1000;
    return early >= notBefore ? early : late;
}

} // namespace

// Each widget gets a parent, so Qt deletes it with the dialog. The date field stays disabled and
// only shows the date derived from the start time.
TF_SaveFile::TF_SaveFile(QWidget* parent, SaveSetup setup) : QDialog(parent), setup_(std::move(setup)) {
    setObjectName("F_SaveFile");
    GB1 = new QGroupBox(this);
    GB1->setObjectName("GB1");
    L_FileName = new QLabel(GB1);
    L_FileName->setObjectName("L_FileName");
    ST_FileName = new QLabel(GB1);
    ST_FileName->setObjectName("ST_FileName");
    ST_FileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ST_FileName->setFrameShape(QFrame::StyledPanel);
    auto* g1 = new QHBoxLayout(GB1);
    g1->addWidget(L_FileName);
    g1->addWidget(ST_FileName, 1);

    GB3 = new QGroupBox(this);
    GB3->setObjectName("GB3");
    RB_SaveOriginal = new QRadioButton(GB3);
    RB_SaveOriginal->setObjectName("RB_SaveOriginal");
    RB_PartialSave = new QRadioButton(GB3);
    RB_PartialSave->setObjectName("RB_PartialSave");
    L_StartDate = new QLabel(GB3);
    L_StartDate->setObjectName("L_StartDate");
    dxDE_Date1 = new QDateEdit(GB3);
    dxDE_Date1->setObjectName("dxDE_Date1");
    dxDE_Date1->setDisplayFormat("dd.MM.yyyy");
    dxDE_Date1->setEnabled(false);
    L_StartTime = new QLabel(GB3);
    L_StartTime->setObjectName("L_StartTime");
    dxTE_Time1 = new QTimeEdit(GB3);
    dxTE_Time1->setObjectName("dxTE_Time1");
    dxTE_Time1->setDisplayFormat("HH:mm:ss");
    L_Duration = new QLabel(GB3);
    L_Duration->setObjectName("L_Duration");
    dxTE_Duration = new QTimeEdit(GB3);
    dxTE_Duration->setObjectName("dxTE_Duration");
    dxTE_Duration->setDisplayFormat("HH:mm:ss");
    L_Format = new QLabel(GB3);
    L_Format->setObjectName("L_Format");
    CB_OutFormat = new QComboBox(GB3);
    CB_OutFormat->setObjectName("CB_OutFormat");
    auto* g3 = new QGridLayout(GB3);
    g3->addWidget(RB_SaveOriginal, 0, 0, 1, 2);
    g3->addWidget(RB_PartialSave, 1, 0, 1, 2);
    g3->addWidget(L_StartDate, 2, 0);
    g3->addWidget(dxDE_Date1, 2, 1);
    g3->addWidget(L_StartTime, 3, 0);
    g3->addWidget(dxTE_Time1, 3, 1);
    g3->addWidget(L_Duration, 4, 0);
    g3->addWidget(dxTE_Duration, 4, 1);
    g3->addWidget(L_Format, 5, 0);
    g3->addWidget(CB_OutFormat, 5, 1);
    g3->setColumnStretch(1, 1);

    PB1 = new QProgressBar(this);
    PB1->setObjectName("PB1");
    // Per-mille range, matching the scale UpdateProgress computes.
    PB1->setRange(0, 1000);
    B_Save = new QPushButton(this);
    B_Save->setObjectName("B_Save");
    B_Stop = new QPushButton(this);
    B_Stop->setObjectName("B_Stop");
    B_Close = new QPushButton(this);
    B_Close->setObjectName("B_Close");
    // With auto-default off, Enter in a field does not press a button.
    B_Save->setAutoDefault(false);
    B_Stop->setAutoDefault(false);
    B_Close->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(PB1, 1);
    buttons->addWidget(B_Save);
    buttons->addWidget(B_Stop);
    buttons->addWidget(B_Close);

    auto* main = new QVBoxLayout(this);
    main->addWidget(GB1);
    main->addWidget(GB3);
    main->addLayout(buttons);

    connect(RB_SaveOriginal, &QRadioButton::toggled, this, &TF_SaveFile::MyRBClick);
    connect(RB_PartialSave, &QRadioButton::toggled, this, &TF_SaveFile::MyRBClick);
    connect(B_Save, &QPushButton::clicked, this, &TF_SaveFile::B_SaveClick);
    connect(B_Stop, &QPushButton::clicked, this, &TF_SaveFile::B_StopClick);
    connect(B_Close, &QPushButton::clicked, this, &TF_SaveFile::B_CloseClick);
    // A new start time can move the start to the next day, so the date shown is derived again.
    connect(dxTE_Time1, &QTimeEdit::timeChanged, this, [this] { ShowStartDate(); });
    progress_.setInterval(100);
    connect(&progress_, &QTimer::timeout, this, &TF_SaveFile::UpdateProgress);

    // The worker reports its end; the dialog takes it up in its own thread.
    job_.OnFinished = [this](const SaveResult&) {
        // The SaveResult argument is unused. OnJobFinished reads job_.Result() after waiting for
        // the worker.
        QMetaObject::invokeMethod(this, [this] { OnJobFinished(); }, Qt::QueuedConnection);
    };

    // Texts (language texts by number).
    setWindowTitle(T(18447));
    B_Stop->setText(T(18008));
    B_Save->setText(T(18000));
    B_Close->setText(T(18001));
    GB1->setTitle(" " + T(18580) + " ");
    GB3->setTitle(" " + T(14076) + " ");
    L_FileName->setText(T(18582) + ":");
    RB_SaveOriginal->setText(T(14072));
    RB_PartialSave->setText(T(14074));
    L_StartDate->setText(T(18433) + ":");
    L_StartTime->setText(T(18435) + ":");
    L_Format->setText(T(18431) + ":");
    L_Duration->setText(T(18438) + ":");
    // Stop button and progress bar stay hidden until a save starts.
    SetIdle(true);
}

TF_SaveFile::~TF_SaveFile() {
    // Stop and wait, so the worker has ended before the dialog's members go away.
    job_.Stop();
    job_.Wait();
}

void TF_SaveFile::Goster(QWidget* parent, const SaveSetup& setup, const QString& _SelectedFN,
                         const QString& _NextFN) {
    // The dialog is shown modally and deleted on return. When Prepare fails, its message is the
    // only thing shown.
    auto dlg = std::make_unique<TF_SaveFile>(parent, setup);
    if (!dlg->Prepare(_SelectedFN, _NextFN)) return;
    dlg->exec();
}

bool TF_SaveFile::Prepare(const QString& _SelectedFN, const QString& _NextFN) {
    SelectedFN = _SelectedFN;
    NextFN = _NextFN;
    ST_FileName->setText(SelectedFN);
    int code = 0;
    // code receives the decoder's error only on CannotOpen.
    const PlanError e = PlanFromFile(PathOf(SelectedFN), Plan, &code);
    if (e != PlanError::None) {
        QString text = Q(GetTextFmt(18221, {PathOf(SelectedFN)}));
        if (e == PlanError::CannotOpen) text += " (" + T(18181) + ": " + QString::number(code) + ")";
        Message(QMessageBox::Critical, T(18184), text);
        return false;
    }
    // Splits absolute ms into a TDateTime whole-day number and a day fraction.
    const auto dateOf = [](int64_t ms, int& date, double& time) {
        const TDateTime dt = FromUnixTime(static_cast<time_t>(ms / 1000), static_cast<int>(ms % 1000));
        date = static_cast<int>(DateOf(dt));
        time = TimeOf(dt);
    };
    dateOf(Plan.SelectedStartMs, SelectedDate, SelectedTime);
    SelectedDur = Plan.SelectedDurMs;
    // The caller's next file name is replaced by the plan's, empty when nothing continues.
    NextFN = Plan.Next ? FromPath(Plan.Next->Path) : QString();
    if (Plan.Next) dateOf(Plan.NextStartMs, NextDate, NextTime);
    NextDur = Plan.Next ? Plan.NextDurMs : 0;
    GapDur_MSec = Plan.Next ? Plan.GapMs : 0;
    const int64_t maxEnd = Plan.MaxEndMs();
    MaxDateTime = FromUnixTime(static_cast<time_t>(maxEnd / 1000), static_cast<int>(maxEnd % 1000));

    const DateParts d = CivilFromDays(SelectedDate);
    dxDE_Date1->setDate(QDate(d.Year, d.Month, d.Day));
    // SelectedTime is a day fraction: 0.5 × MSecsPerDay is 43,200,000, shown as 12:00:00. The
    // clamp keeps it a valid time of day.
    dxTE_Time1->setTime(QTime::fromMSecsSinceStartOfDay(
        static_cast<int>(std::clamp<int64_t>(std::llround(SelectedTime * MSecsPerDay), 0, 86399999))));
    // The duration field is a time of day, so recordings of 24 h or more show as 23:59:59.999.
    dxTE_Duration->setTime(QTime::fromMSecsSinceStartOfDay(
        static_cast<int>(std::clamp<int64_t>(SelectedDur, 0, 86399999))));

    FillFormatCombo(CB_OutFormat, setup_.Plugins, false);
    // No format is chosen unless the loop below finds the recording's own. A partial save then
    // asks for one.
    CB_OutFormat->setCurrentIndex(-1);
    // The format of the recording itself: same family and rate, bit rate within 1 kbit/s.
    for (const tOutProperty& row : OutCatalogue) {
        // A zero Id ends the catalogue.
        if (row.Id == 0) break;
        // Strict bounds around SourceKbps: with SourceKbps 191, a 192 row matches (190 < 192 <
        // 193).
        if (row.encFormat == Plan.SourceFormat && row.SampleRate == Plan.SourceRate && row.BitRate > Plan.SourceKbps - 2 &&
            row.BitRate < Plan.SourceKbps + 2) {
            CB_OutFormat->setCurrentIndex(FindComboItemByData(row.Id, CB_OutFormat));
            break;
        }
    }
    RB_SaveOriginal->setChecked(true);
    MyRBClick();
    ShowStartDate();
    return true;
}

void TF_SaveFile::MyRBClick() {
    // Only the partial-save fields follow the mode. The date field is always disabled.
    const bool partial = RB_PartialSave->isChecked();
    dxDE_Date1->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{dxTE_Time1, dxTE_Duration, CB_OutFormat, L_StartDate,
                                                      L_StartTime, L_Format, L_Duration})
        w->setEnabled(partial);
}

// Example: the recording starts at 23:50 and the field says 00:10. That is before the start on the
// same day, so the next day's 00:10 is used when the time line reaches it. Otherwise sameDay is
// returned, which CheckStretch refuses with 14082.
int64_t TF_SaveFile::StartFromField() const {
    const QTime t = dxTE_Time1->time();
    const int64_t sameDay = AbsoluteOf(SelectedDate, t, Plan.SelectedStartMs);
    if (sameDay >= Plan.SelectedStartMs) return sameDay;
    // Before the recording's start on its own day: the same time on the next
    // day, when the recordings reach that far.
    const int64_t nextDay = AbsoluteOf(SelectedDate + 1, t, Plan.SelectedStartMs);
    return nextDay < Plan.MaxEndMs() ? nextDay : sameDay;
}

void TF_SaveFile::ShowStartDate() {
    // Before Prepare there is no plan, so nothing is shown.
    if (Plan.Selected.Path.empty()) return;
    const int64_t start = StartFromField();
    const time_t secs = static_cast<time_t>(start / 1000);
    struct tm lt {};
    // The date is shown as the local date of the absolute start.
    localtime_r(&secs, &lt);
    dxDE_Date1->setDate(QDate(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday));
}

void TF_SaveFile::B_SaveClick() {
    if (Saving()) return;
    const bool copy = !RB_PartialSave->isChecked();
    const std::string src = PathOf(ST_FileName->text());
    QString filter, proposed, ext;
    SaveRequest req;
    req.Copy = copy;
    req.SelectedFN = Plan.Selected.Path;
    req.NextFN = Plan.Next ? Plan.Next->Path : std::string();
    req.GapMs = Plan.GapMs;
    if (copy) {
        // A copy keeps the source's last suffix with its dot, or no extension.
        ext = QFileInfo(ST_FileName->text()).fileName().contains('.') ? "." + QFileInfo(ST_FileName->text()).suffix()
                                                                        : QString();
        filter = "Original Copy (*" + ext + ");;All Files (*)";
        proposed = FromPath(ProposedCopyName(src));
    } else {
        const int64_t from = StartFromField();
        const int64_t dur = MsOfTime(dxTE_Duration->time());
        const int refusal = CheckStretch(Plan, from, dur);
        if (refusal == 14082) {
            Message(QMessageBox::Warning, T(18004), Q(GetTextFmt(14082, {LocalTimeText(Plan.SelectedStartMs)})));
            dxTE_Time1->setFocus();
            return;
        }
        if (refusal == 14084) {
            Message(QMessageBox::Warning, T(18004),
                    Q(GetTextFmt(14084, {LocalDateText(Plan.MaxEndMs()) + " " + LocalTimeText(Plan.MaxEndMs())})));
            dxTE_Time1->setFocus();
            return;
        }
        if (CB_OutFormat->currentIndex() < 0) {
            CB_OutFormat->setFocus();
            Message(QMessageBox::Warning, T(18004), Q(GetTextFmt(18190, {GetText(18431)})));
            return;
        }
        req.OutPropId = CB_OutFormat->currentData().toInt();
        // An id missing from the catalogue ends the save without a message.
        const pOutProperty row = OutPropOfInx(FindOutPropInx(req.OutPropId));
        if (!row) return;
        ext = Q(AudioFileExtension(row->encFormat));
        filter = Q(AudioFileTypeName(row->encFormat)) + " (*" + ext + ");;All Files (*)";
        proposed = FromPath(ProposedStretchName(Plan, from, dur, ext.toStdString()));
        // The job takes its start as an offset into the time line, not as an absolute moment.
        req.StartMs = Plan.OffsetOf(from);
        req.DurationMs = dur;
        req.PluginFile = EncoderPluginFor(setup_.Plugins, req.OutPropId);
        req.TempDir = setup_.TempDir;
        req.Log = setup_.Log;
    }
    // Overwrite confirmation is done below, so the file dialog's own confirmation is turned off.
    QString chosen = ChooseFile ? ChooseFile(proposed, filter)
                                : QFileDialog::getSaveFileName(this, T(18447), proposed, filter, nullptr,
                                                               QFileDialog::DontConfirmOverwrite);
    if (chosen.isEmpty()) return;
    // The format's extension replaces the chosen one (in the file-name part only).
    const QFileInfo fi(chosen);
    // completeBaseName drops only the last suffix: "out.tar.mp3" with ext ".mp3" gives
    // "out.tar.mp3" again.
    const QString base = fi.fileName().contains('.') ? fi.completeBaseName() : fi.fileName();
    const QString dir = chosen.left(chosen.size() - fi.fileName().size());
    const QString target = dir + base + ext;
    req.Target = PathOf(target);
    if (TargetIsSource(req.Target, req.SelectedFN, req.NextFN)) {
        Message(QMessageBox::Critical, T(18184), T(14078));
        return;
    }
    // exists() follows links, so a dangling link reads as absent. isSymLink still catches it.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        if (Message(QMessageBox::Question, T(18004), Q(GetTextFmt(18193, {req.Target})),
                    QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
            return;
    }
    // At this point the target is either new or the user has agreed to replace it.
    req.Overwrite = true;
    lastResult_ = {};
    SetIdle(false);
    // This flag tells OnJobFinished that a result is still to be collected.
    waitingForEnd_ = true;
    job_.Start(req);
    progress_.start();
}

void TF_SaveFile::B_StopClick() {
    if (!Saving()) return;
    if (Message(QMessageBox::Question, T(18005), T(18584) + "\n\n" + T(18020), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes)
        return;
    // The job keeps running until it reaches its end. OnJobFinished then reports it, while the bar
    // and button are hidden at once.
    job_.Stop();
    PB1->hide();
    B_Stop->hide();
}

void TF_SaveFile::B_CloseClick() { reject(); }

// Close and Escape also arrive here, so a running save is never left behind.
void TF_SaveFile::reject() {
    if (Saving()) {
        B_StopClick(); // the dialog stays open until the save has ended
        return;
    }
    QDialog::reject();
}

// Waits for the job in place and clears waitingForEnd_. The queued OnJobFinished that may still
// arrive then returns at once without a message.
void TF_SaveFile::CancelAndClose() {
    job_.Stop();
    job_.Wait();
    progress_.stop();
    lastResult_ = job_.Result();
    waitingForEnd_ = false;
    SetIdle(true);
    QDialog::reject();
}

void TF_SaveFile::UpdateProgress() {
    const int64_t total = job_.TotalBytes(), done = job_.DoneBytes();
    // Per-mille of bytes done: 250 of 1000 gives 250, capped at 1000. With no total yet, the bar
    // shows 0.
    PB1->setValue(total > 0 ? static_cast<int>(std::min<int64_t>(1000, done * 1000 / total)) : 0);
}

void TF_SaveFile::OnJobFinished() {
    if (!waitingForEnd_) return; // taken up already (CancelAndClose)
    job_.Wait();
    waitingForEnd_ = false;
    progress_.stop();
    lastResult_ = job_.Result();
    SetIdle(true);
    // A stopped save is reported with the same information text as a finished one.
    if (lastResult_.Status == SaveStatus::Done || lastResult_.Status == SaveStatus::Stopped)
        Message(QMessageBox::Information, T(18003), T(18087));
    else
        Message(QMessageBox::Critical, T(18184), Q(lastResult_.Text));
    // SaveEnded comes only from this path, not from CancelAndClose.
    emit SaveEnded();
}

void TF_SaveFile::SetIdle(bool idle) {
    B_Save->setEnabled(idle);
    B_Stop->setVisible(!idle);
    PB1->setVisible(!idle);
    // The bar restarts at 0 for each save.
    if (!idle) PB1->setValue(0);
}

QMessageBox::StandardButton TF_SaveFile::Message(QMessageBox::Icon icon, const QString& caption, const QString& text,
                                                 QMessageBox::StandardButtons buttons) {
    // The ShowMessage hook takes over all boxes, including the Yes/No questions, whose answer it
    // returns.
    if (ShowMessage) return ShowMessage(icon, caption, text, buttons);
    QMessageBox box(icon, caption, text, buttons, this);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace mirel::player
