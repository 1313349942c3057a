#include "options/Options.h"

#include "engine/RecEngine.h"
#include "language/ML.h"
#include "options/FrOpt.h"
#include "options/OptionsBoxes.h"
#include "settings/Cleanup.h"
#include "settings/RuntimeDir.h"
#include "settings/rGlobals.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>

namespace mirel::opt {

TF_Options* F_Options = nullptr;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(int n) { return Q(GetText(n)); }

// The settings of a channel record, without its plan position and cleanup
// state (those belong to the running channel).
void CopySettings(tOption& to, const tOption& from) {
    to.Path = from.Path;
    to.Caption = from.Caption;
    to.FNamePrefix = from.FNamePrefix;
    to.ServerType = from.ServerType;
    to.MountPoint = from.MountPoint;
    to.StationName = from.StationName;
    to.WebAddress = from.WebAddress;
    to.Genre = from.Genre;
    to.TagFileType = from.TagFileType;
    to.OutPropId = from.OutPropId;
    to.OutPropInx = from.OutPropInx;
    to.pOP = from.pOP;
    to.AutoRecord = from.AutoRecord;
    to.SoundSensitiveRecord = from.SoundSensitiveRecord;
    to.StartNewFile = from.StartNewFile;
    to.DeletePeriod = from.DeletePeriod;
    to.DeleteHour = from.DeleteHour;
    to.ShowListenerCt = from.ShowListenerCt;
    to.UTF8Tags = from.UTF8Tags;
}

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

TF_Options::TF_Options(QWidget* parent, rec::TRecEngine* engine) : QDialog(parent), engine_(engine) {
    setObjectName(QStringLiteral("TF_Options"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    PC = new QTabWidget(this);
    PC->setObjectName(QStringLiteral("PC"));
    for (int n = 1; n <= 3; ++n) {
        auto* ts = new QWidget;
        ts->setObjectName(QStringLiteral("TS%1").arg(n));
        auto* lay = new QVBoxLayout(ts);
        lay->setContentsMargins(0, 0, 0, 0);
        auto* fr = new TF_FrOpt(ts);
        fr->setObjectName(QStringLiteral("F_FrOpt%1").arg(n));
        lay->addWidget(fr);
        PC->addTab(ts, QString());
        pages_[static_cast<size_t>(n)] = fr;
    }
    TS1 = PC->widget(0);
    TS2 = PC->widget(1);
    TS3 = PC->widget(2);
    F_FrOpt1 = pages_[1];
    F_FrOpt2 = pages_[2];
    F_FrOpt3 = pages_[3];

    B_Save = new QPushButton(this);
    B_Save->setObjectName(QStringLiteral("B_Save"));
    B_Save->setAutoDefault(false);
    B_Close = new QPushButton(this);
    B_Close->setObjectName(QStringLiteral("B_Close"));
    B_Close->setAutoDefault(false);
    C_Hide = new QCheckBox(this);
    C_Hide->setObjectName(QStringLiteral("C_Hide"));
    C_ShowCounter = new QCheckBox(this);
    C_ShowCounter->setObjectName(QStringLiteral("C_ShowCounter"));
    L_CurrentDT = new QLabel(this);
    L_CurrentDT->setObjectName(QStringLiteral("L_CurrentDT"));
    L_CurrentDT->setAlignment(Qt::AlignCenter);
    QFont bold = L_CurrentDT->font();
    bold.setBold(true);
    L_CurrentDT->setFont(bold);
    OD1 = new QFileDialog(this);
    OD1->setObjectName(QStringLiteral("OD1"));

    auto* main = new QVBoxLayout(this);
    main->addWidget(PC, 1);
    auto* bottom = new QGridLayout;
    bottom->addWidget(C_Hide, 0, 0);
    bottom->addWidget(C_ShowCounter, 1, 0);
    bottom->addWidget(L_CurrentDT, 0, 1, 2, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(B_Save);
    buttons->addWidget(B_Close);
    bottom->addLayout(buttons, 0, 2, 2, 1);
    bottom->setColumnStretch(1, 1);
    main->addLayout(bottom);
    resize(515, 507);
    setSizeGripEnabled(false);

    connect(B_Save, &QPushButton::clicked, this, [this] { B_SaveClick(); });
    connect(B_Close, &QPushButton::clicked, this, [this] { close(); });
    connect(C_Hide, &QCheckBox::clicked, this, [this] { MyModify(); });
    connect(C_ShowCounter, &QCheckBox::clicked, this, [this] { MyModify(); });
}

TF_Options::~TF_Options() {
    if (F_Options == this) F_Options = nullptr;
}

TF_Options* TF_Options::Goster(QWidget* parent, int Index, rec::TRecEngine* engine) {
    if (F_Options) {
        F_Options->show();
        F_Options->raise();
        F_Options->activateWindow();
        return F_Options;
    }
    auto* d = new TF_Options(parent, engine);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->Prepare(Index);
    d->open(); // window-modal, returns at once
    if (!parent) {
        if (QScreen* s = QGuiApplication::primaryScreen()) d->move(s->availableGeometry().center() - d->rect().center());
    }
    return d;
}

void TF_Options::Prepare(int Index) {
    // 1.
    F_Options = this;
    setWindowTitle(T(18072));
    PC->setTabText(0, Q(GetTextFmt(14001, {std::string("A")})));
    PC->setTabText(1, Q(GetTextFmt(14001, {std::string("B")})));
    PC->setTabText(2, T(14023));
    if (engine_) L_CurrentDT->setText(Q(engine_->ClockText()));
    // 2.
    for (int n = 1; n <= 3; ++n) Page(n)->Initialize(n, B_Save, OD1);
    // 3.
    C_Hide->setText(T(18014));
    C_Hide->setToolTip(T(18460));
    C_Hide->setChecked(HideOnStart);
    C_ShowCounter->setText(T(18015));
    C_ShowCounter->setChecked(ShowCounterOnStart);
    B_Save->setText(T(18000));
    B_Close->setText(T(18001));
    // 4. The network page needs an encoder that can stream.
    const bool net = PluginPresent[efAACPlus] || PluginPresent[efMP3] || PluginPresent[efWMA];
    PC->setTabVisible(2, net);
    int page = std::clamp(Index, 1, 3);
    if (page == 3 && !net) page = 1;
    PC->setCurrentIndex(page - 1);
    B_Save->setEnabled(false);
}

void TF_Options::SetClockText(const QString& text) { L_CurrentDT->setText(text); }

void TF_Options::MyModify() { B_Save->setEnabled(true); }

bool TF_Options::PostPendingRows() {
    for (int n = 1; n <= 3; ++n) {
        if (Page(n)->PostPendingRow()) continue;
        PC->setCurrentIndex(n - 1);
        Page(n)->G_->setFocus();
        return false;
    }
    return true;
}

// Two recording channels that write the same names into one folder must
// delete after the same period: one channel's cleanup would otherwise delete
// the other's recordings.
QWidget* TF_Options::CheckChannelsApart() {
    TF_FrOpt* a = Page(1);
    TF_FrOpt* b = Page(2);
    // One folder however spelled ("R/", "R//", "R/./", a symlink): by device and inode.
    if (!SameFolder(a->RecordPath().toStdString(), b->RecordPath().toStdString())) return nullptr;
    if (a->Prefix() != b->Prefix() || a->DeletePeriodValue() == b->DeletePeriodValue()) return nullptr;
    TF_FrOpt* shown = b->WeekModified || !a->WeekModified ? b : a;
    ShowBox(this, BoxKind::Warning, MsgTitle(), Q(GetTextFmt(14144, {PC->tabText(0).toStdString(),
                                                                     PC->tabText(1).toStdString()})));
    PC->setCurrentIndex(shown->x - 1);
    return shown->dxSE_DeletePeriod;
}

bool TF_Options::B_SaveClick() {
    // 1. Pending grid rows are posted first; then every page is checked.
    if (!PostPendingRows()) return false;
    for (int n = 1; n <= 3; ++n) {
        if (QWidget* w = Page(n)->CanSave()) {
            PC->setCurrentIndex(n - 1);
            w->setFocus();
            return false;
        }
    }
    if (QWidget* w = CheckChannelsApart()) {
        w->setFocus();
        return false;
    }

    // 2. The changed pages into copies of their settings and plans.
    WaitCursor wait;
    std::array<std::unique_ptr<tOption>, ChannelCount + 1> staged;
    std::array<tBelts, ChannelCount + 1> plans;
    std::array<bool, ChannelCount + 1> changed{};
    std::array<const tOption*, ChannelCount + 1> toWrite{};
    for (int n = 1; n <= ChannelCount; ++n) {
        const auto i = static_cast<size_t>(n);
        staged[i] = std::make_unique<tOption>();
        CopySettings(*staged[i], SP_Options[i]);
        changed[i] = Page(n)->SetOptions(*staged[i], plans[i]);
        toWrite[i] = staged[i].get();
    }
    const bool hide = C_Hide->isChecked(), counter = C_ShowCounter->isChecked();

    // 3. The files first: the changed plans, then the settings file. A failed
    // write leaves the live settings as they were; the save can be repeated.
    for (int n = 1; n <= ChannelCount; ++n) {
        if (!changed[static_cast<size_t>(n)]) continue;
        if (!SavePlan(n, plans[static_cast<size_t>(n)])) {
            ShowBox(this, BoxKind::Error, ErrTitle(), Q(GetTextFmt(18040, {PlanFileName(n)})));
            return false;
        }
    }
    if (!WriteSettingsFrom(toWrite, hide, counter)) {
        ShowBox(this, BoxKind::Error, ErrTitle(), Q(GetTextFmt(18040, {SettingsFile})));
        return false;
    }

    // 4. Both written: the live settings, event lists and plan positions.
    const TDateTime now = engine_ ? engine_->Clock().Now() : (NowDT.load() != 0.0 ? NowDT.load() : Now());
    for (int n = 1; n <= ChannelCount; ++n) {
        const auto i = static_cast<size_t>(n);
        if (!changed[i]) continue;
        tOption& o = SP_Options[i];
        CopySettings(o, *staged[i]);
        BuildEvents(plans[i], o.Events);
    }
    HideOnStart = hide;
    ShowCounterOnStart = counter;
    // The engine runs on its own copy: it takes the new one, finds the
    // changed channels' next events anew and shows every channel again.
    if (engine_) engine_->ApplySettings(ProcessSettings(), changed);

    // 5. The cleanup of the recording channels, under their new settings.
    for (int n = 1; n <= 2; ++n) {
        // A fresh daily guard: the run goes ahead under the new settings.
        auto guard = engine_ ? engine_->Fr(n).LastDeleteDT : std::make_shared<std::atomic<double>>(0.0);
        guard->store(0.0);
        StartCleanup(SP_Options[static_cast<size_t>(n)], guard, false, now);
        QCoreApplication::processEvents();
    }

    // 6.
    B_Save->setEnabled(false);
    for (int n = 1; n <= 3; ++n) {
        Page(n)->WeekModified = false;
        Page(n)->DayModified = false;
    }
    Saved = true;
    emit OptionsSaved();
    return true;
}

bool TF_Options::FormClose() {
    // Edits in the grid are posted (or refused) before anything else.
    if (!PostPendingRows()) return false;
    if (!B_Save->isEnabled()) return true;
    switch (ShowBox(this, BoxKind::YesNoCancel, AskTitle(), T(18038))) {
    case BoxAnswer::Yes: return B_SaveClick(); // closes only when the save succeeded
    case BoxAnswer::No: return true;
    default: return false;
    }
}

void TF_Options::closeEvent(QCloseEvent* e) {
    if (closing_) { // a question of this close is still open
        e->ignore();
        return;
    }
    closing_ = true;
    const bool ok = FormClose();
    closing_ = false;
    if (!ok) {
        e->ignore();
        return;
    }
    e->accept();
    setResult(Saved ? QDialog::Accepted : QDialog::Rejected);
    if (F_Options == this) F_Options = nullptr;
    emit Closed(Saved);
}

void TF_Options::reject() {}

} // namespace mirel::opt
