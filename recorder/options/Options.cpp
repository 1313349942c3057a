/*
 * Builds the options dialog: a tab with a TF_FrOpt page for each channel, the start-up switches,
 * the clock label and the buttons. Goster and Open either raise the dialog recorded in F_Options
 * or create, prepare and open a new one. Prepare fills in the texts and hands each page its
 * channel's settings from the dialog's own OptionsSource, which the engine constructor copies from
 * the engine. B_SaveClick works in stages: it posts grid rows, checks pages and the two recording
 * channels' folders, stages the settings, then writes the plans and the settings file. Only after
 * both writes does it rebuild events, hand them to the engine and start cleanup.
 */
#include "options/Options.h"

#include "engine/RecEngine.h"
#include "language/ML.h"
#include "options/FrOpt.h"
#include "options/OptionsBoxes.h"
#include "settings/Cleanup.h"
#include "settings/RuntimeDir.h"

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

// Prepare sets it, and closeEvent or the destructor clears it. Raise reads it to find an open
// dialog.
TF_Options* F_Options = nullptr;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(int n) { return Q(GetText(n)); }

// Shows the wait cursor for its scope. The destructor restores the cursor on every return of the
// save, the early failures included.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

TF_Options::TF_Options(QWidget* parent, rec::TRecEngine& engine) : QDialog(parent), engine_(&engine) {
    src_.Settings = engine.Settings();
    src_.Paths = engine.Paths();
    src_.Log = &engine.Log();
    // The engine's clock is read at each call, so CurrentDT follows the engine's clock rather than
    // the time the dialog was opened.
    src_.Now = [e = &engine] { return e->Clock().Now(); };
    Build();
}

TF_Options::TF_Options(QWidget* parent, OptionsSource src) : QDialog(parent), src_(std::move(src)) {
    Build();
}

TDateTime TF_Options::CurrentDT() const {
    return src_.Now ? src_.Now() : Now();
}

