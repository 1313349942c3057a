// The folder monitor on real inotify: one call per rewrite, atomic replaces,
// renames, sub-folders, deactivation (also inside a handler), a watched
// folder that goes away and comes back.
#include "QtWait.h"
#include "TestUtil.h"

#include "titles/FolderMon.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace mirel::titles;
using namespace mirel::test;

namespace {

// The monitor's worker threads now running (they carry the name "FolderMon").
int ThreadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && ReadFile(std::string("/proc/self/task/") + e->d_name + "/comm") == "FolderMon\n")
                ++n;
        ::closedir(d);
    }
    return n;
}

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

} // namespace

namespace {

struct Recorder {
    std::vector<std::pair<std::string, TFolderAction>> calls;
    void Attach(TFolderMon& m) {
        m.SetOnFolderChange([this](TFolderMon&, const TFolderItemInfo& i) { calls.emplace_back(i.Name, i.Action); });
    }
    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (auto& c : calls) n += c.first == name;
        return n;
    }
};

void Rewrite(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fflush(f);
    std::fwrite("\r\n", 1, 2, f); // a second write before the close
    std::fclose(f);
}

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EFolderMonError& e) {
        return e.what();
    }
    return "(none)";
}

} // namespace

TEST(FolderMon, SettersAndActivateRaiseTheirTexts) {
    TempFolder d;
    TFolderMon m;
    int activated = 0, deactivated = 0;
    m.SetOnActivated([&](TFolderMon&) { ++activated; });
    m.SetOnDeactivated([&](TFolderMon&) { ++deactivated; });
    m.SetFolder(d.Path() + "missing/");
    EXPECT_EQ(Message([&] { m.Activate(); }), "Please specify event(s) to be monitored");
    m.SetMonitoredChanges({TChangeType::ctLastWriteTime});
    EXPECT_EQ(Message([&] { m.Activate(); }), "Please supply valid/existing folder");
    EXPECT_FALSE(m.IsActive());
    m.Deactivate(); // not active: nothing, no event
    EXPECT_EQ(deactivated, 0);

    m.SetFolder(d.Path());
    m.Activate();
    EXPECT_TRUE(m.IsActive());
    m.Activate(); // already active: nothing
    m.SetIsActive(true);
    EXPECT_EQ(activated, 1);
    EXPECT_EQ(Message([&] { m.SetFolder("/tmp/"); }),
              "Currently still actively monitoring a folder. Please deactivate before changing monitored folder.");
    EXPECT_EQ(m.Folder(), d.Path());
    std::string same = d.Path();
    same.pop_back();
    EXPECT_EQ(Message([&] { m.SetFolder(same); }), "(none)"); // the same folder
    EXPECT_EQ(m.Folder(), d.Path());
    EXPECT_EQ(Message([&] { m.SetMonitoredChanges({TChangeType::ctFileName}); }),
              "The monitor must be deactivated before changing the monitored event(s)");
    EXPECT_EQ(Message([&] { m.SetMonitoredChanges({TChangeType::ctLastWriteTime}); }), "(none)");
    EXPECT_EQ(Message([&] { m.SetMonitorSubFolders(true); }), "Please deactivate the monitor first");
    EXPECT_EQ(Message([&] { m.SetMonitorSubFolders(false); }), "(none)");
    EXPECT_EQ(m.MonitoredChanges(), TChangeTypes{TChangeType::ctLastWriteTime});
    EXPECT_FALSE(m.MonitorSubFolders());
    m.SetIsActive(false);
    EXPECT_EQ(deactivated, 1);
    EXPECT_EQ(Message([] { TFolderMonWorker w(nullptr); }), "Reference to TFolderMon instance must be specified");
    EXPECT_EQ(ChangeFilterOf({TChangeType::ctFileName, TChangeType::ctLastWriteTime, TChangeType::ctSecurityAttr}),
              0x111u);
}

// What the tag-file writers do, under the recorder's filter (last write only).
TEST(FolderMon, OneCallPerRewriteAtomicReplaceAndTouch) {
    TempFolder d;
    TFolderMon m;
    Recorder rec;
    rec.Attach(m);
    m.SetFolder(d.Path());
    m.SetMonitoredChanges({TChangeType::ctLastWriteTime});
    m.Activate();

    Rewrite(d.File("tag.txt"), "Song 1");
    ASSERT_TRUE(WaitFor([&] { return rec.Count("tag.txt") == 1; }));
    // An atomic replace: a temporary file renamed over the tag file.
    Rewrite(d.File("tag.tmp"), "Song 2");
    ASSERT_TRUE(WaitFor([&] { return rec.Count("tag.tmp") == 1; }));
    ASSERT_EQ(::rename(d.File("tag.tmp").c_str(), d.File("tag.txt").c_str()), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.Count("tag.txt") == 2; }));
    RunCommand("touch '" + d.File("tag.txt") + "'");
    ASSERT_TRUE(WaitFor([&] { return rec.Count("tag.txt") == 3; }));
    Drain();
    EXPECT_EQ(rec.Count("tag.txt"), 3u);
    EXPECT_EQ(rec.Count("tag.tmp"), 1u);
    for (auto& c : rec.calls) EXPECT_EQ(c.second, TFolderAction::faModified) << c.first;
}

