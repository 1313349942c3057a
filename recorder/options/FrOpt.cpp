/*
 * Builds one channel page of the options dialog and moves settings between the page's controls and
 * a channel's settings record. The constructor creates every control and connects its signals.
 * Initialize sets the channel number, lays the page out for a recording channel or for the network
 * channel, and then loads texts, values and the weekly plan. It must run before anything else.
 * User edits go through MyModify, which sets DayModified and WeekModified and enables the save
 * button. CanSave validates the page and SetOptions writes the controls back, and both return at
 * once while WeekModified is false. The plan lives in Belts and is edited one day at a time
 * through the grid G_ and its model Q1.
 */
#include "options/FrOpt.h"

#include "language/ML.h"
#include "options/OptionChecks.h"
#include "options/OptionsBoxes.h"
#include "options/PlanEdit.h"
#include "settings/FileUtil.h"
#include "settings/FormatCombo.h"
#include "settings/RecSettings.h"
#include "settings/Scramble.h"
#include "settings/TextUtil.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

namespace mirel::opt {

namespace {

// Small helpers: convert a std::string to QString, fetch a language text by its number, and that
// same text with a trailing colon for labels.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString T(int n) { return Q(GetText(n)); }
QString Colon(int n) { return T(n) + ":"; }

} // namespace

// ------------------------------------------------------------- validators

bool TextValidator::Acceptable(const QString& text, bool latin1Only) {
    // Views the QString's UTF-16 buffer as char16_t without copying it, so the length is in UTF-16
    // code units. A character outside the basic plane therefore counts as two. TextAcceptable
    // makes the actual decision.
    return TextAcceptable(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                              static_cast<size_t>(text.size())),
                          latin1Only);
}

// Never answers Intermediate, so a keystroke that would make the text unacceptable is rejected
// outright. The cursor position is ignored.
QValidator::State TextValidator::validate(QString& input, int&) const {
    return TextValidator::Acceptable(input, latin1Only_) ? QValidator::Acceptable : QValidator::Invalid;
}

// Zero margins and spacing put the button flush against the edit. Because the button takes no
// focus and the widget's focus proxy is the edit, tabbing and setFocus always land in the edit.
TButtonEdit::TButtonEdit(QWidget* parent) : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    Edit = new QLineEdit(this);
    Button = new QToolButton(this);
    Button->setText(QStringLiteral("..."));
    Button->setFocusPolicy(Qt::NoFocus);
    lay->addWidget(Edit);
    lay->addWidget(Button);
    setFocusProxy(Edit);
    Edit->installEventFilter(this);
    QObject::connect(Button, &QToolButton::clicked, this, [this] {
        // An unset OnButtonClick makes the button do nothing.
        if (OnButtonClick) OnButtonClick();
    });
}

bool TButtonEdit::eventFilter(QObject* o, QEvent* e) {
    // Only F4 pressed in the edit is intercepted. It is consumed (true) even when no callback is
    // set; every other event goes to the base class.
    if (o == Edit && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_F4) {
        if (OnButtonClick) OnButtonClick();
        return true;
    }
    return QWidget::eventFilter(o, e);
}

// ------------------------------------------------------------------ page

