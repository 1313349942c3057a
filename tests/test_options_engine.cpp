// A save of the options dialog reaches the running engine: a period added to
// today's plan starts its recording at the next tick.
#include "RecHarness.h"
#include "Signal.h"
#include "options/FrOpt.h"
#include "options/Options.h"
#include "options/OptionsBoxes.h"

#include <QTime>
#include <gtest/gtest.h>

using namespace mirel;
using namespace mirel::opt;
using namespace mirel::test;

TEST(OptionsWithEngine, ASavedPlanTakesEffectAtTheNextTick) {
    std::vector<QString> boxes;
    // The hook records each box and answers Ok, so a refused save's message shows in the assertion
    // below.
    SetBoxHook([&](BoxKind, const QString&, const QString& text) {
        boxes.push_back(text);
        return BoxAnswer::Ok;
    });
    RecSetup s;
    s.Settings("[RECORD_A]\nPATH=" + s.RecDir(1) + "\nOUT_PROP_ID=666\nDELETE_PERIOD=0\n[RECORD_B]\nAUTO_RECORD=0\nPATH=" +
               s.RecDir(2) + "\n");
    // Times are day fractions: 8.0/24 and 9.0/24 are 08:00 and 09:00, so at 09:59:50 the period is
    // long over and nothing records.
    s.Plan(1, {{2, 8.0 / 24, 9.0 / 24, 0, 1, 0}}); // Monday 08:00-09:00
    const auto pcm = ProgrammeSignal(20);
    EngineRun run(At(2026, 12, 14, 9, 59, 50)); // a Monday
    run.Start();
    run.Run(pcm, 2);
    EXPECT_FALSE(run.Fr(1).IsRecording());

    {
        // The dialog is bound to the running engine and goes out of scope before the engine runs
        // on.
        TF_Options d(nullptr, run.Engine());
        d.Prepare(1);
        TF_FrOpt* p = d.F_FrOpt1;
        ASSERT_TRUE(p->SelectDay(2));
        p->PM_DataSetClick(GridAction::Append);
        // Monday already holds one period, so the appended row is row 1.
        const int r = p->Q1->PendingRow();
        ASSERT_EQ(r, 1);
        p->Q1->setData(p->Q1->index(r, ColStartTm), QTime(10, 0, 0), Qt::EditRole);
        p->Q1->setData(p->Q1->index(r, ColEndTm), QTime(10, 30, 0), Qt::EditRole);
        ASSERT_TRUE(d.B_SaveClick()) << (boxes.empty() ? std::string() : boxes.back().toStdString());
    }
    // From 09:59:50, 2 + 12 steps of one second reach 10:00:04, past the new period's 10:00 start.
    run.Run(pcm, 12); // on to 10:00:04
    EXPECT_TRUE(run.Fr(1).IsRecording());
    // The output name joins the record folder, the prefix "A_" and the date and time of the
    // 10:00:00 start.
    EXPECT_EQ(run.Fr(1).OutputFN, s.RecDir(1) + "A_20261214_100000.wav");
    run.Shutdown();
    SetBoxHook({});
}