TEST(FolderMon, NamesRenamesAndSubFolders) {
    TempFolder d;
    ::mkdir(d.File("sub").c_str(), 0755);
    TFolderMon m;
    Recorder rec;
    rec.Attach(m);
    m.SetFolder(d.Path());
    m.SetMonitoredChanges({TChangeType::ctFileName, TChangeType::ctDirName, TChangeType::ctLastWriteTime});
    m.SetMonitorSubFolders(true);
    m.Activate();

    WriteFile(d.File("a.txt"), "x");
    ASSERT_EQ(::rename(d.File("a.txt").c_str(), d.File("b.txt").c_str()), 0);
    ASSERT_EQ(::unlink(d.File("b.txt").c_str()), 0);
    WriteFile(d.File("sub/in.txt"), "y");
    ASSERT_EQ(::mkdir(d.File("new").c_str(), 0755), 0);
    ASSERT_TRUE(WaitFor([&] { return rec.Count("new") == 1; }));
    WriteFile(d.File("new/deep.txt"), "z");
    ASSERT_TRUE(WaitFor([&] { return rec.Count("new/deep.txt") == 2; }));
    using A = TFolderAction;
    const std::vector<std::pair<std::string, A>> want = {
        {"a.txt", A::faNew},         {"a.txt", A::faModified},     {"a.txt", A::faRenamedOld},
        {"b.txt", A::faRenamedNew},  {"b.txt", A::faRemoved},      {"sub/in.txt", A::faNew},
        {"sub/in.txt", A::faModified}, {"new", A::faNew},          {"new/deep.txt", A::faNew},
        {"new/deep.txt", A::faModified}};
    EXPECT_EQ(rec.calls, want);
}

// Deactivate: no call after it, also not for a change already handed over,
// and the worker is gone when it returns; also from inside a handler.
TEST(FolderMon, DeactivateStopsCallsAndTheWorkerAtOnce) {
    TempFolder d;
    const int threadsBefore = ThreadCount();
    ASSERT_EQ(threadsBefore, 0);
    TFolderMon m;
    Recorder rec;
    rec.Attach(m);
    m.SetFolder(d.Path());
    m.SetMonitoredChanges({TChangeType::ctLastWriteTime});
    m.Activate();
    EXPECT_EQ(ThreadCount(), threadsBefore + 1);
    WriteFile(d.File("one"), "1");
    // Give the worker time to hand the change over (the main thread does not run it).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    m.Deactivate(); // has joined the worker; the kernel lists its task a moment longer
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }, 3000));
    WriteFile(d.File("two"), "2");
    Drain();
    EXPECT_TRUE(rec.calls.empty());

    // From inside the handler, with more changes waiting behind it.
    int calls = 0;
    m.SetOnFolderChange([&](TFolderMon& s, const TFolderItemInfo&) {
        ++calls;
        s.Deactivate();
    });
    m.Activate();
    for (int i = 0; i < 5; ++i) WriteFile(d.File("f" + std::to_string(i)), "x");
    ASSERT_TRUE(WaitFor([&] { return calls == 1; }));
    EXPECT_FALSE(m.IsActive());
    EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }, 3000));
    Drain();
    EXPECT_EQ(calls, 1);
}

// The watched folder is removed: the worker waits without spinning and
// watches again once the folder is back.
TEST(FolderMon, RemovedFolderResumesWithoutSpinning) {
    TempFolder d;
    const std::string dir = d.File("watched/");
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    TFolderMon m;
    m.RetryMs = 200;
    Recorder rec;
    rec.Attach(m);
    m.SetFolder(dir);
    m.SetMonitoredChanges({TChangeType::ctLastWriteTime});
    m.Activate();
    WriteFile(dir + "tag", "1");
    ASSERT_TRUE(WaitFor([&] { return rec.Count("tag") == 1; }));
    ASSERT_EQ(::unlink((dir + "tag").c_str()), 0);
    ASSERT_EQ(::rmdir(dir.c_str()), 0);

    const double cpu0 = ProcessCpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const double cpu = ProcessCpuSeconds() - cpu0;
    EXPECT_LT(cpu, 0.5) << "the worker spins while the folder is missing";

    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    // The worker looks again every RetryMs; write until it reports.
    ASSERT_TRUE(WaitFor([&] {
        if (rec.Count("tag") < 2) WriteFile(dir + "tag", "2");
        return rec.Count("tag") >= 2;
    }));
    m.Deactivate();
}