TF_FrOpt::TF_FrOpt(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TF_FrOpt"));
    // anyText_ serves most edits, latin1Text_ is given to the network password, and digits_ (0 to
    // 4 digits, so empty text is allowed) is used for the SHOUTCAST stream number.
    anyText_ = new TextValidator(false, this);
    latin1Text_ = new TextValidator(true, this);
    digits_ = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,4}")), this);

    GB1 = new QGroupBox(this);
    GB1->setObjectName(QStringLiteral("GB1"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(4, 4, 4, 4);
    outer->addWidget(GB1);

    // These factories create children of GB1, named after their members. Every edit made by `edit`
    // gets a maximum length and the anyText_ validator.
    auto label = [this](const char* name) {
        auto* l = new QLabel(GB1);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    auto edit = [this](const char* name, int maxLen) {
        auto* e = new QLineEdit(GB1);
        e->setObjectName(QString::fromLatin1(name));
        e->setMaxLength(maxLen);
        e->setValidator(anyText_);
        return e;
    };
    auto combo = [this](const char* name) {
        auto* c = new QComboBox(GB1);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };
    auto check = [this](const char* name) {
        auto* c = new QCheckBox(GB1);
        c->setObjectName(QString::fromLatin1(name));
        return c;
    };

    L_StreamType = label("L_StreamType");
    CB_StreamType = combo("CB_StreamType");
    L_MountPoint = label("L_MountPoint");
    E_MountPoint = edit("E_MountPoint", 80);
    L_TagFileType = label("L_TagFileType");
    CB_TagFileType = combo("CB_TagFileType");
    L_DefFormat = label("L_DefFormat");
    CB_OutProp = combo("CB_OutProp");
    CB_OutProp->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    L_Name = label("L_Name");
    E_Caption = edit("E_Caption", 40);
    L_Prefix = label("L_Prefix");
    E_Prefix = edit("E_Prefix", 16);
    L_Directory = label("L_Directory");
    dxBE_RecordPath = new TButtonEdit(GB1);
    dxBE_RecordPath->setObjectName(QStringLiteral("dxBE_RecordPath"));
    dxBE_RecordPath->Edit->setValidator(anyText_);
    dxBE_RecordPath->OnButtonClick = [this] { dxBE_RecordPathButtonClick(); };
    L_StationName = label("L_StationName");
    E_StationName = edit("E_StationName", 30);
    L_WebAddress = label("L_WebAddress");
    E_WebAddress = edit("E_WebAddress", 40);
    L_Genre = label("L_Genre");
    E_Genre = edit("E_Genre", 16);
    C_StartNewFile = check("C_StartNewFile");
    C_AutoStart = check("C_AutoStart");
    C_SoundSensitiveStart = check("C_SoundSensitiveStart");
    C_ListenerCt = check("C_ListenerCt");
    C_UTF8 = check("C_UTF8");
    L_DeletePeriod = label("L_DeletePeriod");
    dxSE_DeletePeriod = new QSpinBox(GB1);
    dxSE_DeletePeriod->setObjectName(QStringLiteral("dxSE_DeletePeriod"));
    // Delete period accepts 0 to 400.
    dxSE_DeletePeriod->setRange(0, 400);
    L_DeleteHour = label("L_DeleteHour");
    CB_DeleteHour = combo("CB_DeleteHour");
    CB_DeleteHour->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Builds 24 entries whose index equals the hour, for example h = 7 gives "07:00 - 07:59".
    // SetOptions stores the index as DeleteHour.
    for (int h = 0; h < 24; ++h)
        CB_DeleteHour->addItem(QStringLiteral("%1:00 - %1:59").arg(h, 2, 10, QLatin1Char('0')));

    PC1 = new TDayTabs(GB1);
    G_ = new TPlanGrid(GB1);
    // The model is parented to the page, not to GB1.
    Q1 = new TPlanModel(this);
    Q1->setObjectName(QStringLiteral("Q1"));
    G_->setModel(Q1);
    // The grid's request to post its pending row, and the model's check before storing a row, both
    // come back to this page.
    G_->PostPending = [this] { return PostPendingRow(); };
    Q1->BeforePost = [this](int row, const PlanRow& r, bool inserting) { return Q1BeforePost(row, r, inserting); };

    PM_DataSet = new QMenu(this);
    PM_DataSet->setObjectName(QStringLiteral("PM_DataSet"));
    // Each menu action calls PM_DataSetClick with its own GridAction. The visible texts are set in
    // Initialize.
    auto item = [this](const char* name, GridAction a) {
        QAction* act = PM_DataSet->addAction(QString());
        act->setObjectName(QString::fromLatin1(name));
        connect(act, &QAction::triggered, this, [this, a] { PM_DataSetClick(a); });
        return act;
    };
    MI_Insert = item("MI_Insert", GridAction::Insert);
    MI_Post = item("MI_Post", GridAction::Post);
    MI_Cancel = item("MI_Cancel", GridAction::Cancel);
    MI_Delete = item("MI_Delete", GridAction::Delete);
    PM_DataSet->addSeparator();
    MI_First = item("MI_First", GridAction::First);
    MI_Last = item("MI_Last", GridAction::Last);
    // PM_DataSetPopup runs before the menu opens. A right-click on the grid calls it, and
    // aboutToShow calls it again.
    connect(PM_DataSet, &QMenu::aboutToShow, this, [this] { PM_DataSetPopup(); });
    connect(G_, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
        PM_DataSetPopup();
        PM_DataSet->popup(G_->viewport()->mapToGlobal(p));
    });
    // Grid actions raised by the grid itself go through the same handler as the menu.
    connect(G_, &TPlanGrid::Action, this, [this](GridAction a) { PM_DataSetClick(a); });
    // Tabs are 0-based but days are 1-based, so tab 0 selects day 1.
    connect(PC1, &TDayTabs::Clicked, this, [this](int i) { SelectDay(i + 1); });

    // MyModify: every edit, the spin edit, the stream type, the delete hour and C_StartNewFile.
    for (QLineEdit* e : {E_MountPoint, E_Caption, E_Prefix, E_StationName, E_WebAddress, E_Genre, dxBE_RecordPath->Edit})
        connect(e, &QLineEdit::textChanged, this, [this] { MyModify(); });
    // textChanged also fires on setText, so loading values in Initialize passes through MyModify
    // too.
    connect(dxSE_DeletePeriod, &QSpinBox::valueChanged, this, [this] { MyModify(); });
    // Changing the stream type first adapts the mount-point edit, then marks the page changed.
    // Initialize blocks this signal and calls CB_StreamTypeClick itself.
    connect(CB_StreamType, &QComboBox::currentIndexChanged, this, [this] {
        CB_StreamTypeClick();
        MyModify();
    });
    // activated and clicked fire only on user action, not on setCurrentIndex or setChecked from
    // code.
    connect(CB_DeleteHour, &QComboBox::activated, this, [this] { MyModify(); });
    connect(C_StartNewFile, &QCheckBox::clicked, this, [this] { MyModify(); });
    // All four boxes go to C_AutoStartClick, which re-derives the plan and sound-sensitive state
    // from C_AutoStart whichever box was clicked, then calls MyModify.
    for (QCheckBox* c : {C_AutoStart, C_SoundSensitiveStart, C_ListenerCt, C_UTF8})
        connect(c, &QCheckBox::clicked, this, [this] { C_AutoStartClick(); });
    connect(CB_OutProp, &QComboBox::activated, this, [this] { CB_OutPropClick(); });
    // currentIndexChanged also fires when the index is set from code. Initialize blocks it only
    // while refilling the list.
    connect(CB_TagFileType, &QComboBox::currentIndexChanged, this, [this] { CB_TagFileTypeChange(); });
}

// Builds a four-column grid: label, field, right-aligned label, field. A network page gets the
// stream type, station, tag-file, web-address and listener/UTF-8 rows. A recording page gets the
// start-new-file box and the delete period/hour row. Reads x, so Initialize sets x before calling
// it.
void TF_FrOpt::LayOut() {
    auto* g = new QGridLayout(GB1);
    g->setHorizontalSpacing(6);
    g->setVerticalSpacing(5);
    int r = 0;
    const bool net = x == NetChannel;
    auto row2 = [&](QWidget* l1, QWidget* f1, QWidget* l2, QWidget* f2) {
        g->addWidget(l1, r, 0);
        g->addWidget(f1, r, 1);
        g->addWidget(l2, r, 2, Qt::AlignRight);
        g->addWidget(f2, r, 3);
        ++r;
    };
    if (net) row2(L_StreamType, CB_StreamType, L_MountPoint, E_MountPoint);
    g->addWidget(L_DefFormat, r, 0);
    g->addWidget(CB_OutProp, r, 1, 1, 3);
    ++r;
    row2(L_Name, E_Caption, L_Prefix, E_Prefix);
    if (net) {
        row2(L_StationName, E_StationName, L_TagFileType, CB_TagFileType);
        g->addWidget(L_Directory, r, 0);
        g->addWidget(dxBE_RecordPath, r, 1, 1, 3);
        ++r;
        row2(L_WebAddress, E_WebAddress, L_Genre, E_Genre);
    } else {
        g->addWidget(L_Directory, r, 0);
        g->addWidget(dxBE_RecordPath, r, 1, 1, 3);
        ++r;
        // C_StartNewFile sits where the web address is on the network page.
        g->addWidget(C_StartNewFile, r, 1, 1, 3);
        ++r;
    }
    g->addWidget(PC1, r++, 0, 1, 4);
    g->addWidget(G_, r, 0, 1, 4);
    // Only the grid's row stretches, so extra height goes to the plan.
    g->setRowStretch(r++, 1);
    g->addWidget(C_AutoStart, r, 0, 1, 2);
    g->addWidget(C_SoundSensitiveStart, r++, 2, 1, 2);
    if (net) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        line->addWidget(C_ListenerCt);
        line->addWidget(C_UTF8);
        line->addStretch(1);
        g->addLayout(line, r++, 0, 1, 4);
    } else {
        auto* line = new QHBoxLayout;
        line->addWidget(L_DeletePeriod);
        line->addWidget(dxSE_DeletePeriod);
        line->addStretch(1);
        line->addWidget(L_DeleteHour);
        line->addWidget(CB_DeleteHour);
        g->addLayout(line, r++, 0, 1, 4);
    }
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);

    // What the page does not show.
    const std::initializer_list<QWidget*> netOnly = {L_StreamType, CB_StreamType, L_MountPoint, E_MountPoint,
                                                     L_TagFileType, CB_TagFileType, L_StationName, E_StationName,
                                                     L_WebAddress, E_WebAddress, L_Genre, E_Genre, C_ListenerCt,
                                                     C_UTF8};
    const std::initializer_list<QWidget*> recOnly = {C_StartNewFile, L_DeletePeriod, dxSE_DeletePeriod, L_DeleteHour,
                                                     CB_DeleteHour};
    // The controls not placed in the layout are still children of GB1. Hiding them keeps them from
    // showing at the group box's corner.
    for (QWidget* w : netOnly) w->setVisible(net);
    for (QWidget* w : recOnly) w->setVisible(!net);
}

