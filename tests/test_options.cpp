// The options dialog: the checks of a save and where they put the focus, the
// save pipeline (files first, live settings after), the network page's fields.
#include "options/PlanEdit.h"
#include "settings/IniFile.h"
#include "test_options_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPointer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <functional>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mirel;
using namespace mirel::opt;
using namespace mirel::test;

namespace {

// Loads the settings file afresh for every read, so the value is what the last save wrote to disk
// rather than what the dialog holds; "<missing>" stands for an absent key.
std::string IniValue(const std::string& section, const std::string& key) {
    IniFile ini;
    ini.Load(SettingsFile);
    return ini.ReadString(section, key, "<missing>");
}

// Types text key by key (QTest::keyClicks takes ASCII only).
void TypeText(QWidget* w, const QString& text) {
    // Each character goes as its own key press and release carrying the character as text, so a
    // line edit's validator judges characters such as ä one at a time, as typing would.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Runs f as an ordinary user's file access (root writes anywhere).
template <typename F>
auto AsOrdinaryUser(F f) {
    // Under root, only the file-system uid is switched to an unprivileged one around f, so the
    // permission bits the test sets take effect; it is set back to 0 afterwards and f's result is
    // returned.
    const bool root = ::geteuid() == 0;
    if (root) ::setfsuid(65534);
    auto r = f();
    if (root) ::setfsuid(0);
    return r;
}

} // namespace

class OptionsDialog : public OptionsFixture {};

namespace {
// The second channel records into folder with the first's prefix and another delete period.
void SecondChannelIn(TF_Options& d, const QString& folder) {
    d.F_FrOpt2->dxBE_RecordPath->Edit->setText(folder);
    d.F_FrOpt2->E_Prefix->setText("A_");
    d.F_FrOpt2->dxSE_DeletePeriod->setValue(30);
}
} // namespace

// Each case opens a fresh dialog on shownPage, makes one change and presses Save. A refused save
// writes nothing, leaves Save enabled, shows a box containing the message, switches to the page
// holding the fault (the empty name is shown from page 3 but found on page 1) and focuses the
// named control. Cases with no control expect the save to go through.
TEST_F(OptionsDialog, ASaveStopsAtTheFirstInvalidFieldAndFocusesIt) {
    struct Case {
        const char* name;
        int shownPage;
        std::function<void(TF_Options&)> change;
        std::deque<BoxAnswer> answers;
        int page;            // the page shown afterwards
        const char* control; // the focused control
        QString message;     // part of the message
    } cases[] = {
        {"empty name", 3, [](TF_Options& d) { d.F_FrOpt1->E_Caption->clear(); }, {}, 1, "E_Caption",
         "Name is not given"},
        {"missing folder", 1,
         [](TF_Options& d) { d.F_FrOpt2->dxBE_RecordPath->Edit->setText("/nonexistent/rec/"); }, {}, 2,
         "dxBE_RecordPath", "\"/nonexistent/rec/\" does not exist"},
        {"no format", 1, [](TF_Options& d) { d.F_FrOpt1->CB_OutProp->setCurrentIndex(-1); d.F_FrOpt1->MyModify(); },
         {}, 1, "CB_OutProp", "Default format is not given"},
        {"empty prefix", 1, [](TF_Options& d) { d.F_FrOpt1->E_Prefix->clear(); }, {}, 1, "E_Prefix",
         "File prefix is not given"},
        {"slash in prefix", 1, [](TF_Options& d) { d.F_FrOpt1->E_Prefix->setText("a/b_"); }, {}, 1, "E_Prefix",
         "cannot contain \"/\""},
        {"missing tag file, not confirmed", 1,
         [](TF_Options& d) {
             // With no scripted answer the fixture answers No or Cancel, so the missing tag file
             // question stops the save here; the confirmed case below differs only by its Yes.
             d.F_FrOpt3->CB_TagFileType->setCurrentIndex(2);
             d.F_FrOpt3->dxBE_RecordPath->Edit->setText("/nonexistent/now.xml");
         },
         {}, 3,
         "dxBE_RecordPath", "Tag file not available"},
        {"empty station name for Icecast", 1, [](TF_Options& d) { d.F_FrOpt3->E_StationName->clear(); }, {}, 3,
         "E_StationName", "Station name is not given"},
        {"same folder and prefix, other delete period", 1,
         [](TF_Options& d) {
             // Same folder and same prefix on both channels with different delete periods are
             // refused, and the focus lands on the second page's delete period.
             d.F_FrOpt2->dxBE_RecordPath->Edit->setText(d.F_FrOpt1->RecordPath());
             d.F_FrOpt2->E_Prefix->setText("A_");
             d.F_FrOpt2->dxSE_DeletePeriod->setValue(30);
         },
         {}, 2, "dxSE_DeletePeriod", "same folder with the same file prefix"},
        // The same folder spelled otherwise is the same folder (device and inode).
        {"same folder as R//, other delete period", 1,
         [](TF_Options& d) { SecondChannelIn(d, d.F_FrOpt1->RecordPath() + "/"); }, {}, 2, "dxSE_DeletePeriod",
         "same folder with the same file prefix"},
        {"same folder as R/./, other delete period", 1,
         [](TF_Options& d) { SecondChannelIn(d, d.F_FrOpt1->RecordPath() + "/./"); }, {}, 2, "dxSE_DeletePeriod",
         "same folder with the same file prefix"},
        {"same folder through a symlink, other delete period", 1,
         [](TF_Options& d) {
             // The link is made beside the record folder: trailing slashes are chopped so a path
             // ending in "/" gets "-link" appended to the folder's name instead of a path inside
             // it, and an old link is removed first because QFile::link does not replace an
             // existing file.
             QString link = d.F_FrOpt1->RecordPath();
             while (link.endsWith('/')) link.chop(1);
             link += "-link";
             QFile::remove(link);
             QFile::link(d.F_FrOpt1->RecordPath(), link);
             SecondChannelIn(d, link + "/");
         },
         {}, 2, "dxSE_DeletePeriod", "same folder with the same file prefix"},
        // These pass (and are saved).
        {"no station name for UDP", 1,
         [](TF_Options& d) {
             // Stream type index 2 is the case named UDP, where an empty station name passes.
             d.F_FrOpt3->CB_StreamType->setCurrentIndex(2);
             d.F_FrOpt3->E_StationName->clear();
         },
         {}, 0, nullptr, ""},
        {"missing tag file, confirmed", 1,
         [](TF_Options& d) {
             d.F_FrOpt3->CB_TagFileType->setCurrentIndex(2);
             d.F_FrOpt3->dxBE_RecordPath->Edit->setText("/nonexistent/now.xml");
         },
         {BoxAnswer::Yes}, 0, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Open reads the settings file again for every case, and the passing cases come last since
        // their saves rewrite that file.
        auto d = Open(c.shownPage);
        c.change(*d);
        // Boxes shown while opening are dropped, so the last box is the save's own.
        boxes.clear();
        answers = c.answers;
        const std::string before = ReadFile(SettingsFile);
        const bool saved = d->B_SaveClick();
        if (!c.control) {
            EXPECT_TRUE(saved) << LastBox().toStdString();
            EXPECT_TRUE(d->Saved);
            continue;
        }
        EXPECT_FALSE(saved);
        EXPECT_FALSE(d->Saved);
        EXPECT_TRUE(d->B_Save->isEnabled());
        EXPECT_EQ(ReadFile(SettingsFile), before); // nothing written
        ASSERT_FALSE(boxes.empty());
        EXPECT_TRUE(boxes.back().text.contains(c.message)) << boxes.back().text.toStdString();
        // PC's index is zero-based while pages are numbered from 1.
        EXPECT_EQ(d->PC->currentIndex(), c.page - 1);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        const QWidget* target = d->Page(c.page)->findChild<QWidget*>(QString::fromLatin1(c.control));
        ASSERT_NE(target, nullptr);
        EXPECT_TRUE(target->hasFocus()) << focus->objectName().toStdString();
    }
}

// Channel 1's plan is saved before opening so the dialog loads it; Save stays disabled until
// something changes.
TEST_F(OptionsDialog, ASaveWritesPlansAndSettingsThenAppliesThem) {
    ASSERT_TRUE(SavePlan(1, MondayPlan()));
    auto d = Open();
    TF_FrOpt* p = d->F_FrOpt1;
    EXPECT_FALSE(d->B_Save->isEnabled());
    // A custom name is stored; typing the default name back stores empty.
    p->E_Caption->setText("Studio 1");
    p->C_AutoStart->click(); // plan off: sound-sensitive recording becomes possible
    EXPECT_TRUE(p->C_SoundSensitiveStart->isEnabled());
    p->C_SoundSensitiveStart->click();
    d->C_Hide->click();
    EXPECT_TRUE(d->B_Save->isEnabled());
    ASSERT_TRUE(d->B_SaveClick());
    EXPECT_TRUE(d->Saved);
    EXPECT_FALSE(d->B_Save->isEnabled());
    // After the files are written the live SP_Options and HideOnStart carry the new values, and
    // the settings file holds the caption text and "1" flags.
    EXPECT_EQ(SP_Options[1].Caption, "Studio 1");
    EXPECT_FALSE(SP_Options[1].AutoRecord);
    EXPECT_TRUE(SP_Options[1].SoundSensitiveRecord);
    EXPECT_TRUE(HideOnStart);
    EXPECT_EQ(IniValue("RECORD_A", "CAPTION"), "Studio 1");
    EXPECT_EQ(IniValue("RECORD_A", "SOUND_SENSITIVE_RECORD"), "1");
    EXPECT_EQ(IniValue("GENERAL", "HIDE_ON_START"), "1");
    // The plan was saved and expanded (the engine, when there is one, finds
    // its next event from now).
    EXPECT_EQ(SP_Options[1].Events.Count(), 3);
    // Ticking the plan again unticks and disables the sound-sensitive box.
    p->C_AutoStart->click();
    EXPECT_FALSE(p->C_SoundSensitiveStart->isEnabled());
    EXPECT_FALSE(p->C_SoundSensitiveStart->isChecked());
    p->E_Caption->setText(p->DefaultName());
    ASSERT_TRUE(d->B_SaveClick());
    EXPECT_EQ(SP_Options[1].Caption, "");
    EXPECT_EQ(IniValue("RECORD_A", "CAPTION"), "");
    EXPECT_FALSE(SP_Options[1].SoundSensitiveRecord);
}

// The settings file stays writable by its owner while its folder becomes 0555; as an ordinary user
// the save then fails. The single error box names the plan file, and the live caption, the
// settings file and the Save button stay as they were.
TEST_F(OptionsDialog, AFailedWriteKeepsTheLiveSettingsAndTheSaveButton) {
    auto d = Open();
    TF_FrOpt* p = d->F_FrOpt1;
    const std::string oldCaption = SP_Options[1].Caption;
    const std::string before = ReadFile(SettingsFile);
    ::chmod(SettingsFile.c_str(), 0600);
    ::chmod(settings.Path().c_str(), 0555);
    p->E_Caption->setText("Studio 2");
    EXPECT_FALSE(AsOrdinaryUser([&] { return d->B_SaveClick(); }));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(PlanFileName(1)))) << boxes[0].text.toStdString();
    EXPECT_TRUE(d->B_Save->isEnabled());
    EXPECT_FALSE(d->Saved);
    EXPECT_EQ(SP_Options[1].Caption, oldCaption);
    EXPECT_EQ(ReadFile(SettingsFile), before);
    // "Yes" to the unsaved-changes question closes only when the save worked.
    answers = {BoxAnswer::Yes};
    // With Yes, FormClose tries the save again, which fails, so it returns false; the box count
    // goes from 1 to 3, the question and a second write error.
    EXPECT_FALSE(AsOrdinaryUser([&] { return d->FormClose(); }));
    EXPECT_EQ(boxes.size(), 3u); // the question and the failed write again
    // Cancel keeps the dialog and the changes.
    answers = {BoxAnswer::Cancel};
    // close() returns false when the close is refused; Cancel keeps the typed caption.
    EXPECT_FALSE(d->close());
    EXPECT_EQ(p->E_Caption->text(), QString("Studio 2"));
    // Writable again: the same save goes through.
    ::chmod(settings.Path().c_str(), 0755);
    answers = {BoxAnswer::Yes};
    EXPECT_TRUE(d->close());
    EXPECT_TRUE(d->Saved);
    EXPECT_EQ(SP_Options[1].Caption, "Studio 2");
}

