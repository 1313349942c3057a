/*
 * Tests the output-format catalogue: lookup of a row by format id, the stored properties of chosen
 * rows, each row's display text, and which formats are offered for a plugin set. Before each test,
 * the fixture loads a test language and marks every plugin present and formats 1, 3, 4 and 9
 * streamable.
 */
#include "TestUtil.h"
#include "settings/Catalogue.h"
#include "settings/InstallPaths.h"

#include <gtest/gtest.h>

using namespace mirel;
using namespace mirel::test;

namespace {
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These ids supply the texts FormatText uses: the hour unit, the missing-encoder pattern,
        // the encoder word and the three level names.
        LoadTestLanguage({{18093, "saat"}, {18191, "%s yok"}, {18430, "Kodlayıcı"},
                          {18455, "En iyi (yavaş)"}, {18456, "Normal"}, {18457, "Hızlı (büyük)"}});
        plugins.Present.fill(true);
        for (int f : {1, 3, 4, 9})
            plugins.StreamOk[static_cast<size_t>(f)] = true;
    }
    PluginSet plugins; // every encoder, the stream formats streamable
};
} // namespace

TEST_F(CatalogueTest, RowsAndLookups) {
    struct Case {
        int id, row;
    } cases[] = {{110, 0}, {10, 13}, {35, 20}, {275, 29}, {310, 35}, {410, 52}, {510, 55}, {610, 68},
                 {666, 91}, {111, -1}, {0, -1}, {-5, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(FindOutPropInx(c.id), c.row);
    }
    // Row 92, just past 666's row 91, has Id 0.
    EXPECT_EQ(OutCatalogue[92].Id, 0);
    const tOutProperty& wav = OutCatalogue[static_cast<size_t>(FindOutPropInx(634))];
    EXPECT_EQ(wav.SampleRate, 16000);
    EXPECT_EQ(wav.BitRate, 16);
    EXPECT_EQ(wav.Channels, 1);
    EXPECT_DOUBLE_EQ(wav.MbPerHour, 110.0);
    const tOutProperty& aac = OutCatalogue[20];
    EXPECT_EQ(aac.encFormat, efAACPlus);
    EXPECT_EQ(aac.Channels, 4);
    EXPECT_EQ(DefaultOutPropIds(true)[1], 10);
    EXPECT_EQ(DefaultOutPropIds(true)[3], 35);
    EXPECT_EQ(DefaultOutPropIds(false)[1], 110);
}

TEST_F(CatalogueTest, DisplayTexts) {
    auto text = [this](int id) {
        return FormatText(OutCatalogue[static_cast<size_t>(FindOutPropInx(id))], plugins);
    };
    EXPECT_EQ(text(110), "OGG    8 kbps  8000 Hz Mono        (  3.6 MB/saat)");
    EXPECT_EQ(text(33), "AAC+  20 kbps 44100 Hz Prm. Stereo (  8.6 MB/saat)");
    EXPECT_EQ(text(610), "WAV    8 bits  8000 Hz Mono        ( 24.6 MB/saat)");
    EXPECT_EQ(text(666), "WAV   16 bits 44100 Hz Stereo      (604.8 MB/saat)");
    // Texts for different ids share one length and one "(" column, so the rows line up.
    EXPECT_EQ(text(10).size(), text(110).size());
    EXPECT_EQ(text(10).find('('), text(110).find('('));
    // The level's text is cut before "(" and padded to 34 characters.
    EXPECT_EQ(text(410), "FLAC En iyi " + std::string(22, ' ') + " (~ 454 MB/saat)");
    EXPECT_EQ(text(420), "FLAC Normal" + std::string(23, ' ') + " (~ 423 MB/saat)");
    EXPECT_EQ(text(430), "FLAC Hızlı " + std::string(23, ' ') + " (~ 409 MB/saat)");
    // Once the AAC+ plugin is absent, its rows read "%s yok" filled with the encoder word.
    plugins.Present[efAACPlus] = false;
    EXPECT_EQ(text(35), "<Kodlayıcı yok>");
}

TEST_F(CatalogueTest, OfferedFormatsFollowThePlugins) {
    PluginSet mp3;
    mp3.Present[efMP3] = true;
    mp3.StreamOk[efMP3] = true;
    // With only MP3 present and streamable, 17 formats are offered for files and for streaming;
    // the streaming list runs from id 310 to 390.
    EXPECT_EQ(OfferedFormats(mp3, false).size(), 17u);
    const auto stream = OfferedFormats(mp3, true);
    ASSERT_EQ(stream.size(), 17u);
    EXPECT_EQ(stream.front().second, 310);
    EXPECT_EQ(stream.back().second, 390);

    PluginSet wav;
    wav.Present[efWAV] = true;
    // WAV is present but not streamable, so 24 formats are offered for files and none for
    // streaming.
    EXPECT_EQ(OfferedFormats(wav, false).size(), 24u);
    EXPECT_TRUE(OfferedFormats(wav, true).empty());
}