void TF_FrOpt::Initialize(int Index, QPushButton* _bKaydet, QFileDialog* _OD, const Source& src) {
    // x and src_ must be set before LayOut and the loading steps, which read them.
    x = Index;
    src_ = src;
    const bool net = x == NetChannel;
    // 1. The stream types (network page).
    if (net) {
        // The blocker keeps the refill from firing the change handler. The order of the items
        // matters: SetOptions stores the index as ServerType, and StShoutcast and StIcecast are
        // compared against the index.
        const QSignalBlocker block(CB_StreamType);
        CB_StreamType->clear();
        CB_StreamType->addItems({QStringLiteral("<.?.>"), QStringLiteral("SHOUTCAST"), QStringLiteral("UDP (TS)"),
                                 QStringLiteral("RTP (TS)"), QStringLiteral("ICECAST")});
        L_StreamType->setText(QStringLiteral("Stream Type:"));
        L_MountPoint->setText(QStringLiteral("Mount Point:"));
    }
    LayOut();

    // 2. Texts.
    L_DefFormat->setText(Colon(18432));
    L_Name->setText(Colon(18440));
    // On the network page the prefix edit holds a masked password and the path names a file, so
    // these two labels get different texts.
    L_Prefix->setText(Colon(net ? 18354 : 18442));
    L_Directory->setText(Colon(net ? 18510 : 18444));
    L_StationName->setText(Colon(18480));
    L_Genre->setText(Colon(18482));
    L_WebAddress->setText(Colon(18484));
    L_TagFileType->setText(Colon(18512));
    L_DeletePeriod->setText(Q(GetText(14018) + " (" + GetText(18091) + "):"));
    L_DeleteHour->setText(Colon(14019));
    C_AutoStart->setText(T(14016));
    C_AutoStart->setToolTip(T(14025));
    C_SoundSensitiveStart->setText(T(net ? 18486 : 14017));
    C_SoundSensitiveStart->setToolTip(T(net ? 18487 : 14026));
    C_ListenerCt->setText(T(14011));
    C_ListenerCt->setToolTip(T(14011));
    C_UTF8->setText(T(18488));
    C_UTF8->setToolTip(T(18489));
    // Two language numbers get built-in texts for this box; every other language falls back to
    // English.
    if (AppliedLanguage == 1) {
        C_StartNewFile->setText(QString::fromUtf8("Bazı durumlarda yeni dosyaya başla"));
        C_StartNewFile->setToolTip(
            QString::fromUtf8("Yayın bilgisi \"Sessiz Yazı\" ise ve \"Süre\" etiketi varsa yeni dosyaya kaydet"));
    } else if (AppliedLanguage == 4) {
        C_StartNewFile->setText(QString::fromUtf8("Запустить новый файл в некоторых случаях"));
        C_StartNewFile->setToolTip(QString::fromUtf8("Сохранить в новый файл, когда информация вещания является "
                                                     "\"Бесшумный текст\" и содержит \"Продолжительность\" ярлык"));
    } else {
        C_StartNewFile->setText(QStringLiteral("Start new file in some cases"));
        C_StartNewFile->setToolTip(QStringLiteral(
            "Save to a new file when the Broadcast info is \"Silent Text\" and contains \"Duration\" label"));
    }
    // Tab d takes its caption from text 18161 + d.
    for (int d = 0; d < 7; ++d) PC1->SetCaption(d, T(18161 + d));
    // The text after \t is shown in the menu's shortcut column. No key binding is made here.
    MI_Insert->setText(T(18186) + "\tIns");
    MI_Post->setText(T(18000) + "\tDown");
    MI_Cancel->setText(T(18082) + "\tEsc");
    MI_Delete->setText(T(18206) + "...\tCtrl+Del");
    MI_First->setText(T(18471) + "\tCtrl+Home");
    MI_Last->setText(T(18472) + "\tCtrl+End");

    // 3. The network page's own arrangement.
    if (net) {
        {
            const QSignalBlocker block(CB_TagFileType);
            CB_TagFileType->clear();
            // Index 0 is a "none" entry in angle brackets. CB_TagFileTypeChange enables the path
            // only for index above 0.
            CB_TagFileType->addItem("<" + T(14030) + ">");
            for (int n : {14032, 14034, 14036, 14038, 14040}) CB_TagFileType->addItem(T(n));
        }
        // With no dialog given, the network page's browse button does nothing.
        if (_OD)
            _OD->setNameFilters({QStringLiteral("TXT Files, XML Files (*.txt *.xml)"), QStringLiteral("TXT Files (*.txt)"),
                                 QStringLiteral("XML Files (*.xml)"), QStringLiteral("ASC Files (*.asc)"),
                                 QStringLiteral("All Files (*)")});
        E_Caption->setMinimumWidth(200);
        // The password: masked, at most 15 characters of codes up to 255; never shown.
        E_Prefix->setEchoMode(QLineEdit::Password);
        E_Prefix->setMaxLength(15);
        // Limits the password to characters up to 255. With the context menu off there is no copy
        // or paste menu on the field.
        E_Prefix->setValidator(latin1Text_);
        E_Prefix->setFixedWidth(112);
        E_Prefix->setContextMenuPolicy(Qt::NoContextMenu);
        // The maximum file size column is hidden on the network page.
        G_->setColumnHidden(ColMaxFileSize, true);
    }

    // 4.
    bKaydet = _bKaydet;
    OD = _OD;

    // 5. The fields.
    const tOption& o = *src_.Option;
    dxBE_RecordPath->Edit->setText(Q(o.Path));
    C_ListenerCt->setChecked(o.ShowListenerCt);
    C_UTF8->setChecked(o.UTF8Tags);
    // An empty stored caption shows the default name, matching SetOptions, which stores the
    // default name as empty.
    E_Caption->setText(o.Caption.empty() ? DefaultName() : Q(o.Caption));
    E_StationName->setText(Q(o.StationName));
    E_WebAddress->setText(Q(o.WebAddress));
    E_Genre->setText(Q(o.Genre));
    // On the network page the prefix is stored scrambled. It is unscrambled here for editing and
    // scrambled again in SetOptions.
    E_Prefix->setText(Q(net ? UnscramblePassword(o.FNamePrefix) : o.FNamePrefix));
    if (net) {
        E_MountPoint->setText(Q(o.MountPoint));
        // Clamps a stored index that is out of range, for example 9 with six items becomes 5. This
        // set is not blocked, so the change handler runs twice.
        CB_TagFileType->setCurrentIndex(std::clamp(o.TagFileType, 0, CB_TagFileType->count() - 1));
        CB_TagFileTypeChange();
        {
            const QSignalBlocker block(CB_StreamType);
            // Blocked so that CB_StreamTypeClick runs exactly once, by the explicit call below.
            CB_StreamType->setCurrentIndex(std::clamp<int>(o.ServerType, 0, CB_StreamType->count() - 1));
        }
        CB_StreamTypeClick();
    }

    // 6. The formats.
    FillFormatCombo(CB_OutProp, src_.Plugins ? *src_.Plugins : PluginSet{}, net);
    int i = FindComboItemByData(o.OutPropId, CB_OutProp);
    // Falls back to the default format. If neither id is present, i stays -1 and the combo has no
    // selection. CanSave then sees FormatChosen false, and SetOptions stores id 0.
    if (i < 0) i = FindComboItemByData(src_.DefaultOutPropId, CB_OutProp);
    CB_OutProp->setCurrentIndex(i);
    CB_OutPropClick();

    // 7. The switches.
    C_AutoStart->setChecked(o.AutoRecord);
    // Applies the plan/sound-sensitive rules before the stored flag is set. A recording channel
    // with auto start on therefore keeps sound-sensitive unchecked even if it was stored true.
    C_AutoStartClick();
    C_SoundSensitiveStart->setChecked(C_SoundSensitiveStart->isEnabled() && o.SoundSensitiveRecord);
    C_StartNewFile->setChecked(o.StartNewFile);
    dxSE_DeletePeriod->setValue(o.DeletePeriod);
    CB_DeleteHour->setCurrentIndex(std::clamp(o.DeleteHour, 0, 23));

    // 8. The grid's formats and the plan.
    FillFormats();
    InternalPost = true;
    LoadPlanFile(src_.PlanFile, x, Belts);
    PC1->ClearImages();
    // A zero Now in the source means the current time. DayOfWeek gives 1 to 7, and tab index today
    // - 1 is marked and made current.
    const int today = DayOfWeek(src_.Now != 0.0 ? src_.Now : Now());
    PC1->SetImage(today - 1, TodayIcon());
    PC1->SetCurrent(today - 1);
    PC1Change();
    InternalPost = false;

    // 9.
    DayModified = false;
    WeekModified = false;
}

