// ForceDirectories: the folder and its missing parents made with the mode
// asked for (MirelWeb's private cache and work folders: 0700), what already
// stands kept as it is.
#include "TestUtil.h"
#include "settings/FileUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

using namespace mirel;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

} // namespace

TEST(FileUtil, ForceDirectoriesMakesTheMissingFoldersWithItsMode) {
    test::TempFolder dir;
    ::chmod(dir.Path().c_str(), 0755);
    test::WriteFile(dir.File("file"), "x");
    const mode_t old = ::umask(0);
    struct Case {
        std::string path;
        mode_t mode;
        bool ok;
        std::vector<std::pair<std::string, mode_t>> modes; // folders and the modes they then have
    } cases[] = {
        {dir.File("a/b/c"),
         0700,
         true,
         {{dir.File("a"), 0700}, {dir.File("a/b"), 0700}, {dir.File("a/b/c"), 0700}}},
        {dir.File("a/b/d/"),
         0755,
         true,
         {{dir.File("a/b"), 0700}, {dir.File("a/b/d"), 0755}}}, // parents kept
        {dir.File("e//f///"), 0700, true, {{dir.File("e"), 0700}, {dir.File("e/f"), 0700}}},
        {dir.Path(), 0700, true, {{dir.Path(), 0755}}}, // there already: left as it is
        {dir.File("file"), 0700, true, {}},             // the last part a file: as the web copies did
        {dir.File("file/g"), 0700, false, {}},
        {"", 0700, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ForceDirectories(c.path, c.mode), c.ok);
        for (const auto& [folder, mode] : c.modes) {
            EXPECT_TRUE(DirectoryExists(folder)) << folder;
            EXPECT_EQ(ModeOf(folder), mode) << folder;
        }
    }
    ::umask(old);
    // The default mode stays 0755.
    EXPECT_TRUE(ForceDirectories(dir.File("h/i")));
    EXPECT_EQ(ModeOf(dir.File("h")) & 0777, 0755 & ~old & 0777);
}
