// The player's window on the offscreen platform, playing into the tests'
// PulseAudio null sink: run-on into the next recording (exactly once, across
// midnight, into a file the recorder opens while the old one ends), the keys,
// the close socket, the locations from a recorder's file, the device rules,
// the selected recording's titles (a double click or Enter plays from one) and
// a snapshot with the meters moving.
#include "PulseDaemon.h"
#include "TestUtil.h"
#include "app/CloseSocket.h"
#include "language/ML.h"
#include "meters/Level.h"
#include "settings/DateTime.h"
#include "settings/IniFile.h"
#include "settings/JsonLine.h"
#include "settings/TextUtil.h"
#include "ui/FrSearch.h"
#include "ui/Opts.h"
#include "ui/Player.h"
#include "ui/Snapshot.h"

#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLocalSocket>
#include <QMenu>
#include <QSlider>
#include <QThread>
#include <QToolButton>
#include <QTreeWidget>
#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>

using namespace mirel;
using namespace mirel::player;
using namespace mirel::test;

namespace {

template <typename F>
bool WaitUntil(F cond, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (cond()) return true;
        QThread::msleep(10);
    }
    QCoreApplication::processEvents();
    return cond();
}

void Pump(int ms) { WaitUntil([] { return false; }, ms); }

void MakeAudio(const std::string& path, double seconds, int hz = 1000) {
    RunCommand("ffmpeg -v error -y -f lavfi -i sine=f=" + std::to_string(hz) + ":d=" + FormatFixed(seconds, 6) +
               ":sample_rate=44100 -ac 2 " + path);
    ASSERT_TRUE(Exists(path)) << path;
}

// A player environment: a private PulseAudio (device 1 = its null sink), a
// settings file with location 1 on a folder of recordings, and the window.
class PlayerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pa_.Start());
        rec_ = dir_.File("rec/");
        QDir().mkpath(QString::fromStdString(rec_));
        opts_ = TF_Player::Options{};
        opts_.ProgramDir = std::string(MIREL_BIN_DIR) + "/";
        opts_.PlayerSettingsFile = dir_.File("MirelPla.ini");
        opts_.LocationsFile = opts_.PlayerSettingsFile;
        WriteFile(opts_.PlayerSettingsFile,
                  "[GENERAL]\nLANGUAGE_ID=2\n[RECORD_1]\nPLAY_CAPTION=Studio\nPLAY_PATH=" + rec_ +
                      "\nPLAY_PREFIX=A_\n");
        LanguageId = 2;
        AppliedLanguage = 0;
    }
    std::unique_ptr<TF_Player> Open() {
        auto w = std::make_unique<TF_Player>(opts_);
        w->show();
        QApplication::setActiveWindow(w.get());
        WaitUntil([&] { return w->isActiveWindow(); }, 2000);
        return w;
    }
    static void ShowDay(TF_Player& w, int y, int m, int d) { w.Search()->dxDE_Date->setDate(QDate(y, m, d)); }
    static std::string Name(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

    PulseDaemon pa_;
    TempFolder dir_;
    std::string rec_;
    TF_Player::Options opts_; // the window's start values
};

} // namespace

TEST_F(PlayerWindow, RunsOnIntoTheSameChannelsNextRecordingExactlyOnce) {
    for (const char* f : {"A_20200101_120000.wav", "A_20200101_120001.wav", "B_20200101_120001.wav",
                          "A_20200101_120002.wav", "A_20200101_120010.wav"})
        MakeAudio(rec_ + f, 1.0);
    auto w = Open();
    EXPECT_EQ(w->L_Players->text(), "Studio");
    ShowDay(*w, 2020, 1, 1);
    ASSERT_EQ(w->Search()->Count(), 5);
    EXPECT_EQ(w->Search()->LB1->item(1)->text(), "    12:00:01"); // B_ and A_ at the same time: two entries
    EXPECT_EQ(w->Search()->LB1->item(2)->text(), "    12:00:01");
    w->Search()->LB1->setCurrentRow(0);
    w->Search()->LB1DblClick();
    EXPECT_EQ(w->L_DATE->text(), "01.01.2020");
    EXPECT_EQ(w->L_Time->text(), "12:00:00");
    EXPECT_EQ(w->L_Duration->text(), "00:00:01");
    // A_ 12:00:00 -> A_ 12:00:01 -> A_ 12:00:02, then nothing: 12:00:10 is 7 s away and B_ is another channel.
    ASSERT_TRUE(WaitUntil([&] { return Name(w->CurrentFile()) == "A_20200101_120002.wav"; }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return w->SB_Play->isEnabled(); }, 20000));
    Pump(1500);
    EXPECT_EQ(w->PlaysStarted(), 3);
    EXPECT_EQ(Name(w->CurrentFile()), "A_20200101_120002.wav");
    EXPECT_EQ(Name(w->Search()->SelectedFN), "A_20200101_120002.wav");
    EXPECT_EQ(Name(w->Search()->NextFN), "A_20200101_120010.wav");
}

