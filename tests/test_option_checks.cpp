// The checks of an options page's values, without the dialog: which field a
// page must correct first and what it is told, the characters a field takes,
// the Shoutcast stream number.
#include "TestUtil.h"
#include "options/OptionChecks.h"
#include "settings/Plan.h"

#include <gtest/gtest.h>

#include <functional>

using namespace mirel;
using namespace mirel::opt;

namespace {

// The fixture loads a small numbered language table so CheckPage messages come out as short fixed
// strings: a template such as "Fill in %s" filled with the field's text gives "Fill in name",
// exactly what the cases compare against.
class OptionChecks : public ::testing::Test {
protected:
    void SetUp() override {
        test::LoadTestLanguage({{18190, "Fill in %s"},
                                {18440, "name"},
                                {18191, "%s missing"},
                                {18510, "tag file"},
                                {18022, "Save anyway?"},
                                {18035, "No folder %s"},
                                {18432, "format"},
                                {18442, "prefix"},
                                {14146, "No slash"},
                                {18480, "station"},
                                {14142, "Over %d"}});
    }
    test::TempFolder dir;

    // A recording page that passes every check.
    PageValues Recording() const {
        // The other PageValues fields keep their defaults, so this page passes only because those
        // defaults already satisfy every check, FormatChosen included, which the "no format" case
        // turns off.
        PageValues v;
        v.Caption = "Channel A";
        v.RecordPath = dir.Path();
        v.Prefix = "A_";
        return v;
    }
    // A network page (Icecast, tag file chosen and present) that passes every check.
    PageValues Network() const {
        // Writing now.xml first makes the chosen tag file exist, so the base network page passes
        // and the missing-file cases differ from it only in the path.
        test::WriteFile(dir.File("now.xml"), "x");
        PageValues v;
        v.Net = true;
        v.Caption = "radio.example.org:8000";
        v.RecordPath = dir.File("now.xml");
        // On a network page Prefix carries the password; the "slash in the password" case shows
        // that the prefix's slash rule does not apply to it.
        v.Prefix = "secret";
        v.StationName = "Station";
        v.ServerType = StIcecast;
        // A nonzero TagFileType makes CheckPage look at the tag file path; the case that sets it
        // to 0 shows the path is then ignored.
        v.TagFileType = 2;
        return v;
    }
};

} // namespace

