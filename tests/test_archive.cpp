// The off-site copies: the finished-recordings journal the recorder appends
// to, and MirelArchive copying, checking and journalling through real rclone.
#include "TestUtil.h"

#include "settings/FinishedJournal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mirel;
using namespace mirel::test;

namespace {

void AppendRaw(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

} // namespace

TEST(FinishedJournal, LinesReadBackAndDamagedOnesSkipped) {
    TempFolder d;
    const std::string journal = d.File(FinishedJournalName);
    FinishedRecording a{d.File("A20261213_100000.mp3"),
                        1,
                        EncodeDateTime(2026, 12, 13, 10, 0, 0),
                        "",
                        44100 * 3600,
                        57600000};
    FinishedRecording b{d.File("we\"ird\\ name\n.mp3"), 2, 0, "2026-12-13T11:00:00+03:00", 5, 6};
    ASSERT_TRUE(AppendFinished(d.Path(), a));
    AppendRaw(journal, "not json\n{\"alarm\":\"silence\"}\n{\"file\":\"x\",\"nested\":{\"a\":1}}\n");
    ASSERT_TRUE(AppendFinished(d.Path(), b));
    AppendRaw(journal, "{\"file\":\"/torn/A20261213_1200"); // a writer died mid-line

    const std::vector<FinishedRecording> got = ReadFinished(journal);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].File, a.File);
    EXPECT_EQ(got[0].Channel, 1);
    EXPECT_EQ(got[0].StartIso, IsoWithOffset(a.Start));
    EXPECT_EQ(got[0].LengthSamples, 44100 * 3600);
    EXPECT_EQ(got[0].SizeBytes, 57600000);
    EXPECT_EQ(got[1].File, b.File);
    EXPECT_EQ(got[1].StartIso, b.StartIso);

    // Reading on from an offset: the torn line is not consumed, and is read
    // once it is whole.
    uint64_t end = 0;
    EXPECT_EQ(ReadFinished(journal, 0, &end).size(), 2u);
    AppendRaw(journal, "00.mp3\",\"channel\":1}\n");
    uint64_t end2 = 0;
    const std::vector<FinishedRecording> more = ReadFinished(journal, end, &end2);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].File, "/torn/A20261213_120000.mp3");
    EXPECT_EQ(end2, ReadFile(journal).size());
}

TEST(FinishedJournal, EveryLineIsOneWholeWrite) {
    // Several writers at once (two recorders would not share a folder, but a
    // recorder and a tool might): no line is ever mixed with another.
    TempFolder d;
    constexpr int Writers = 4, Lines = 200;
    std::vector<pid_t> kids;
    for (int w = 0; w < Writers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < Lines; ++i)
                AppendFinished(d.Path(), {d.File(std::string(300, static_cast<char>('a' + w)) + ".mp3"), w, 0,
                                          "", i, i});
            ::_exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids)
        ::waitpid(k, nullptr, 0);
    EXPECT_EQ(ReadFinished(d.File(FinishedJournalName)).size(), static_cast<size_t>(Writers * Lines));
}
