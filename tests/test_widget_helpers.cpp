/*
 * Checks two widget helpers against fixed inputs. FillFormatCombo fills a combo box from which
 * format plugins are present and able to stream, with item data found through FindComboItemByData.
 * FillLanguageMenu replaces a menu's actions with one checkable action for each readable language
 * file in a folder, found again through FindLanguageItem.
 */
#include "TestUtil.h"
#include "language/LanguageMenu.h"
#include "language/LngWriter.h"
#include "settings/FormatCombo.h"
#include "settings/rGlobals.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <gtest/gtest.h>

using namespace mirel;
using namespace mirel::test;

TEST(WidgetHelpers, FormatComboOffersPresentFormats) {
    // The loaded text "saat" appears as the unit in the size column of the first item.
    LoadTestLanguage({{18093, "saat"}});
    PluginSet plugins;
    plugins.Present[efMP3] = plugins.Present[efFLAC] = true;
    plugins.StreamOk[efMP3] = true;
    QComboBox combo;
    FillFormatCombo(&combo, plugins, false);
    EXPECT_EQ(combo.count(), 20);
    EXPECT_EQ(FindComboItemByData(420, &combo), 18);
    // Data not among the items gives -1.
    EXPECT_EQ(FindComboItemByData(110, &combo), -1);
    // With the flag set the same plugins give 17 items instead of 20.
    FillFormatCombo(&combo, plugins, true);
    EXPECT_EQ(combo.count(), 17);
    EXPECT_EQ(combo.itemText(0).toStdString(), "MP3    8 kbps  8000 Hz Mono        (  3.5 MB/saat)");
}

TEST(WidgetHelpers, LanguageMenuFromFolder) {
    TempFolder d;
    WriteFile(d.File("MirelRec01.lng"), BuildLanguageFile(1, "Türkçe", {{1, "a"}}));
    WriteFile(d.File("MirelRec02.lng"), BuildLanguageFile(2, "English", {{1, "a"}}));
    // An unreadable file gets no action, and the "stale" action is cleared, so two actions remain.
    WriteFile(d.File("MirelRec05.lng"), std::string("broken"));
    QMenu menu;
    menu.addAction("stale");
    FillLanguageMenu(QString::fromStdString(d.Path()), "MirelRec", &menu);
    ASSERT_EQ(menu.actions().size(), 2);
    const int tr = FindLanguageItem(1, &menu);
    ASSERT_GE(tr, 0);
    EXPECT_EQ(menu.actions()[tr]->text(), QString::fromUtf8("Türkçe"));
    EXPECT_TRUE(menu.actions()[tr]->isCheckable());
    EXPECT_EQ(FindLanguageItem(5, &menu), -1);
}