// Each case starts from a page that passes, applies one change and expects the first problem's
// field, message and Ask flag. The plan cases trace the limit: MaxEvents passes, MaxEvents + 1
// fails with "Over %d" filled as "Over 499".
TEST_F(OptionChecks, FirstProblemOfAPageNamesItsFieldAndMessage) {
    struct Case {
        const char* what;
        bool net;
        std::function<void(PageValues&)> change;
        PageField field;
        std::string message;
        bool ask;
    } cases[] = {
        {"recording page as it is", false, [](PageValues&) {}, PageField::None, "", false},
        {"network page as it is", true, [](PageValues&) {}, PageField::None, "", false},
        {"empty name", false, [](PageValues& v) { v.Caption.clear(); }, PageField::Caption, "Fill in name",
         false},
        {"empty name before a missing folder", false,
         [](PageValues& v) {
             // Both the name and the folder are wrong here, and only the name is reported, so the
             // name is checked before the folder.
             v.Caption.clear();
             v.RecordPath = "/nonexistent/rec/";
         },
         PageField::Caption, "Fill in name", false},
        {"missing folder", false, [](PageValues& v) { v.RecordPath = "/nonexistent/rec/"; },
         PageField::RecordPath, "No folder /nonexistent/rec/", false},
        {"a file for a folder", false, [&](PageValues& v) { v.RecordPath = dir.File("now.xml"); },
         PageField::RecordPath, "No folder " + dir.File("now.xml"), false},
        {"missing tag file asks", true, [](PageValues& v) { v.RecordPath = "/nonexistent/now.xml"; },
         PageField::RecordPath, "tag file missing\nSave anyway?", true},
        {"no tag file kind: its path is not looked at", true,
         [](PageValues& v) {
             v.TagFileType = 0;
             v.RecordPath = "/nonexistent/now.xml";
         },
         PageField::None, "", false},
        {"empty tag file path", true, [](PageValues& v) { v.RecordPath.clear(); }, PageField::None, "",
         false},
        {"no format", false, [](PageValues& v) { v.FormatChosen = false; }, PageField::OutProp,
         "Fill in format", false},
        {"empty prefix", false, [](PageValues& v) { v.Prefix.clear(); }, PageField::Prefix, "Fill in prefix",
         false},
        {"slash in prefix", false, [](PageValues& v) { v.Prefix = "a/b_"; }, PageField::Prefix, "No slash",
         false},
        {"slash in the password", true, [](PageValues& v) { v.Prefix = "a/b"; }, PageField::None, "", false},
        {"empty station name for Icecast", true, [](PageValues& v) { v.StationName.clear(); },
         PageField::StationName, "Fill in station", false},
        {"empty station name for Shoutcast", true,
         [](PageValues& v) {
             v.ServerType = StShoutcast;
             v.StationName.clear();
         },
         PageField::StationName, "Fill in station", false},
        {"empty station name for UDP", true,
         [](PageValues& v) {
             // Server type 2, the case named UDP, needs no station name, so the cleared name
             // passes.
             v.ServerType = 2;
             v.StationName.clear();
         },
         PageField::None, "", false},
        {"plan at the event limit", false, [](PageValues& v) { v.PlanEvents = MaxEvents; }, PageField::None,
         "", false},
        {"plan over the event limit", false, [](PageValues& v) { v.PlanEvents = MaxEvents + 1; },
         PageField::Plan, "Over 499", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PageValues v = c.net ? Network() : Recording();
        c.change(v);
        // Without the second argument a missing tag file ends the checks with Ask set and a
        // two-line message: the missing-file text, then the question.
        const PageProblem p = CheckPage(v);
        EXPECT_EQ(p.Field, c.field);
        EXPECT_EQ(p.Message, c.message);
        EXPECT_EQ(p.Ask, c.ask);
        // A page is ok exactly when no field is named, checked for every case.
        EXPECT_EQ(p.ok(), c.field == PageField::None);
    }
}

// Two faults at once: the tag file is missing and the station name is empty. The first call stops
// at the tag file; passing true skips that question and reports the station name with Ask false,
// and once the name is back the page passes.
TEST_F(OptionChecks, AMissingTagFileAcceptedGoesOnToTheNextCheck) {
    PageValues v = Network();
    v.RecordPath = "/nonexistent/now.xml";
    v.StationName.clear();
    EXPECT_TRUE(CheckPage(v).Ask);
    const PageProblem p = CheckPage(v, true);
    EXPECT_EQ(p.Field, PageField::StationName);
    EXPECT_FALSE(p.Ask);
    v.StationName = "Station";
    EXPECT_TRUE(CheckPage(v, true).ok());
}

// The second argument narrows what TextAcceptable takes: false refuses only control characters
// (below U+0020, U+007F and U+0080 to U+009F in the cases), true also refuses anything above
// U+00FF. Empty text and U+00A0 pass both.
TEST(OptionTextChecks, FieldsRefuseControlCharactersAndThePasswordWideOnes) {
    struct Case {
        std::u16string text;
        bool any, latin1;
    } cases[] = {
        {u"", true, true},
        {u"Radio A_", true, true},
        {u"p\u00e4ss\u00ff", true, true}, // up to code 255
        {u"\u0130stanbul", true, false},  // a Turkish capital I
        {u"\u20ac", true, false},
        {u"a\nb", false, false},
        {u"\t", false, false},
        {u"a\u001fb", false, false},
        {u"\u007f", false, false},
        {u"\u0080", false, false},
        {u"\u009f", false, false},
        {u"\u00a0", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::u16string_view(c.text).size()));
        EXPECT_EQ(TextAcceptable(c.text, false), c.any);
        EXPECT_EQ(TextAcceptable(c.text, true), c.latin1);
    }
}

// For all-digit text StreamNumber returns its value (0, 12 and 9999 in the cases); empty or
// letter-only text gives 1, and so does "1a".
TEST(OptionTextChecks, StreamNumberAsTheSettingsReadIt) {
    struct Case {
        const char* text;
        int16_t number;
    } cases[] = {{"12", 12}, {"0", 0}, {"9999", 9999}, {"", 1}, {"abc", 1}, {"1a", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StreamNumber(c.text), c.number);
    }
    // IsDetailsServer is true for the two named server constants and false for types 0, 2 and 3.
    EXPECT_TRUE(IsDetailsServer(StShoutcast));
    EXPECT_TRUE(IsDetailsServer(StIcecast));
    for (int t : {0, 2, 3})
        EXPECT_FALSE(IsDetailsServer(t));
}