// Gives the model (id, text) pairs: id 0 with a placeholder first, then each CB_OutProp item with
// its data id. For example, items with ids 3 and 7 give {(0,…),(3,…),(7,…)}. The format column is
// at least the wider of 150 px and twenty 'M's, and it stretches.
void TF_FrOpt::FillFormats() {
    std::vector<std::pair<int, QString>> f;
    f.emplace_back(0, "<" + T(18432) + ">");
    for (int i = 0; i < CB_OutProp->count(); ++i) f.emplace_back(CB_OutProp->itemData(i).toInt(), CB_OutProp->itemText(i));
    Q1->SetFormats(std::move(f));
    const int w = G_->fontMetrics().horizontalAdvance(QString(20, QLatin1Char('M')));
    G_->setColumnWidth(ColRank, 34);
    G_->setColumnWidth(ColRecType, 44);
    G_->setColumnWidth(ColStartTm, 74);
    G_->setColumnWidth(ColEndTm, 74);
    G_->setColumnWidth(ColFormat, std::max(150, w));
    G_->setColumnWidth(ColMaxFileSize, 110);
    G_->horizontalHeader()->setSectionResizeMode(ColFormat, QHeaderView::Stretch);
}

QString TF_FrOpt::DefaultName() const { return T(14020 + x); }
QString TF_FrOpt::RecordPath() const { return dxBE_RecordPath->Edit->text(); }
QString TF_FrOpt::Prefix() const { return E_Prefix->text(); }
int TF_FrOpt::DeletePeriodValue() const { return dxSE_DeletePeriod->value(); }
// Current() is 0-based, so the result runs from 1 to 7.
int TF_FrOpt::Day() const { return PC1->Current() + 1; }