// Page 3 shows as index 2; the stream type combo starts at index 4 and the mount point at
// "Stream1", both from the fixture's RECORD_NET section.
TEST_F(OptionsDialog, TheNetworkPageStoresItsMountPointAndPasswordOnlyOnSave) {
    auto d = Open(3);
    TF_FrOpt* p = d->F_FrOpt3;
    EXPECT_EQ(d->PC->currentIndex(), 2);
    EXPECT_EQ(p->CB_StreamType->currentIndex(), 4);
    EXPECT_EQ(p->E_MountPoint->text(), QString("Stream1"));
    // Icecast takes a mount path of any printable characters, up to 80.
    p->E_MountPoint->clear();
    TypeText(p->E_MountPoint, "/live/main");
    EXPECT_EQ(p->E_MountPoint->text(), QString("/live/main"));
    EXPECT_EQ(p->E_MountPoint->maxLength(), 80);
    // SHOUTCAST: the stream number, at once in the field, at the save in the settings.
    p->E_MountPoint->setText("Stream1");
    // Index 1 turns the field into the stream number at once and relabels it "SID:", while the
    // live MountPoint keeps "Stream1" until the save.
    p->CB_StreamType->setCurrentIndex(1);
    EXPECT_EQ(p->E_MountPoint->text(), QString("1"));
    EXPECT_EQ(p->L_MountPoint->text(), QString("SID:"));
    EXPECT_EQ(SP_Options[3].MountPoint, "Stream1");
    // After "1", typing "x2" keeps only the digit, so the field reads "12".
    TypeText(p->E_MountPoint, "x2");
    EXPECT_EQ(p->E_MountPoint->text(), QString("12"));

    // The password: masked, 15 characters, codes up to 255, no control characters.
    EXPECT_EQ(p->E_Prefix->echoMode(), QLineEdit::Password);
    p->E_Prefix->clear();
    // The character beyond code 255 is refused as it is typed, leaving "päss".
    TypeText(p->E_Prefix, QString::fromUtf8("pä\u0130ss"));
    EXPECT_EQ(p->E_Prefix->text(), QString::fromUtf8("päss"));
    // Control characters are refused even when inserted rather than typed.
    p->E_Prefix->insert("\t\x01");
    EXPECT_EQ(p->E_Prefix->text(), QString::fromUtf8("päss"));
    // The field takes 15 characters: "päss" holds 4, so of "word-0123456789" only the first 11,
    // "word-012345", get in.
    TypeText(p->E_Prefix, "word-0123456789");
    EXPECT_EQ(p->E_Prefix->text(), QString::fromUtf8("pässword-012345"));
    EXPECT_NE(p->E_Prefix->displayText(), p->E_Prefix->text());
    EXPECT_FALSE(TextValidator::Acceptable("a\nb", false));
    EXPECT_FALSE(TextValidator::Acceptable(QString::fromUtf8("\u0130"), true));
    EXPECT_TRUE(TextValidator::Acceptable(QString::fromUtf8("\u0130"), false));

    // The save stores the stream number "12" and server type 1 from combo index 1. The password is
    // kept scrambled as 35 characters that UnscramblePassword turns back into the typed text; that
    // string goes into the file, no plain "päss" appears there, and the file is readable only by
    // its owner (0600).
    ASSERT_TRUE(d->B_SaveClick());
    EXPECT_EQ(SP_Options[3].MountPoint, "12");
    EXPECT_EQ(SP_Options[3].ServerType, 1);
    EXPECT_EQ(SP_Options[3].FNamePrefix.size(), 35u);
    EXPECT_EQ(UnscramblePassword(SP_Options[3].FNamePrefix), "pässword-012345");
    EXPECT_EQ(IniValue("RECORD_NET", "PREFIX"), SP_Options[3].FNamePrefix);
    EXPECT_EQ(IniValue("RECORD_NET", "MOUNT_POINT"), "12");
    EXPECT_EQ(ReadFile(SettingsFile).find("päss"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(SettingsFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Reopened: the same masked length.
    d.reset();
    auto again = Open(3);
    EXPECT_EQ(again->F_FrOpt3->E_Prefix->text().size(), 15);
    EXPECT_EQ(again->F_FrOpt3->E_Prefix->echoMode(), QLineEdit::Password);
}

// SetPlugins(false) removes the AAC+ encoder and the test also drops MP3 and WMA; the network
// page's tab (index 2) is then hidden, and asking to open on page 3 falls back to the first page.
TEST_F(OptionsDialog, ThePagesOnOffer) {
    SetPlugins(false);
    PluginPresent[efMP3] = false;
    PluginPresent[efWMA] = false;
    auto d = Open(3);
    EXPECT_FALSE(d->PC->isTabVisible(2)); // no encoder that can stream
    EXPECT_EQ(d->PC->currentIndex(), 0);
    EXPECT_EQ(d->windowTitle(), QString("Settings"));
    EXPECT_EQ(d->PC->tabText(0), QString("Recording A"));
    EXPECT_EQ(d->F_FrOpt1->L_DeletePeriod->text(), QString("Delete recordings older than (days):"));
    EXPECT_TRUE(d->F_FrOpt1->C_StartNewFile->isVisible());
    EXPECT_FALSE(d->F_FrOpt1->CB_StreamType->isVisible());
}

// Goster makes one non-modal dialog, shows it on the given page and keeps it in F_Options; a
// second call returns the same dialog. Escape leaves it open. Close emits Closed with false,
// nothing having been saved, clears F_Options and schedules the dialog's deletion, which happens
// once deferred deletes are delivered, leaving the QPointer null.
TEST_F(OptionsDialog, GosterOpensOneDialogWithoutBlocking) {
    ASSERT_TRUE(ReadSettings().Ok());
    bool closed = false, savedFlag = true;
    TF_Options* d = TF_Options::Goster(nullptr, 2, Source());
    KeepSaves(d);
    QObject::connect(d, &TF_Options::Closed, [&](bool saved) {
        closed = true;
        savedFlag = saved;
    });
    EXPECT_EQ(F_Options, d);
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->PC->currentIndex(), 1);
    EXPECT_EQ(TF_Options::Goster(nullptr, 1, Source()), d); // the open one again
    d->SetClockText("14.12.2026 10:00:01");
    EXPECT_EQ(d->L_CurrentDT->text(), QString("14.12.2026 10:00:01"));
    QTest::keyClick(d, Qt::Key_Escape); // does not close it
    EXPECT_TRUE(d->isVisible());
    QPointer<TF_Options> guard(d);
    d->B_Close->click();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(savedFlag);
    EXPECT_EQ(F_Options, nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()); // it deleted itself
}

// A fixed clock text keeps the snapshots alike between runs; each page is made current and events
// are processed before its grab so the shot shows it laid out.
TEST_F(OptionsDialog, SnapshotsOfThePages) {
    ASSERT_TRUE(SavePlan(1, MondayPlan()));
    auto d = Open();
    d->SetClockText("14.12.2026 10:00:00");
    const QString dir = QString::fromLatin1(MIREL_ARTIFACT_DIR);
    QDir().mkpath(dir);
    for (int n = 1; n <= 3; ++n) {
        d->PC->setCurrentIndex(n - 1);
        QApplication::processEvents();
        const QImage shot = d->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        EXPECT_TRUE(shot.save(dir + QStringLiteral("/options-page%1.png").arg(n)));
    }
    // The grid with a row being edited, the plan on (page 1).
    d->PC->setCurrentIndex(0);
    TF_FrOpt* p = d->F_FrOpt1;
    // The appended row becomes row 1 after the Monday period and is left pending, so the grid shot
    // shows a row in edit.
    p->PM_DataSetClick(GridAction::Append);
    p->Q1->setData(p->Q1->index(1, ColStartTm), QTime(12, 0), Qt::EditRole);
    p->Q1->setData(p->Q1->index(1, ColEndTm), QTime(18, 30), Qt::EditRole);
    p->Q1->setData(p->Q1->index(1, ColFormat), 380, Qt::EditRole);
    QApplication::processEvents();
    EXPECT_TRUE(p->GB1->grab().toImage().save(dir + "/options-grid.png"));
}

// The texts this dialog adds, in both shipped languages, with fitting placeholders.
TEST(OptionsTexts, ShippedInBothLanguages) {
    // The args are placeholder values fitting each text number; FormatTemplate sets ok only when
    // the template's placeholders accept them, and both language files must pass.
    struct Use {
        int number;
        std::vector<FmtArg> args;
    } uses[] = {{14140, {30LL}}, {14142, {499LL}}, {14144, {std::string("A"), std::string("B")}}, {14146, {}}};
    for (int lang : {1, 2}) {
        ASSERT_EQ(ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/" + LanguageFileName(lang)), LngOk);
        for (const Use& u : uses) {
            SCOPED_TRACE(u.number);
            bool ok = false;
            const std::string t = FormatTemplate(GetText(u.number), u.args, ok);
            EXPECT_TRUE(ok);
            EXPECT_FALSE(GetText(u.number).empty());
        }
    }
}
