// TF_SaveFile offscreen: its checks and messages, a stretch across two
// recordings, the midnight start, the target safety, and Esc / closing as Stop.
#include "TestUtil.h"
#include "settings/TextUtil.h"

#include "language/ML.h"
#include "save/uSaveFile.h"
#include "settings/Catalogue.h"
#include "settings/FormatCombo.h"
#include "settings/rGlobals.h"

#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QEventLoop>
#include <QKeyEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>

using namespace mirel;
using namespace mirel::player;
using mirel::test::TempFolder;

namespace {

// One message the dialog asked to show, as handed to the ShowMessage hook; the tests compare Text
// and sometimes Icon.
struct Shown {
    QMessageBox::Icon Icon;
    QString Caption, Text;
};

// The fixture's shown, proposed and filter are filled by the hooks that Script installs and read
// back by each test; calling Script again replaces both hooks.
class SaveDialogTest : public ::testing::Test {
protected:
    // Runs once before every test of the suite: the globals, the plug-ins and the language file
    // must be in place before any dialog is built, and a language file that does not load stops
    // the suite at once.
    static void SetUpTestSuite() {
        InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelPla");
        CheckPlugins();
        ASSERT_EQ(ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng"), LngOk);
    }
    // What the program hands the dialog: its plug-ins, temporary folder and log.
    static SaveSetup ProgramSetup() {
        // The dialog's log lines all go to WriteErrorLog.
        return {ProcessPaths().Plugins, TempDir, [](const std::string& line) { WriteErrorLog(line); }};
    }
    // A dialog whose messages are recorded (questions answered with answer)
    // and whose file dialog returns chosen (the proposal is kept).
    void Script(TF_SaveFile& dlg, const QString& chosen = {},
                QMessageBox::StandardButton answer = QMessageBox::Yes) {
        // Every message is appended to shown; a Question returns the scripted answer and any other
        // icon returns Ok, so no real box ever appears.
        dlg.ShowMessage = [this, answer](QMessageBox::Icon icon, const QString& caption, const QString& text,
                                         QMessageBox::StandardButtons) {
            shown.push_back({icon, caption, text});
            return icon == QMessageBox::Question ? answer : QMessageBox::Ok;
        };
        // Keeps the proposed path and filter for the test to check; an empty chosen returns the
        // proposal itself, like a user who presses Save unchanged.
        dlg.ChooseFile = [this, chosen](const QString& p, const QString& filter) {
            proposed = p;
            this->filter = filter;
            return chosen.isEmpty() ? p : chosen;
        };
    }
    // Returns true at once when nothing is saving; otherwise a local event loop runs until
    // SaveEnded or the time-out (two minutes by default), and Saving is asked again so that a
    // time-out gives false.
    static bool WaitForEnd(TF_SaveFile& dlg, int ms = 120000) {
        if (!dlg.Saving()) return true;
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        QObject::connect(&dlg, &TF_SaveFile::SaveEnded, &loop, &QEventLoop::quit);
        loop.exec();
        return !dlg.Saving();
    }
    std::vector<Shown> shown;
    QString proposed, filter;
};

// Writes a stereo 44100 Hz file of the ffmpeg expression; a .mp3 path is encoded at 128k, any
// other as FLAC, and ffmpeg must print nothing, because its errors land in the compared output
// through 2>&1.
void Make(const std::string& path, const std::string& expr, double seconds) {
    const std::string codec = path.ends_with(".mp3") ? "libmp3lame -b:a 128k" : "flac";
    ASSERT_EQ(test::RunCommand("ffmpeg -v error -y -f lavfi -i \"aevalsrc=" + expr + ":s=44100:d=" +
                               FormatFixed(seconds, 6) + "\" -ac 2 -c:a " + codec + " '" + path + "' 2>&1"),
              "");
}

// The catalogue ends at the first entry with Id 0; the first stereo 44100 Hz entry of the format
// and bit rate wins, and 0 means none matched.
int IdOf(int fmt, int bitRate) {
    for (const tOutProperty& r : OutCatalogue) {
        if (r.Id == 0) break;
        if (r.encFormat == fmt && r.SampleRate == 44100 && r.Channels == 2 && r.BitRate == bitRate) return r.Id;
    }
    return 0;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

} // namespace

// Two ten-second FLAC recordings that follow each other without a gap, by their names from
// 12:00:00 to 12:00:20, so one stretch can take audio from both.
TEST_F(SaveDialogTest, StretchAcrossTwoRecordings) {
    TempFolder d;
    Make(d.File("A_20200101_120000.flac"), "0.4*sin(2*PI*440*t)", 10);
    Make(d.File("A_20200101_120010.flac"), "0.4*sin(2*PI*550*t)", 10);
    TF_SaveFile dlg(nullptr, ProgramSetup());
    Script(dlg);
    ASSERT_TRUE(dlg.Prepare(Q(d.File("A_20200101_120000.flac")), Q(d.File("A_20200101_120010.flac"))));
    EXPECT_EQ(dlg.objectName(), "F_SaveFile");
    EXPECT_EQ(dlg.windowTitle(), "Save to file");
    // The second path is taken as the following recording: both last 10000 ms and nothing lies
    // between them.
    EXPECT_EQ(dlg.NextFN, Q(d.File("A_20200101_120010.flac")));
    EXPECT_EQ(dlg.SelectedDur, 10000);
    EXPECT_EQ(dlg.NextDur, 10000);
    EXPECT_EQ(dlg.GapDur_MSec, 0);
    EXPECT_EQ(dlg.dxTE_Time1->time(), QTime(12, 0, 0));
    EXPECT_EQ(dlg.dxTE_Duration->time(), QTime(0, 0, 10));
    EXPECT_TRUE(dlg.RB_SaveOriginal->isChecked());
    EXPECT_FALSE(dlg.dxTE_Time1->isEnabled());
    // isVisibleTo is used because this dialog is never shown, so isVisible would be false in any
    // case.
    EXPECT_FALSE(dlg.B_Stop->isVisibleTo(&dlg));
    dlg.RB_PartialSave->setChecked(true);
    EXPECT_TRUE(dlg.dxTE_Time1->isEnabled());
#ifdef MIREL_ARTIFACT_DIR
    std::filesystem::create_directories(MIREL_ARTIFACT_DIR);
    dlg.grab().save(QString(MIREL_ARTIFACT_DIR) + "/F_SaveFile.png"); // to look at
#endif
    EXPECT_FALSE(dlg.dxDE_Date1->isEnabled());

    // No format chosen yet.
    dlg.dxTE_Time1->setTime(QTime(12, 0, 8));
    // A stretch of 12:00:08 plus 6 s, with no output format picked yet.
    dlg.dxTE_Duration->setTime(QTime(0, 0, 6));
    dlg.B_SaveClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Output format is not given !");
    // Past the end of both recordings.
    dlg.CB_OutFormat->setCurrentIndex(FindComboItemByData(IdOf(efFLAC, 800), dlg.CB_OutFormat));
    // With a format picked, 12:00:08 plus 13 s would end at 12:00:21, one second past the end of
    // the second recording.
    dlg.dxTE_Duration->setTime(QTime(0, 0, 13));
    dlg.B_SaveClick();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[1].Text.startsWith("The stretch cannot end after 01.01.2020 12:00:20")) << shown[1].Text.toStdString();