TEST_F(PlayerWindow, RunsOnAcrossMidnightAndIntoAFileOpenedWhileTheOldOneEnds) {
    MakeAudio(rec_ + "A_20200101_235958.wav", 2.0);
    MakeAudio(rec_ + "A_20200102_000000.wav", 3.0);
    auto w = Open();
    ShowDay(*w, 2020, 1, 1);
    ASSERT_EQ(w->Search()->Count(), 1);
    w->PlaySelected();
    ASSERT_TRUE(WaitUntil([&] { return Name(w->CurrentFile()) == "A_20200102_000000.wav"; }, 20000));
    EXPECT_EQ(w->Search()->dxDE_Date->date(), QDate(2020, 1, 2)); // the list moved on to the next day
    EXPECT_EQ(w->L_DATE->text(), "02.01.2020");
    // While this one plays, the recorder opens the next file (not listed yet).
    ASSERT_TRUE(WaitUntil([&] { return w->Stream() && w->Stream()->BytesToSeconds(w->Stream()->Position()) > 1.0; }, 10000));
    MakeAudio(rec_ + "A_20200102_000003.wav", 1.0);
    ASSERT_TRUE(WaitUntil([&] { return Name(w->CurrentFile()) == "A_20200102_000003.wav"; }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return w->SB_Play->isEnabled(); }, 20000));
    Pump(1000);
    EXPECT_EQ(w->PlaysStarted(), 3);
}

TEST_F(PlayerWindow, KeysAndAnEmptyDay) {
    MakeAudio(rec_ + "A_20200101_120000.wav", 30.0);
    auto w = Open();
    ShowDay(*w, 2020, 1, 5); // an empty day: a double click does nothing
    EXPECT_EQ(w->Search()->Count(), 0);
    w->Search()->LB1DblClick();
    EXPECT_EQ(w->PlaysStarted(), 0);
    ShowDay(*w, 2020, 1, 1);
    w->PlaySelected();
    ASSERT_EQ(w->PlayState(), 1);
    auto key = [&](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(w->Search()->LB1, &press); // the focus is on the list; the window sees the key first
        Pump(50);
    };
    EXPECT_FALSE(w->SB_Play->focusPolicy() & Qt::TabFocus);
    Pump(500);
    auto pos = [&] { return w->Stream()->BytesToSeconds(w->Stream()->Position()); };
    const double before = pos();
    key(Qt::Key_Left); // less than 3 s from the start: the position stays
    EXPECT_NEAR(pos(), before, 0.5);
    key(Qt::Key_Right);
    EXPECT_GT(pos(), before + 2.5);
    key(Qt::Key_Space);
    EXPECT_EQ(w->PlayState(), 2);
    key(Qt::Key_Right); // paused: no seek
    key(Qt::Key_Space);
    EXPECT_EQ(w->PlayState(), 1);
    EXPECT_EQ(w->Search()->CurrentRow(), 0); // the list did not move with Left/Right/Space
    key(Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !w->isVisible(); }, 3000));
    EXPECT_EQ(w->PlayState(), 0);
}

// A day log line of a title, as the recorder writes it.
std::string TitleAt(int h, int m, int s, const std::string& text) {
    return "{\"t\":\"" + IsoWithOffset(EncodeDateTime(2020, 1, 1, h, m, s)) +
           "\",\"type\":\"title\",\"text\":" + JsonQuote(text) + "}\n";
}

