// A settings folder, two recording folders, the shipped English texts, every
// encoder present, and scripted answers for the options dialog's boxes.
#pragma once

#include "TestUtil.h"
#include "language/ML.h"
#include "options/FrOpt.h"
#include "options/Options.h"
#include "options/OptionsBoxes.h"
#include "settings/Cleanup.h"
#include "settings/rGlobals.h"

#include <QApplication>
#include <QTest>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

namespace mirel::test {

// The process's error log file (what the tests read back).
class ProcessErrorLog : public ErrorLog {
public:
    ProcessErrorLog() = default;
    void Use() {
        SetFile(ErrorLogFile);
        SetHeader(ErrorLogHeader);
    }
};

struct Box {
    opt::BoxKind kind;
    QString caption, text;
};

class OptionsFixture : public ::testing::Test {
protected:
    TempFolder settings, recA, recB;
    std::vector<Box> boxes;
    std::deque<opt::BoxAnswer> answers;
    ProcessErrorLog log;

    void SetUp() override {
        ASSERT_EQ(ReadLanguageFile(std::string(MIREL_BIN_DIR) + "/MirelRec02.lng"), LngOk);
        AppliedLanguage = 2;
        ASSERT_TRUE(SetSettingsDir(settings.Path()));
        log.Use();
        SetPlugins(true);
        WriteFile(SettingsFile, "[RECORD_A]\nPATH=" + recA.Path() + "\n[RECORD_B]\nPATH=" + recB.Path() +
                                    "\n[RECORD_NET]\nSERVER_TYPE=4\nMOUNT_POINT=Stream1\n");
        // Monday 2026-12-14 10:00:00.
        NowDT = EncodeDateTime(2026, 12, 14, 10, 0, 0);
        opt::SetBoxHook([this](opt::BoxKind kind, const QString& caption, const QString& text) {
            boxes.push_back({kind, caption, text});
            if (!answers.empty()) {
                const opt::BoxAnswer a = answers.front();
                answers.pop_front();
                return a;
            }
            switch (kind) {
            case opt::BoxKind::YesNo: return opt::BoxAnswer::No;
            case opt::BoxKind::YesNoCancel: return opt::BoxAnswer::Cancel;
            default: return opt::BoxAnswer::Ok;
            }
        });
    }

    void TearDown() override {
        WaitForCleanups(std::chrono::seconds(10)); // the saves' cleanup runs
        opt::SetBoxHook({});
        NowDT = 0.0;
    }

    static void SetPlugins(bool aac) {
        PluginPresent.fill(false);
        StreamFormatOk.fill(false);
        for (int f : {efOGG, efMP2, efMP3, efWMA, efWAV, efFLAC}) PluginPresent[static_cast<size_t>(f)] = true;
        PluginPresent[efAACPlus] = aac;
        for (int f : {efOGG, efMP2, efMP3}) StreamFormatOk[static_cast<size_t>(f)] = true;
        StreamFormatOk[efAACPlus] = aac;
    }

    // What the program hands a dialog without an engine: the process's
    // settings, paths and log, and the test's clock.
    opt::OptionsSource Source() {
        opt::OptionsSource src{ProcessSettings(), ProcessPaths(), &log, {}};
        src.Now = [] { return NowDT.load() != 0.0 ? NowDT.load() : Now(); };
        return src;
    }
    // Each save becomes the process's settings (as the program keeps them),
    // which the tests read back.
    static void KeepSaves(opt::TF_Options* d) {
        QObject::connect(d, &opt::TF_Options::OptionsSaved, d, [d] { UseProcessSettings(d->Settings()); });
    }

    // Reads the settings and opens the dialog on a page, shown and active.
    std::unique_ptr<opt::TF_Options> Open(int page = 1) {
        EXPECT_TRUE(ReadSettings().Ok());
        auto d = std::make_unique<opt::TF_Options>(nullptr, Source());
        KeepSaves(d.get());
        d->Prepare(page);
        d->show();
        d->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(d.get()));
        return d;
    }

    // A day-plan with one closed period on Monday, 08:00-10:00.
    static tBelts MondayPlan() {
        tBelts b;
        for (int d = 1; d <= 7; ++d) b(d, 1).OutPropId = BeltEndMark;
        b(2, 1) = tBelt{EncodeTime(8, 0, 0), EncodeTime(10, 0, 0), 1, 0, 0};
        b(2, 2).OutPropId = BeltEndMark;
        return b;
    }

    QString LastBox() const { return boxes.empty() ? QString() : boxes.back().text; }
};

} // namespace mirel::test