// --------------------------------------------------------------- handlers

void TF_FrOpt::MyModify() {
    // Only sets the flags. Only Initialize clears them.
    if (bKaydet) bKaydet->setEnabled(true);
    WeekModified = true;
    DayModified = true;
}

void TF_FrOpt::C_AutoStartClick() {
    const bool plan = C_AutoStart->isChecked();
    G_->setEnabled(plan);
    Q1->SetPlanEnabled(plan);
    G_->viewport()->update();
    // Sound-sensitive recording and the plan exclude each other on the
    // recording channels; on the network page the box means "public".
    const bool enabled = x == NetChannel || !plan;
    C_SoundSensitiveStart->setEnabled(enabled);
    if (!enabled) C_SoundSensitiveStart->setChecked(false);
    MyModify();
}

// Builds the caption's tooltip: a heading, a 43-dash rule, then examples numbered from 1. Each
// example is prefixed with text 18340. publishingPoint picks URL/path samples instead of host:port
// samples.
QString TF_FrOpt::Hint(bool publishingPoint) const {
    const QString ex = T(18340);
    QStringList lines;
    lines << T(18430) + ":" + (publishingPoint ? "   URL/PublishPoint" : "   URL:Port");
    lines << QString(43, QLatin1Char('-'));
    const QStringList samples =
        publishingPoint ? QStringList{"192.168.1.20/MyStation", "192.168.1.20:8080/MyStation", "192.168.1.20:8080",
                                      "192.168.1.20", "http://192.168.1.20"}
                        : QStringList{"192.168.1.20:8000", "radio.example.org:8000", "http://radio.example.org:8000"};
    for (int i = 0; i < samples.size(); ++i) lines << ex + QString::number(i + 1) + ":  " + samples[i];
    return lines.join('\n');
}

