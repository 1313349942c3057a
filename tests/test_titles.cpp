// Tag files: the layouts of the automation systems' tag files read into
// titles (UTF-8 and the legacy code page, the 768-byte window), the reader's
// change test, the shown title and the announced length. Plain C++ (runs
// under AddressSanitizer too).
#include "TestUtil.h"

#include "settings/TextUtil.h"
#include "settings/rGlobals.h"
#include "titles/TagFile.h"
#include "titles/TitleText.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mirel;
using namespace mirel::titles;
using namespace mirel::test;

namespace {

std::string Cp1254(const std::string& utf8) { return Utf8ToLegacy(utf8); }

std::string TitleOf(int kind, const std::string& bytes) {
    TempFolder d;
    WriteFile(d.File("tag"), bytes);
    TTagFileReader r;
    return r.GetCurrentTitle(d.File("tag"), kind, "(Unknown)");
}

const std::string Bom = "\xEF\xBB\xBF";

// s padded with blanks to n characters.
std::string Pad(const std::string& s, size_t n) { return s + std::string(n - Utf8Length(s), ' '); }

// Sets a file's modification time (whole seconds from now on), so two writes
// within one tick of the file system's clock still differ.
void SetMtime(const std::string& path, int secondsAhead) {
    timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec += secondsAhead;
    t[1] = t[0];
    ::utimensat(AT_FDCWD, path.c_str(), t, 0);
}

} // namespace