void TF_Options::Build() {
    setObjectName(QStringLiteral("TF_Options"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    PC = new QTabWidget(this);
    PC->setObjectName(QStringLiteral("PC"));
    // Pages are kept at pages_[1..3] and pages_[0] stays null, so Page(n) takes the channel number
    // directly.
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
    // Neither button becomes the dialog's default, so Enter in a field or grid does not save or
    // close.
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

// Shows, raises and activates the open dialog. It returns null when none is open, and Goster then
// builds a new one.
TF_Options* TF_Options::Raise() {
    if (F_Options) {
        F_Options->show();
        F_Options->raise();
        F_Options->activateWindow();
    }
    return F_Options;
}

TF_Options* TF_Options::Goster(QWidget* parent, int Index, rec::TRecEngine& engine) {
    if (TF_Options* open = Raise()) return open;
    return Open(new TF_Options(parent, engine), parent, Index);
}

TF_Options* TF_Options::Goster(QWidget* parent, int Index, OptionsSource src) {
    if (TF_Options* open = Raise()) return open;
    return Open(new TF_Options(parent, std::move(src)), parent, Index);
}

TF_Options* TF_Options::Open(TF_Options* d, QWidget* parent, int Index) {
    // The dialog deletes itself on close, so callers must drop the pointer once Closed is emitted.
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->Prepare(Index);
    d->open(); // window-modal, returns at once
    if (!parent) {
        // A dialog without a parent is centred on the primary screen.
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
    for (int n = 1; n <= 3; ++n) {
        const auto i = static_cast<size_t>(n);
        // Each page gets its channel number, the shared Save button and file dialog, and its
        // channel's settings. It also gets its default format id, plan file name, the current time
        // and the plug-in set.
        Page(n)->Initialize(n, B_Save, OD1,
                            {&src_.Settings[n], src_.Settings.DefaultOutPropId[i],
                             PlanFileName(src_.Paths.PlanFileBase, n), CurrentDT(), &src_.Paths.Plugins});
    }
    // 3.
    C_Hide->setText(T(18014));
    C_Hide->setToolTip(T(18460));
    C_Hide->setChecked(src_.Settings.HideOnStart);
    C_ShowCounter->setText(T(18015));
    C_ShowCounter->setChecked(src_.Settings.ShowCounterOnStart);
    B_Save->setText(T(18000));
    B_Close->setText(T(18001));
    // 4. The network page needs an encoder that can stream.
    const PluginSet& plugins = src_.Paths.Plugins;
    const bool net = plugins.Has(efAACPlus) || plugins.Has(efMP3) || plugins.Has(efWMA);
    PC->setTabVisible(2, net);
    // An Index outside 1..3 is clamped. Index 3 with no streaming encoder opens page 1, because
    // the network tab is hidden.
    int page = std::clamp(Index, 1, 3);
    if (page == 3 && !net) page = 1;
    PC->setCurrentIndex(page - 1);
    // Save starts disabled once the pages are filled; only a later edit, through MyModify, enables
    // it.
    B_Save->setEnabled(false);
}

void TF_Options::SetClockText(const QString& text) { L_CurrentDT->setText(text); }

void TF_Options::MyModify() { B_Save->setEnabled(true); }

// Stops at the first page whose row is refused, shows that page and focuses its grid. Rows already
// posted on earlier pages stay posted.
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
    // Different prefixes can't collide, and equal delete periods do the same cleanup.
    if (a->Prefix() != b->Prefix() || a->DeletePeriodValue() == b->DeletePeriodValue()) return nullptr;
    // Channel 1's page is shown only when its week was modified and channel 2's was not; otherwise
    // channel 2's page is shown. The returned widget is that page's delete period field.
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
        // CanSave returns the widget to correct, or null when the page may be saved.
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

    // 2. The changed pages into a copy of the settings, and their plans.
    WaitCursor wait;
    RecSettings staged = src_.Settings;
    // Both arrays are indexed by channel number, and index 0 is unused.
    std::array<tBelts, ChannelCount + 1> plans;
    std::array<bool, ChannelCount + 1> changed{};
    for (int n = 1; n <= ChannelCount; ++n)
        changed[static_cast<size_t>(n)] = Page(n)->SetOptions(staged[n], plans[static_cast<size_t>(n)]);
    staged.HideOnStart = C_Hide->isChecked();
    staged.ShowCounterOnStart = C_ShowCounter->isChecked();

    // 3. The files first: the changed plans, then the settings file. A failed
    // write leaves the settings as they were; the save can be repeated.
    for (int n = 1; n <= ChannelCount; ++n) {
        if (!changed[static_cast<size_t>(n)]) continue;
        const std::string planFile = PlanFileName(src_.Paths.PlanFileBase, n);
        // A failure stops the save before the settings file is written. Plan files written before
        // it stay on disk.
        if (!SavePlanFile(planFile, plans[static_cast<size_t>(n)])) {
            ShowBox(this, BoxKind::Error, ErrTitle(), Q(GetTextFmt(18040, {planFile})));
            return false;
        }
    }
    if (!WriteRecSettings(src_.Paths, staged, false, *src_.Log)) {
        ShowBox(this, BoxKind::Error, ErrTitle(), Q(GetTextFmt(18040, {src_.Paths.SettingsFile})));
        return false;
    }

    // 4. Both written: the new settings with the changed channels' events.
    const TDateTime now = CurrentDT();
    for (int n = 1; n <= ChannelCount; ++n)
        if (changed[static_cast<size_t>(n)]) BuildEvents(plans[static_cast<size_t>(n)], staged[n].Events);
    // The dialog's settings are replaced only after both writes succeeded.
    src_.Settings = std::move(staged);
    // The engine runs on its own copy: it takes the new one, finds the
    // changed channels' next events anew and shows every channel again.
    if (engine_) engine_->ApplySettings(src_.Settings, changed);

    // 5. The cleanup of the recording channels, under their new settings.
    for (int n = 1; n <= 2; ++n) {
        // A fresh daily guard: the run goes ahead under the new settings.
        auto guard = engine_ ? engine_->Fr(n).LastDeleteDT : std::make_shared<std::atomic<double>>(0.0);
        guard->store(0.0);
        StartCleanup(src_.Settings[n], guard, false, now, ReadArchiveHold(src_.Paths.SettingsDir));
        // Handles pending events between the two runs so the window can repaint.
        QCoreApplication::processEvents();
    }

    // 6.
    B_Save->setEnabled(false);
    // Resets every page's modified flags, not just the changed ones, to match the disabled Save.
    for (int n = 1; n <= 3; ++n) {
        Page(n)->WeekModified = false;
        Page(n)->DayModified = false;
    }
    // Stays true for the rest of the dialog's life, so Closed reports a save even when later edits
    // were discarded.
    Saved = true;
    emit OptionsSaved();
    return true;
}

bool TF_Options::FormClose() {
    // Edits in the grid are posted (or refused) before anything else.
    if (!PostPendingRows()) return false;
    if (!B_Save->isEnabled()) return true;
    // Yes closes only if the save succeeds and No discards the edits. Any other answer keeps the
    // dialog open.
    switch (ShowBox(this, BoxKind::YesNoCancel, AskTitle(), T(18038))) {
    case BoxAnswer::Yes: return B_SaveClick(); // closes only when the save succeeded
    case BoxAnswer::No: return true;
    default: return false;
    }
}

void TF_Options::closeEvent(QCloseEvent* e) {
    // A close request that arrives while FormClose's question is open is ignored, so one close
    // never runs twice.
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
    // Cleared at once, rather than at deletion, so a Goster call no longer raises the closing
    // dialog.
    if (F_Options == this) F_Options = nullptr;
    emit Closed(Saved);
}

// Left empty so that rejecting never ends the dialog; closing always passes through closeEvent and
// FormClose.
void TF_Options::reject() {}

} // namespace mirel::opt