void TF_FrOpt::CB_OutPropClick() {
    if (x == NetChannel) {
        // With no selection, id 0 is looked up. A null property counts as not WMA.
        const int inx = FindOutPropInx(CB_OutProp->currentIndex() >= 0 ? CB_OutProp->currentData().toInt() : 0);
        const pOutProperty p = OutPropOfInx(inx);
        const bool wma = p && p->encFormat == efWMA;
        // For a WMA encoder the password row is hidden and the caption is labelled as a bare URL.
        L_Prefix->setVisible(!wma);
        E_Prefix->setVisible(!wma);
        L_Name->setText(wma ? QStringLiteral("URL:") : QStringLiteral("URL, Port:"));
        E_Caption->setToolTip(Hint(wma));
    }
    MyModify();
}

void TF_FrOpt::CB_StreamTypeClick() {
    if (x != NetChannel) return;
    const int st = CB_StreamType->currentIndex();
    // For SHOUTCAST the mount point becomes a stream number of at most 4 digits, and its text is
    // rewritten to that number.
    if (st == StShoutcast) {
        L_MountPoint->setText(QStringLiteral("SID:"));
        E_MountPoint->setValidator(digits_);
        E_MountPoint->setMaxLength(4);
        // The stream number as the settings read it; stored at the next save.
        const int16_t sid = StreamNumber(E_MountPoint->text().toStdString());
        E_MountPoint->setText(QString::number(sid));
    } else {
        // Only SHOUTCAST and ICECAST set this label; other types keep whatever label text was
        // there before.
        if (st == StIcecast) L_MountPoint->setText(QStringLiteral("Mount Point:"));
        E_MountPoint->setValidator(anyText_);
        E_MountPoint->setMaxLength(80);
    }
    // The mount point, password and station detail edits are enabled only when IsDetailsServer
    // accepts the stream type.
    const bool server = IsDetailsServer(st);
    for (QWidget* w : std::initializer_list<QWidget*>{E_MountPoint, E_Prefix, E_StationName, E_WebAddress, E_Genre})
        w->setEnabled(server);
}

