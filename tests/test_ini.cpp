#include "TestUtil.h"
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace mirel;
using namespace mirel::test;

TEST(IniFile, ReadsWithProfileSemantics) {
    IniFile ini;
    ini.LoadFromText("; comment\n[General]\n Input_Soundcard = 3 \nEMPTY=\n[record_a]\nPATH=/rec/a/\n");
    EXPECT_EQ(ini.ReadString("GENERAL", "INPUT_SOUNDCARD", "0"), "3");   // names ignore case, blanks trimmed
    EXPECT_EQ(ini.ReadString("general", "EMPTY", "default"), "");        // present but empty stays empty
    EXPECT_EQ(ini.ReadString("GENERAL", "MISSING", "default"), "default");
    EXPECT_EQ(ini.ReadString("RECORD_A", "path", ""), "/rec/a/");
    EXPECT_EQ(ini.ReadString("NOSECTION", "PATH", "x"), "x");
}

TEST(IniFile, WriteReplacesOneKeyAndKeepsEverythingElse) {
    IniFile ini;
    ini.LoadFromText("; station notes\n[GENERAL]\nFOO=bar\nINPUT_SOUNDCARD=1\n\n[CUSTOM]\nX=1\n");
    ini.WriteString("general", "input_soundcard", "2");
    ini.WriteString("GENERAL", "NEWKEY", "v");
    ini.WriteString("RECORD_A", "PATH", "/r/");
    EXPECT_EQ(ini.Text(),
              "; station notes\n[GENERAL]\nFOO=bar\ninput_soundcard=2\nNEWKEY=v\n\n[CUSTOM]\nX=1\n"
              "[RECORD_A]\nPATH=/r/\n");
}

TEST(IniFile, ValuesCannotInjectLines) {
    IniFile ini;
    ini.WriteString("RECORD_NET", "STATION_NAME", "Radio\n[GENERAL]\nINPUT_SOUNDCARD=9");
    EXPECT_EQ(ini.ReadString("GENERAL", "INPUT_SOUNDCARD", "none"), "none");
    EXPECT_EQ(ini.Lines().size(), 2u);
}

TEST(IniFile, ReadsUtf16AndLegacyFilesAndKeepsUtf16OnWrite) {
    TempFolder dir;
    // UTF-16LE with BOM, as another system may have written it.
    const std::string text = "[RECORD_A]\r\nCAPTION=Kay\xC4\xB1t A\r\n";
    std::string u16 = "\xFF\xFE";
    for (char16_t c : std::u16string(u"[RECORD_A]\r\nCAPTION=Kayıt A\r\n")) {
        u16 += static_cast<char>(c & 0xFF);
        u16 += static_cast<char>(c >> 8);
    }
    WriteFile(dir.File("u16.ini"), u16);
    EXPECT_EQ(ReadProfileString(dir.File("u16.ini"), "RECORD_A", "CAPTION", ""), "Kay\xC4\xB1t A");
    ASSERT_TRUE(WriteProfileString(dir.File("u16.ini"), "RECORD_A", "PREFIX", "A_"));
    const std::string back = ReadFile(dir.File("u16.ini"));
    EXPECT_EQ(back.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(ReadProfileString(dir.File("u16.ini"), "RECORD_A", "CAPTION", ""), "Kay\xC4\xB1t A");
    EXPECT_EQ(ReadProfileString(dir.File("u16.ini"), "RECORD_A", "PREFIX", ""), "A_");

    // 8-bit legacy code page (0xFD is the dotless i).
    WriteFile(dir.File("ansi.ini"), std::string("[RECORD_A]\nCAPTION=Kay\xFDt A\n"));
    EXPECT_EQ(ReadProfileString(dir.File("ansi.ini"), "RECORD_A", "CAPTION", ""), "Kay\xC4\xB1t A");
    (void)text;
}

TEST(IniFile, SaveSetsAndKeepsPermissions) {
    TempFolder dir;
    const std::string f = dir.File("s.ini");
    ASSERT_TRUE(WriteProfileString(f, "A", "K", "1", 0600));
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    chmod(f.c_str(), 0640);
    ASSERT_TRUE(WriteProfileString(f, "A", "K", "2"));
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(ReadProfileString(f, "a", "k", ""), "2");
}
