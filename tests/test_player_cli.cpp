// MirelPla from outside: the command-line modes need no display and no sound
// device and never write the player's settings file.
#include "TestUtil.h"
#include "settings/TextUtil.h"

#include <gtest/gtest.h>

using namespace mirel::test;

namespace {

const std::string Pla = std::string(MIREL_BIN_DIR) + "/MirelPla";

// Runs MirelPla with no display and no sound server; returns stdout and the exit code.
std::string RunPla(const std::string& args, int& rc, const std::string& home) {
    const std::string out = RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PULSE_SERVER=unix:/nonexistent "
                                       "HOME=" + home + " XDG_CONFIG_HOME=" + home + "cfg XDG_RUNTIME_DIR=" + home + "run " +
                                       Pla + " " + args + " 2>/dev/null; echo \"rc=$?\"");
    const size_t at = out.rfind("rc=");
    rc = at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 3);
    return out.substr(0, at);
}

void MakeAudio(const std::string& path, double seconds) {
    RunCommand("ffmpeg -v error -y -f lavfi -i sine=f=440:d=" + mirel::FormatFixed(seconds, 6) + " -ac 2 " + path);
}

} // namespace

TEST(PlayerCommandLine, ListsADayOfAFolderOrALocation) {
    TempFolder d;
    RunCommand("mkdir -p " + d.File("run") + " " + d.File("rec"));
    MakeAudio(d.File("rec/A_20200101_120000.mp3"), 2.0);
    MakeAudio(d.File("rec/B_20200101_110000.wav"), 1.5);
    WriteFile(d.File("rec/notes20200101.txt"), "x");
    WriteFile(d.File("MirelRec.ini"), "[RECORD_A]\nCAPTION=A\nPATH=" + d.File("rec") + "\nPREFIX=A_\n");
    // The window makes the player's own file beside the program; the modes never do.
    const bool ownExisted = Exists(std::string(MIREL_BIN_DIR) + "/MirelPla.ini");
    int rc = 0;
    std::string out = RunPla("--list --folder " + d.File("rec") + " --date 2020-01-01", rc, d.Path());
    EXPECT_EQ(rc, 0);
    const std::string expect = "2020-01-01 11:00:00\t00:00:01.500\t" + d.File("rec/B_20200101_110000.wav") + "\n" +
                               "2020-01-01 12:00:00\t00:00:02.0";
    EXPECT_EQ(out.substr(0, expect.size()), expect);
    // (the MP3's length is exact to the frame; only its start is compared above)
    EXPECT_NE(out.find(d.File("rec/A_20200101_120000.mp3")), std::string::npos);

    out = RunPla("--list --location 1 --settings " + d.File("MirelRec.ini") + " --date 2020-01-01", rc, d.Path());
    EXPECT_EQ(rc, 0);
    EXPECT_NE(out.find("A_20200101_120000.mp3"), std::string::npos);

    struct Case {
        std::string args;
        int rc;
    };
    const Case cases[] = {
        {"--list --folder " + d.File("rec") + " --date 2020-01-02", 2},      // nothing that day
        {"--list --folder " + d.File("missing") + " --date 2020-01-01", 3},  // no such folder
        {"--list --location 3 --settings " + d.File("MirelRec.ini") + " --date 2020-01-01", 3},
        {"--list --location 1 --settings " + d.File("none.ini") + " --date 2020-01-01", 3},
        {"--list --folder " + d.File("rec") + " --date 2020-02-30", 1},
        {"--list --folder " + d.File("rec"), 1},
        {"--list --location 33 --date 2020-01-01", 1},
        {"--bogus", 1},
        {"--close", 2}, // no player runs
        {"--help", 0},
        {"--version", 0},
        {"--formats", 0},
    };
    for (const Case& c : cases) {
        RunPla(c.args, rc, d.Path());
        EXPECT_EQ(rc, c.rc) << c.args;
    }
    EXPECT_NE(RunPla("--formats", rc, d.Path()).find('\t'), std::string::npos);
    EXPECT_NE(RunPla("--version", rc, d.Path()).find("MirelPla"), std::string::npos);
    // None of these wrote a settings file anywhere.
    if (!ownExisted) {
        EXPECT_FALSE(Exists(std::string(MIREL_BIN_DIR) + "/MirelPla.ini"));
    }
    EXPECT_FALSE(Exists(d.File("cfg/mirel/MirelPla.ini")));
}

// A FLAC left without the total its writer fills in at the end (killed: 0 in
// STREAMINFO, which means unknown) lists its true length, and a stretch of
// it can be saved, sample for sample.
TEST(PlayerCommandLine, AFlacWithoutItsTotalHasItsTrueLength) {
    TempFolder d;
    RunCommand("mkdir -p " + d.File("run") + " " + d.File("rec"));
    const std::string rec = d.File("rec/A_20200101_120000.flac");
    MakeAudio(rec, 19.7);
    std::string bytes = ReadFile(rec);
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    const std::string pcm = RunCommand("ffmpeg -v error -i " + rec + " -f s16le pipe:1");
    ASSERT_EQ(pcm.size(), 868770u * 4);
    // The 36-bit total closes STREAMINFO's first 18 bytes (the body starts at byte 8).
    bytes[8 + 13] = static_cast<char>(bytes[8 + 13] & 0xF0);
    for (size_t i = 8 + 14; i < 8 + 18; ++i) bytes[i] = '\0';
    WriteFile(rec, bytes);
    int rc = 0;
    const std::string out = RunPla("--list --folder " + d.File("rec") + " --date 2020-01-01", rc, d.Path());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "2020-01-01 12:00:00\t00:00:19.700\t" + rec + "\n");
    // 15 s to 19 s as 16-bit 44.1 kHz stereo WAV (row 666): the source's samples.
    const std::string wav = d.File("stretch.wav");
    RunPla("--save --folder " + d.File("rec") + " --from \"2020-01-01 12:00:15\" --duration 00:00:04 --format 666 " + wav,
           rc, d.Path());
    ASSERT_EQ(rc, 0);
    const std::string got = RunCommand("ffmpeg -v error -i " + wav + " -f s16le pipe:1");
    EXPECT_EQ(got.size(), 4u * 44100 * 4);
    EXPECT_TRUE(got == pcm.substr(15u * 44100 * 4, got.size()));
    // Past its end nothing covers.
    RunPla("--save --folder " + d.File("rec") + " --from \"2020-01-01 12:00:20\" --duration 00:00:01 --copy " +
           d.File("late.flac"), rc, d.Path());
    EXPECT_EQ(rc, 2);
}