void TF_FrOpt::CB_TagFileTypeChange() {
    // Index 0 is the "none" entry, so the path is enabled only when a tag file type is chosen.
    const bool on = CB_TagFileType->currentIndex() > 0;
    dxBE_RecordPath->setEnabled(on);
    L_Directory->setEnabled(on);
    MyModify();
}

void TF_FrOpt::dxBE_RecordPathButtonClick() {
    // The network page picks an existing tag file, starting in the current path's folder. The
    // recording pages pick a directory instead.
    if (x == NetChannel) {
        if (!OD) return;
        OD->setFileMode(QFileDialog::ExistingFile);
        OD->setDirectory(QFileInfo(RecordPath()).absolutePath());
        if (OD->exec() == QDialog::Accepted && !OD->selectedFiles().isEmpty())
            dxBE_RecordPath->Edit->setText(OD->selectedFiles().first());
        return;
    }
    QString dir =
        QFileDialog::getExistingDirectory(this, QString::fromUtf8("Dizin Seç"), Q(src_.Option->Path));
    if (dir.isNull()) return; // not confirmed
    // A cancelled dialog returns a null string, handled above. An empty but non-null result
    // becomes the home directory.
    if (dir.isEmpty()) dir = QDir::homePath();
    // The chosen directory always gets a trailing '/'.
    if (!dir.endsWith('/')) dir += '/';
    dxBE_RecordPath->Edit->setText(dir);
}

// ----------------------------------------------------------------- checks