    // 12:00:08 plus 6 s ends at 12:00:14: two seconds from the first recording and four from the
    // second.
    dlg.dxTE_Duration->setTime(QTime(0, 0, 6));
    shown.clear();
    dlg.B_SaveClick();
    // The proposal is the recording's prefix with the start date and time and the end time.
    EXPECT_EQ(proposed, Q(d.File("A_20200101_120008_120014.flac")));
    EXPECT_EQ(filter, "FLAC (*.flac);;All Files (*)");
    ASSERT_TRUE(WaitForEnd(dlg));
    ASSERT_EQ(dlg.LastResult().Status, SaveStatus::Done) << dlg.LastResult().Text;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Done.");
    const std::string pcm = test::RunCommand("ffmpeg -v error -i '" + d.File("A_20200101_120008_120014.flac") + "' -f s16le -");
    // Six seconds of 44100 frames, each of two channels of two bytes in s16le: 6 × 44100 × 4 =
    // 1,058,400 bytes.
    EXPECT_EQ(pcm.size(), 6u * 44100 * 4);
    EXPECT_TRUE(dlg.B_Save->isEnabled());
    EXPECT_FALSE(dlg.B_Stop->isVisibleTo(&dlg));

    // Saving again onto the same name asks first; No keeps the file.
    const auto before = std::filesystem::last_write_time(d.File("A_20200101_120008_120014.flac"));
    // The same stretch again, now answering No to the question about the existing file.
    Script(dlg, {}, QMessageBox::No);
    shown.clear();
    dlg.B_SaveClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Icon, QMessageBox::Question);
    EXPECT_FALSE(dlg.Saving());
    EXPECT_EQ(std::filesystem::last_write_time(d.File("A_20200101_120008_120014.flac")), before);
}

// A single MP3 recording, saved whole with the default original copy; the file dialog answers with
// "copy", which has no extension.
TEST_F(SaveDialogTest, FormatOfTheRecordingIsPreselectedAndCopyNameProposed) {
    TempFolder d;
    Make(d.File("A_20200101_120000.mp3"), "0.4*sin(2*PI*440*t)", 10);
    TF_SaveFile dlg(nullptr, ProgramSetup());
    Script(dlg, Q(d.File("copy")));
    ASSERT_TRUE(dlg.Prepare(Q(d.File("A_20200101_120000.mp3")), {}));
    // The format of the MP3 recording itself, 128k stereo at 44100 Hz, is the one preselected.
    EXPECT_EQ(dlg.CB_OutFormat->currentData().toInt(), IdOf(efMP3, 128));
    dlg.B_SaveClick();
    EXPECT_EQ(proposed, Q(d.File("A_20200101_120000 - copy.mp3")));
    EXPECT_EQ(filter, "Original Copy (*.mp3);;All Files (*)");
    ASSERT_TRUE(WaitForEnd(dlg));
    ASSERT_EQ(dlg.LastResult().Status, SaveStatus::Done);
    // The chosen name gets the recording's extension.
    EXPECT_EQ(test::ReadFile(d.File("copy.mp3")), test::ReadFile(d.File("A_20200101_120000.mp3")));
}