TEST_F(PlayerWindow, ListsTheSelectedRecordingsTitlesAndPlaysFromOne) {
    MakeAudio(rec_ + "A_20200101_120000.wav", 30.0);
    MakeAudio(rec_ + "A_20200101_121000.wav", 5.0);
    WriteFile(rec_ + "A_20200101.jsonl",
              TitleAt(11, 59, 0, "before") + TitleAt(12, 0, 5, "Şarkı 1") + "not a line\n" +
                  TitleAt(12, 0, 20, "Şarkı 2") + TitleAt(12, 0, 45, "after its end") +
                  TitleAt(12, 10, 2, "Haber") + TitleAt(12, 10, 3, "torn").substr(0, 30));
    auto w = Open();
    ShowDay(*w, 2020, 1, 1);
    ASSERT_EQ(w->Search()->Count(), 2);
    auto texts = [&] {
        QStringList l;
        for (int i = 0; i < w->LB_Titles->count(); ++i)
            l << w->LB_Titles->item(i)->text();
        return l;
    };
    EXPECT_EQ(texts(),
              QStringList({"12:00:05  Şarkı 1", "12:00:20  Şarkı 2"})); // the first entry is selected
    w->Search()->LB1->setCurrentRow(1);
    EXPECT_EQ(texts(), QStringList({"12:10:02  Haber"}));
    ShowDay(*w, 2020, 1, 2); // no recording, no log: an empty list
    EXPECT_EQ(w->LB_Titles->count(), 0);
    ShowDay(*w, 2020, 1, 1);
    ASSERT_EQ(w->LB_Titles->count(), 2);
    EXPECT_EQ(w->PlayState(), 0);

    // A double click plays the recording from the title.
    auto pos = [&] { return w->Stream()->BytesToSeconds(w->Stream()->Position()); };
    w->LB_Titles->setCurrentRow(1);
    w->LB_TitlesDblClick();
    ASSERT_TRUE(w->Stream());
    EXPECT_EQ(Name(w->CurrentFile()), "A_20200101_120000.wav");
    ASSERT_TRUE(WaitUntil([&] { return w->Stream()->IsActive() == audio::PlaybackStream::Playing; }, 5000));
    EXPECT_NEAR(pos(), 20.0, 1.0);
    EXPECT_NEAR(w->MMS_Pos->value(), 20000, 1000);
    // Enter on the list, while it plays: back to the first title.
    w->LB_Titles->setCurrentRow(0);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(w->LB_Titles, &enter);
    EXPECT_NEAR(pos(), 5.0, 1.0);
    EXPECT_EQ(w->PlayState(), 1);
    // Paused: it plays on from the title.
    w->SB_PauseClick();
    ASSERT_TRUE(WaitUntil([&] { return w->PlayState() == 2; }, 3000));
    w->LB_Titles->setCurrentRow(1);
    w->LB_TitlesDblClick();
    EXPECT_NEAR(pos(), 20.0, 1.0);
    EXPECT_EQ(w->PlayState(), 1);
    EXPECT_EQ(w->PlaysStarted(), 1);
}

TEST_F(PlayerWindow, CloseArrivesOverTheSocketAndFromTheCommandLine) {
    auto w = Open();
    const QString path = w->CloseSocketPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.startsWith(SocketFolder()));
    QLocalSocket s;
    s.connectToServer(path);
    ASSERT_TRUE(s.waitForConnected(3000));
    s.write("CLOSE\n");
    s.flush();
    EXPECT_TRUE(WaitUntil([&] { return !w->isVisible(); }, 5000));
    w.reset();

    auto w2 = Open();
    ASSERT_TRUE(w2->isVisible());
    // `MirelPla --close` from outside (same socket folder through the environment).
    const std::string out = RunCommand(std::string(MIREL_BIN_DIR) + "/MirelPla --close; echo rc=$?");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_TRUE(WaitUntil([&] { return !w2->isVisible(); }, 5000));
}

TEST_F(PlayerWindow, RecorderSettingsDevicesAndMessages) {
    const std::string recIni = dir_.File("cfg/MirelRec.ini");
    QDir().mkpath(QString::fromStdString(dir_.File("cfg")));
    WriteFile(recIni, "[GENERAL]\nOUTPUT_SOUNDCARD=9\n[RECORD_A]\nCAPTION=Kanal A\nPATH=" + rec_ +
                          "\nPREFIX=A_\n[RECORD_B]\nPATH=/nowhere\nPREFIX=B_\n[RECORD_NET]\nCAPTION=Net\n");
    opts_.LocationsFile = recIni;
    opts_.HasParams = opts_.HasLeft = opts_.HasTop = true;
    opts_.Left = 10;
    opts_.Top = 20;
    auto w = Open();
    EXPECT_FALSE(w->SB_Locations->isEnabled());
    EXPECT_EQ(w->L_Players->text(), "Kanal A");
    EXPECT_EQ(w->PM_Players->actions().size(), 2); // RECORD_NET is no location
    EXPECT_EQ(w->pos(), QPoint(10, 20));
    const int last = static_cast<int>(w->Session().OutputDevices().size()) - 1;
    EXPECT_EQ(w->Session().OutputSoundCard(), last); // 9 is above the last device
    w->PM_SoundCardClick(0);              // "No sound" is refused
    EXPECT_EQ(w->LastMessage(), "You must select a soundcard!");
    EXPECT_EQ(w->Session().OutputSoundCard(), last);
    w->PM_SoundCardClick(1);
    EXPECT_EQ(w->Session().OutputSoundCard(), 1);
    EXPECT_EQ(w->SB_SoundCard->text(), "Default");
    IniFile ini;
    ASSERT_TRUE(ini.Load(recIni));
    EXPECT_EQ(ini.ReadString("GENERAL", "OUTPUT_SOUNDCARD", ""), "1"); // written into the recorder's file
    EXPECT_EQ(ini.ReadString("RECORD_A", "CAPTION", ""), "Kanal A");
    // A file that cannot be opened: the message with its error code.
    WriteFile(rec_ + "A_20200101_100000.mp3", std::string(4000, 'z'));
    EXPECT_FALSE(w->OpenRecording(rec_ + "A_20200101_100000.mp3"));
    EXPECT_TRUE(w->LastMessage().contains("A_20200101_100000.mp3"));
    EXPECT_FALSE(w->SB_Play->isEnabled());
    w->B_SaveToFileClick(); // today's list is empty
    EXPECT_EQ(w->LastMessage(), QString::fromStdString(GetText(14070)));
}