// Each layout with files as automation systems write them.
TEST(TagFile, KindsToTitles) {
    const std::string pad26 = Pad("Sezen Aksu", 26);
    struct Case {
        const char* what;
        int kind;
        std::string bytes;
        std::string title;
    } cases[] = {
        {"kind 0 reads nothing", 0, "Artist - Song\r\n", ""},
        {"kind 1, a now-playing XML file", 1,
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<nowplaying>\r\n  <cue DateTime=\"2026-12-13 01:02:03\" "
         "IdType=\"1\" Id=\"5310\" ArtistName=\"Barış Manço\" SongName=\"Gülpembe\" Duration=\"241000\"/>\r\n"
         "</nowplaying>\r\n",
         "Barış Manço - Gülpembe"},
        {"kind 1, entities and a BOM", 1,
         Bom + "<cue DateTime=\"d\" IdType=\"1\" Id=\"5\" ArtistName=\"Simon &amp; Garfunkel\" "
               "SongName=\"&LT;Live&GT; &quot;x&quot;\"/>",
         "Simon & Garfunkel - <Live> &quot;x&quot;"},
        {"kind 1, the entity at the very end", 1, "<cue DateTime=\"d\" IdType=\"1\" Id=\"5\" ArtistName=\"X\" SongName=\"Y&GT;\"/>",
         "X - Y>"},
        {"kind 1, a missing attribute ends the search", 1, "<cue IdType=\"1\" Id=\"5\" ArtistName=\"X\" SongName=\"Y\"/>",
         " - "},
        {"kind 1, no <cu at all", 1, "<item ArtistName=\"X\" SongName=\"Y\"/>", ""},
        {"kind 2, header line and tab fields", 2, "header\n1\tArtist\tSong\r\n", "Artist - Song"},
        {"kind 2, in the legacy code page", 2,
         Cp1254("Time\tArtist\tTitle\r\n12:00:01\tTarkan\tŞımarık\t3:55\r\n"), "Tarkan - Şımarık"},
        {"kind 2, a single line", 2, "Artist\tSong\r\n", ""},
        {"kind 3, the first line", 3, "Tarkan - Kuzu Kuzu\r\nnext song\r\n", "Tarkan - Kuzu Kuzu"},
        {"kind 3, tabs become blanks, BOM dropped", 3, Bom + "Ajda\tPekkan - Bambaşka\n", "Ajda Pekkan - Bambaşka"},
        {"kind 3, no line end", 3, "Only the title", "Only the title"},
        {"kind 4, fixed columns", 4, "Artist                    Song\r\n", "Artist - Song"},
        {"kind 4, UTF-8 columns count characters", 4, pad26 + "Gidiyorum  \r\n", "Sezen Aksu - Gidiyorum"},
        {"kind 4, Turkish letters in UTF-8", 4, Pad("Barış Manço", 26) + "Dönence\r\n", "Barış Manço - Dönence"},
        {"kind 4, legacy code page", 4, Cp1254(Pad("Barış Manço", 26) + "Dönence\r\n"), "Barış Manço - Dönence"},
        {"kind 5, song first", 5, "<Item Song title=\"Deniz Üstü\" Artist name=\"MFÖ &amp; Friends\"/>",
         "MFÖ & Friends - Deniz Üstü"},
        {"kind 5, artist before the song is not found", 5, "<Item Artist name=\"A &amp; B\" Song title=\"C\"/>", " - C"},
        {"kind 6, the fixed text", 6, "anything", TagKind6Text},
        {"kind 7 is unknown", 7, "Artist - Song", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(TitleOf(c.kind, c.bytes), c.title) << c.what;
}

// The same Turkish title in UTF-8 and in the legacy code page reads the same;
// a character cut at byte 768 is dropped, not garbled.
TEST(TagFile, Utf8AgainstLegacyAndTheCutAt768) {
    const std::string t = "Çığlık Öğüt Şarkısı İÜ";
    EXPECT_EQ(TitleOf(3, t + "\r\n"), t);
    EXPECT_EQ(TitleOf(3, Cp1254(t) + "\r\n"), t);

    // "ş" (2 bytes) then 765 letters then "ş" across bytes 768 and 769.
    const std::string body = "ş" + std::string(765, 'a');
    ASSERT_EQ(body.size(), 767u);
    EXPECT_EQ(TitleOf(3, body + "ş tail\r\n"), body);
    // The same in the legacy code page: one byte a letter, all 768 bytes whole.
    EXPECT_EQ(TitleOf(3, Cp1254("ş" + std::string(765, 'a') + "şb") + "\r\n"), "ş" + std::string(765, 'a') + "şb");
    // Only ASCII before a cut 3-byte character.
    EXPECT_EQ(TitleOf(3, std::string(767, 'b') + "€\r\n"), std::string(767, 'b'));
    // An XML value cut at the end of the window.
    std::string xml = "<cue DateTime=\"d\" IdType=\"1\" Id=\"5\" ArtistName=\"Ä\" SongName=\"";
    if ((768 - xml.size()) % 2 == 0) xml.insert(4, " "); // so that "ğ" is cut in two at byte 768
    std::string song, want;
    for (int i = 0; i < 400; ++i) song += "ğ";
    for (size_t i = 0; i < (768 - xml.size()) / 2; ++i) want += "ğ";
    const std::string title = TitleOf(1, xml + song + "\"/>");
    EXPECT_TRUE(IsValidUtf8(title));
    EXPECT_EQ(title, "Ä - " + want);
}

// Whatever the bytes, every kind stays inside the 768 bytes (the sanitized
// copy of this test checks each read) and gives valid UTF-8.
TEST(TagFile, AnyBytesStayInsideTheWindow) {
    static const char* const pieces[] = {"<cu", "\"", "=\"", "DateTime=\"", "SongName=\"", "ArtistName=\"",
                                         "Song title=\"", "Artist name=\"", "&amp", "&LT;", "&GT;", "\t", "\n",
                                         "\r", "ş", "\xC5", "\xE2\x82", "\xF0\x9F\x98", "#@#", " "};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> buf(TagBufSize); // exactly the window: a read past it is caught
        size_t i = 0;
        while (i < buf.size()) {
            if (next() % 3 == 0) {
                const char* p = pieces[next() % (sizeof pieces / sizeof *pieces)];
                for (; *p && i < buf.size(); ++p) buf[i++] = static_cast<uint8_t>(*p);
            } else {
                buf[i++] = static_cast<uint8_t>(next());
            }
        }
        if (round % 2) std::fill(buf.begin() + static_cast<long>(next() % buf.size()), buf.end(), 13);
        for (int kind = 0; kind <= 7; ++kind) {
            const std::string t = DecodeTagTitle(ParseTagBuffer(kind, buf.data(), buf.size()));
            ASSERT_TRUE(IsValidUtf8(t)) << "kind " << kind << " round " << round;
        }
        size_t pos = next() % (buf.size() + 10);
        bool cut = false;
        TagAttributeValue(buf.data(), buf.size(), "SongName", pos, &cut);
        EXPECT_LE(pos, buf.size());
    }
}

TEST(TagFile, AttributeValueAndEntityDecode) {
    const std::string b = "a Id=\"1\" Name=\"x\" Name=\"open";
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    size_t pos = 0;
    bool cut = false;
    EXPECT_EQ(TagAttributeValue(p, b.size(), "Id", pos, &cut), "1");
    EXPECT_EQ(pos, 8u);
    EXPECT_EQ(TagAttributeValue(p, b.size(), "Name", pos, &cut), "x");
    EXPECT_FALSE(cut);
    EXPECT_EQ(TagAttributeValue(p, b.size(), "Name", pos, &cut), "open");
    EXPECT_TRUE(cut);
    EXPECT_EQ(pos, b.size());
    pos = 0;
    EXPECT_EQ(TagAttributeValue(p, b.size(), "Missing", pos, &cut), "");
    EXPECT_EQ(pos, b.size());

    struct {
        const char* in;
        const char* out;
    } ents[] = {{"A &amp; B", "A & B"}, {"&ampX", "&"}, {"&amp", "&amp"}, {"&LT;&GT;", "<>"},
                {"&lt;&gt;", "&lt;&gt;"}, {"R&B", "R&B"}, {"&GT", "&GT"}, {"x&", "x&"}};
    for (const auto& e : ents) EXPECT_EQ(TagEntityDecode(e.in), e.out) << e.in;
}

TEST(TitleText, CutAndAnnouncedDuration) {
    EXPECT_EQ(DisplayTitle("Song#@#[DurMSec=180000]"), "Song");
    EXPECT_EQ(DisplayTitle("Plain"), "Plain");
    std::string longTitle;
    for (int i = 0; i < 300; ++i) longTitle += "ş";
    EXPECT_EQ(Utf8Length(DisplayTitle(longTitle)), MaxTitleChars);

    struct {
        const char* title;
        int64_t ms;
    } cases[] = {{"Song#@#[DurMSec=180000]", 180000}, {"Song", -1}, {"[DurMSec=180000", -1},
                 {"x]y[DurMSec=5", -1},             {"[DurMSec=]", 0}, {"[DurMSec=abc]", 0},
                 {"[DurMSec=-5000]", 0},           {"[DurMSec=0]", 0}, {"[DurMSec= 2500 ]", 2500},
                 {"[DurMSec=1.5]", 0},             {"[DurMSec=999999999999999999999]", MaxDurMSec}};
    for (const auto& c : cases) EXPECT_EQ(DurMSecOf(c.title), c.ms) << c.title;
}

// The reader's change test: an unchanged file is not read again; a rewrite
// with the same size is; a file that cannot be opened gives the empty title
// after one retry, and is read again once it is back.
TEST(TagFile, ReaderReadsOnlyChangedFiles) {
    TempFolder d;
    InitGlobals(std::string(MIREL_BIN_DIR) + "/MirelRec");
    ASSERT_TRUE(SetSettingsDir(d.Path() + "set/"));
    ErrorLogToStderr = false;
    const std::string fn = d.File("tag.txt");
    WriteFile(fn, "Song A\r\n");
    TTagFileReader r;
    r.RetryDelayMs = 10;
    r.Log = [](const std::string& line) { WriteErrorLog(line); };
    std::string last = r.GetCurrentTitle(fn, 3, "(Unknown)");
    EXPECT_EQ(last, "Song A");
    EXPECT_EQ(r.GetCurrentTitle(fn, 3, last), "Song A");
    EXPECT_EQ(r.ContentReads(), 1u);
    WriteFile(fn, "Song B\r\n"); // same size, same inode, another time
    SetMtime(fn, 1);
    last = r.GetCurrentTitle(fn, 3, last);
    EXPECT_EQ(last, "Song B");
    EXPECT_EQ(r.ContentReads(), 2u);

    ASSERT_EQ(::rename(fn.c_str(), d.File("away").c_str()), 0);
    EXPECT_EQ(r.GetCurrentTitle(fn, 3, last), "");
    EXPECT_NE(ReadFile(ErrorLogFile).find("File <" + fn + "> cannot be read!"), std::string::npos);
    ASSERT_EQ(::rename(d.File("away").c_str(), fn.c_str()), 0);
    // The same file again (same stamp): read again, not taken as unchanged.
    EXPECT_EQ(r.GetCurrentTitle(fn, 3, ""), "Song B");
    EXPECT_EQ(r.ContentReads(), 3u);

    // A failed open whose retry finds the file unchanged keeps the last title.
    ASSERT_EQ(::rename(fn.c_str(), d.File("away").c_str()), 0);
    r.RetryDelayMs = 1500; // the helper puts the file back as soon as the log line is there
    const size_t logBefore = ReadFile(ErrorLogFile).size();
    std::thread helper([&] {
        for (int i = 0; i < 2000; ++i) {
            if (ReadFile(ErrorLogFile).size() > logBefore) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ::rename(d.File("away").c_str(), fn.c_str());
    });
    EXPECT_EQ(r.GetCurrentTitle(fn, 3, "Song B"), "Song B");
    helper.join();
    EXPECT_EQ(r.ContentReads(), 3u);
    // A FIFO or a folder is no tag file (and never blocks the reader).
    ASSERT_EQ(::mkfifo(d.File("fifo").c_str(), 0600), 0);
    r.RetryDelayMs = 1;
    EXPECT_EQ(r.GetCurrentTitle(d.File("fifo"), 3, "x"), "");
    EXPECT_EQ(r.GetCurrentTitle(d.Path(), 3, "x"), "");
}