QWidget* TF_FrOpt::CanSave() {
    // An unchanged page passes without any checks.
    if (!WeekModified) return nullptr;
    PageValues v;
    v.Net = x == NetChannel;
    v.Caption = E_Caption->text().toStdString();
    v.RecordPath = RecordPath().toStdString();
    v.Prefix = E_Prefix->text().toStdString();
    v.StationName = E_StationName->text().toStdString();
    v.ServerType = CB_StreamType->currentIndex();
    v.TagFileType = CB_TagFileType->currentIndex();
    v.FormatChosen = CB_OutProp->currentIndex() >= 0;
    v.PlanEvents = PlanEventCount(Belts);
    PageProblem p = CheckPage(v);
    if (p.Ask) {
        // Declining the question returns the path control whatever field raised it. Accepting
        // re-checks with the second argument true.
        if (ShowBox(this, BoxKind::YesNo, AskTitle(), Q(p.Message)) != BoxAnswer::Yes) return dxBE_RecordPath;
        p = CheckPage(v, true);
    }
    if (p.ok()) return nullptr;
    ShowBox(this, BoxKind::Warning, MsgTitle(), Q(p.Message));
    // Maps the reported field to the control to focus. PageField::None gives nullptr.
    switch (p.Field) {
    case PageField::Caption:
        return E_Caption;
    case PageField::RecordPath:
        return dxBE_RecordPath;
    case PageField::OutProp:
        return CB_OutProp;
    case PageField::Prefix:
        return E_Prefix;
    case PageField::StationName:
        return E_StationName;
    case PageField::Plan:
        return G_;
    case PageField::None:
        break;
    }
    return nullptr;
}

bool TF_FrOpt::SetOptions(tOption& o, tBelts& plan) {
    if (!WeekModified) return false;
    const bool net = x == NetChannel;
    const std::string path = RecordPath().toStdString();
    // A recording path gets a trailing separator through AddBackslash. The network path names a
    // file and is kept as typed.
    o.Path = net ? path : AddBackslash(path);
    // The default name stores as empty: the tab follows the language, and a
    // custom name can be set back to it.
    o.Caption = E_Caption->text() == DefaultName() ? std::string() : E_Caption->text().toStdString();
    o.FNamePrefix = net ? ScramblePassword(E_Prefix->text().toStdString()) : E_Prefix->text().toStdString();
    o.StationName = E_StationName->text().toStdString();
    o.WebAddress = E_WebAddress->text().toStdString();
    o.Genre = E_Genre->text().toStdString();
    if (net) {
        // No selection (-1) is stored as 0.
        o.ServerType = static_cast<int16_t>(std::max(0, CB_StreamType->currentIndex()));
        o.MountPoint = E_MountPoint->text().toStdString();
        // Stores the SHOUTCAST number in plain form, with 1 as the default given to StrToIntDef.
        // For example, "0042" becomes "42".
        if (o.ServerType == StShoutcast) o.MountPoint = std::to_string(StrToIntDef(o.MountPoint, 1));
        o.TagFileType = std::max(0, CB_TagFileType->currentIndex());
    }
    // No selected format stores id 0. Index and pointer are derived from that id.
    o.OutPropId = CB_OutProp->currentIndex() >= 0 ? CB_OutProp->currentData().toInt() : 0;
    o.OutPropInx = FindOutPropInx(o.OutPropId);
    o.pOP = OutPropOfInx(o.OutPropInx);
    o.AutoRecord = C_AutoStart->isChecked();
    // A disabled box never stores true.
    o.SoundSensitiveRecord = C_SoundSensitiveStart->isChecked() && C_SoundSensitiveStart->isEnabled();
    // Recording-only and network-only switches are stored false on the other kind of page.
    o.StartNewFile = !net && C_StartNewFile->isChecked();
    o.ShowListenerCt = net && C_ListenerCt->isChecked();
    o.UTF8Tags = net && C_UTF8->isChecked();
    o.DeletePeriod = dxSE_DeletePeriod->value();
    o.DeleteHour = std::max(0, CB_DeleteHour->currentIndex());
    // The shown day is written back into Belts only when it was changed.
    if (DayModified) WriteBeltsToArray(Day());
    plan = Belts;
    // If SortPlan fails, the plan is replaced by DefaultPlan for this channel.
    if (!SortPlan(plan)) DefaultPlan(x, plan);
    return true;
}

} // namespace mirel::opt