TEST_F(PlayerWindow, SnapshotWhilePlayingWithMetersMoving) {
    const std::string shots = std::string(MIREL_ARTIFACT_DIR) + "/player";
    QDir(QString::fromStdString(shots)).removeRecursively();
    setenv("MIREL_SNAPSHOT_DIR", shots.c_str(), 1);
    InstallSnapshots();
    RunCommand("ffmpeg -v error -y -f lavfi -i \"aevalsrc=0.3*sin(2*PI*(200+400*t)*t)|0.2*sin(2*PI*3000*t):d=10:s=44100\" " +
               rec_ + "A_20200101_083000.wav");
    auto w = Open();
    ShowDay(*w, 2020, 1, 1);
    w->PlaySelected();
    ASSERT_TRUE(WaitUntil([&] { return w->LvL > 1000 && w->LvR > 1000; }, 10000));
    Pump(1200);
    const auto& fft = w->Spec->fftData;
    EXPECT_GT(*std::max_element(fft.begin(), fft.begin() + 256), 0.05f);
    EXPECT_EQ(w->L_DATE->text(), "01.01.2020");
    EXPECT_TRUE(w->L_Time->text().startsWith("08:30:0"));
    EXPECT_EQ(w->L_sRate->text(), "44 kHz");
    SnapshotLater(w.get());
    Pump(800);
    // The first picture is taken when the window shows, the second now.
    const QString png = QString::fromStdString(shots) + "/F_Player-2.png";
    ASSERT_TRUE(QFile::exists(png)) << png.toStdString();
    const QImage img(png);
    EXPECT_GT(img.width(), 500);
    unsetenv("MIREL_SNAPSHOT_DIR");
}

TEST(PlayerOpts, EditsAndSavesTheLocations) {
    TempFolder d;
    tPlayLocations locs;
    locs[1] = {"One", d.Path(), "A_"};
    const std::string file = d.File("MirelPla.ini");
    WriteFile(file, "[GENERAL]\nLANGUAGE_ID=2\n");
    TF_Opts dlg(locs, file);
    EXPECT_EQ(dlg.TL_->topLevelItemCount(), 32);
    EXPECT_FALSE(dlg.B_Save->isEnabled());
    QTreeWidgetItem* row2 = dlg.TL_->topLevelItem(1);
    dlg.BeforeEditingValue = row2->text(TF_Opts::G_PLAYER_NAME);
    row2->setText(TF_Opts::G_PLAYER_NAME, "Two");
    EXPECT_TRUE(dlg.B_Save->isEnabled()); // an edit that changed the cell
    row2->setText(TF_Opts::G_DIRECTORY, QString::fromStdString(d.Path() + "two"));
    row2->setText(TF_Opts::G_PREFIX, "T_");
    QDir().mkpath(QString::fromStdString(d.Path() + "two"));
    dlg.B_SaveClick();
    EXPECT_TRUE(dlg.Modified);
    EXPECT_FALSE(dlg.B_Save->isEnabled());
    EXPECT_EQ(locs[2].Name, "Two");
    EXPECT_EQ(locs[2].FilePath, d.Path() + "two/");
    IniFile ini;
    ASSERT_TRUE(ini.Load(file));
    EXPECT_EQ(ini.ReadString("RECORD_2", "PLAY_PREFIX", ""), "T_");
    EXPECT_EQ(ini.ReadString("GENERAL", "LANGUAGE_ID", ""), "2");
    for (int i = 1; i <= 32; ++i) EXPECT_TRUE(ini.SectionExists("RECORD_" + std::to_string(i))) << i;
    EXPECT_EQ(LoadLocations(file, file).PlayLocations[2].Name, "Two");
}