// A ten-second recording from 23:59:55 that runs on to 00:00:05 of the next day.
TEST_F(SaveDialogTest, MidnightStartAndRefusals) {
    TempFolder d;
    Make(d.File("A_20200101_235955.flac"), "0.4*sin(2*PI*440*t)", 10);
    TF_SaveFile dlg(nullptr, ProgramSetup());
    Script(dlg, {}, QMessageBox::Yes);
    ASSERT_TRUE(dlg.Prepare(Q(d.File("A_20200101_235955.flac")), {}));
    dlg.RB_PartialSave->setChecked(true);
    dlg.CB_OutFormat->setCurrentIndex(FindComboItemByData(IdOf(efFLAC, 800), dlg.CB_OutFormat));
    // Before the recording's start (and not on the next day either).
    dlg.dxTE_Time1->setTime(QTime(23, 59, 0));
    // 23:59:00 lies before 23:59:55 on the same day.
    dlg.dxTE_Duration->setTime(QTime(0, 0, 2));
    dlg.B_SaveClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "The start cannot be before the start of the recording (23:59:55) !");
    // After midnight: the next day's date, and a name of that date.
    dlg.dxTE_Time1->setTime(QTime(0, 0, 2));
    // 00:00:02 lies within the recording only on the next day, so the date follows on its own.
    EXPECT_EQ(dlg.dxDE_Date1->date(), QDate(2020, 1, 2));
    dlg.dxTE_Duration->setTime(QTime(0, 0, 3));
    // The target is the source itself: refused before any question.
    Script(dlg, Q(d.File("A_20200101_235955.flac")));
    // Here the file dialog returns the source recording's own path.
    shown.clear();
    dlg.B_SaveClick();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "The target file cannot be one of the source recordings !");
    // The proposal carries the next day's date and 00:00:02 plus 3 s as its end.
    EXPECT_EQ(proposed, Q(d.File("A_20200102_000002_000005.flac")));
    EXPECT_FALSE(dlg.Saving());
}

// A silent file of 1200 s encoded to MP3 lasts long enough for Esc and closing to arrive while the
// save is still running.
TEST_F(SaveDialogTest, EscAndClosingActAsStop) {
    TempFolder d;
    Make(d.File("A_20200101_120000.flac"), "0", 1200); // 20 minutes: long enough to be stopped
    TF_SaveFile dlg(nullptr, ProgramSetup());
    Script(dlg);
    ASSERT_TRUE(dlg.Prepare(Q(d.File("A_20200101_120000.flac")), {}));
    // Shown this time, so isVisible later reports the real state.
    dlg.show();
    dlg.RB_PartialSave->setChecked(true);
    dlg.CB_OutFormat->setCurrentIndex(FindComboItemByData(IdOf(efMP3, 128), dlg.CB_OutFormat));
    dlg.dxTE_Duration->setTime(QTime(0, 20, 0));
    // The loop runs twice: first the Esc key, then close(), both answered Yes by the default
    // Script.
    for (const bool esc : {true, false}) {
        shown.clear();
        dlg.B_SaveClick();
        ASSERT_TRUE(dlg.Saving());
        EXPECT_TRUE(dlg.B_Stop->isVisible());
        EXPECT_FALSE(dlg.B_Save->isEnabled());
        if (esc) {
            QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(&dlg, &key);
        } else {
            dlg.close();
        }
        // At least one message, since "Done." follows the stop question.
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0].Text, "Saving will be stopped.\n\nAre you sure?");
        ASSERT_TRUE(WaitForEnd(dlg));
        EXPECT_EQ(dlg.LastResult().Status, SaveStatus::Stopped);
        EXPECT_TRUE(dlg.isVisible()); // the dialog stays for another save
        EXPECT_EQ(shown.back().Text, "Done.");
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(d.Path())) files.push_back(e.path().filename().string());
        // After a stop only the source recording remains in the folder: no partial target is left
        // behind.
        EXPECT_EQ(files, std::vector<std::string>{"A_20200101_120000.flac"});
    }
    // The player's close request: stops without asking and closes.
    dlg.B_SaveClick();
    // A third save, ended by CancelAndClose instead of a key or close().
    ASSERT_TRUE(dlg.Saving());
    shown.clear();
    dlg.CancelAndClose();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(shown.empty());
    // The folder still holds only the source recording.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.Path()), std::filesystem::directory_iterator()), 1);
}
