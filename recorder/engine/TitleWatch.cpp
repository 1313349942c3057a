/*
 * Watches the network channel's tag file and turns each new title into display, stream and
 * new-file actions. StartFileChangedNotifications builds the file's path from settings row 3,
 * points a folder monitor at its folder and reads the file once straight away. The monitor's
 * changes and Timer1Step's stamp checks both go through MyFolderChanged, which reads the title and
 * acts only when it differs from the last one. Only modified notifications reach MyTitleChanged,
 * so the first read after a start opens no new recording files. Once Stop has run,
 * StartFileChangedNotifications returns at once.
 */
#include "engine/TitleWatch.h"

#include "engine/FrDisp.h"
#include "engine/RecEngine.h"
#include "settings/FileUtil.h"
#include "titles/TitleText.h"

#include <algorithm>
#include <exception>

namespace mirel::rec {

using titles::TFolderAction;
using titles::TFolderItemInfo;
using titles::TFolderMon;

TTitleWatch::TTitleWatch(TRecEngine& engine) : engine_(engine) {}

TTitleWatch::~TTitleWatch() { Stop(); }

void TTitleWatch::Stop() {
    // Set before the monitor goes, so a later Timer1Step that finds no active monitor calls
    // StartFileChangedNotifications, which then returns at once.
    stopped_ = true;
    FFolderMon.reset(); // deactivates and joins its worker
    AbsPathForTagFile.clear();
}

void TTitleWatch::StartFileChangedNotifications() {
    if (stopped_) return;
    const tOption& net = engine_.Settings()[3];
    try {
        // Tag file type 0 or an empty path means no watch. The monitor is only deactivated, so
        // Timer1Step sees it inactive and tries again every 20 ticks.
        if (net.TagFileType == 0 || net.Path.empty()) {
            AbsPathForTagFile.clear();
            if (FFolderMon) FFolderMon->Deactivate();
            return;
        }
    } catch (const std::exception& e) {
        engine_.Log().Write(std::string("StartFileChangedNotifications/Block3 failed! Err=") + e.what());
        AbsPathForTagFile.clear();
        return;
    }

    std::string path = net.Path;
    // Backslashes become slashes, and a path without a leading slash is prefixed with ProgramDir.
    // For example, "tags\now.txt" becomes ProgramDir + "tags/now.txt".
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.front() != '/') path = engine_.Paths().ProgramDir + path;
    AbsPathForTagFile = path;

    try {
        // A missing file drops the monitor but keeps the path. With no monitor, Timer1Step retries
        // every 20 ticks, so the watch starts once the file appears.
        if (!FileExists(path)) {
            FFolderMon.reset();
            return;
        }
    } catch (const std::exception& e) {
        engine_.Log().Write(std::string("StartFileChangedNotifications/Block1 failed! Err=") + e.what());
        AbsPathForTagFile.clear();
        return;
    }

    try {
        // An existing monitor is deactivated before its folder, options and handler are set again,
        // and it is activated only at the end.
        if (FFolderMon) FFolderMon->Deactivate();
        else {
            FFolderMon = std::make_unique<TFolderMon>();
            ErrorLog* log = &engine_.Log();
            FFolderMon->Log = [log](const std::string& line) { log->Write(line); };
        }
        // The folder keeps everything up to and including the last slash: "/a/b/now.txt" gives
        // "/a/b/", and "now.txt" is the name MyFolderChanged matches.
        const size_t slash = path.rfind('/');
        FFolderMon->SetFolder(path.substr(0, slash + 1));
        FFolderMon->SetMonitorSubFolders(false);
        FFolderMon->SetMonitoredChanges({titles::TChangeType::ctLastWriteTime});
        FFolderMon->SetOnFolderChange(
            [this](TFolderMon& sender, const TFolderItemInfo& item) { MyFolderChanged(sender, item); });
        // Starts at 1 here; each matched notification, including the read just below, adds one.
        LastNotificationPassCount = 1;
        // A new path or tag kind: the file is read again.
        engine_.Fr(3).IdTag.Forget();
        // The stamp is taken before the first read, so the next Timer1Step compares against this
        // moment rather than treating the file as changed.
        lastStat_ = titles::StampOfPath(path);
        // The first read is sent as faNew: it updates the display and the stream but never calls
        // MyTitleChanged.
        MyFolderChanged(*FFolderMon, TFolderItemInfo{path.substr(slash + 1), TFolderAction::faNew});
        FFolderMon->Activate();
    } catch (const std::exception& e) {
        engine_.Log().Write(std::string("StartFileChangedNotifications/Block2 failed! Err=") + e.what());
        AbsPathForTagFile.clear();
        // The tick tries again while no monitor runs.
        FFolderMon.reset();
    }
}

void TTitleWatch::MyFolderChanged(TFolderMon& Sender, const TFolderItemInfo& AFolderItem) {
    if (AbsPathForTagFile.empty()) return;
    TF_FrDisp& fr = engine_.Fr(3);
    std::string title;
    try {
        std::string name = Sender.Folder();
        if (name.empty() || name.back() != '/') name += '/';
        name += AFolderItem.Name;
        // Only the tag file itself counts; other files changing in the same folder are ignored.
        if (name != AbsPathForTagFile) return;
    } catch (const std::exception& e) {
        engine_.Log().Write(std::string("MyFolderChanged/Block1 failed! Err=") + e.what());
        return;
    }
    try {
        // Every notification reads: inotify reports one per rewrite, and an
        // unchanged file costs one open and one fstat.
        ++LastNotificationPassCount;
        title = fr.GetCurrentTitle(AbsPathForTagFile);
        // An unchanged title stops here, so repeated notifications for one rewrite cost only the
        // read.
        if (title == fr.LastTitle) return;
        fr.LastTitle = title;
    } catch (const std::exception& e) {
        engine_.Log().Write(std::string("MyFolderChanged/Block2 failed! Err=") + e.what());
        return;
    }
    // Only a modification can start new files; the faNew read of a (re)start only shows the title.
    if (AFolderItem.Action == TFolderAction::faModified) {
        try {
            MyTitleChanged(title);
        } catch (const std::exception& e) {
            engine_.Log().Write(std::string("MyFolderChanged/Block3 failed! Err=") + e.what());
            return;
        }
    }
    // An empty title still clears the display and the stream title, but it never reaches the day
    // log. The ID tag is sent only while channel 3 is encoding.
    engine_.CurrentTitle = titles::DisplayTitle(title);
    if (!title.empty()) engine_.Days().OnTitle(0, engine_.Clock().Now(), engine_.CurrentTitle);
    fr.SetStreamTitle(engine_.CurrentTitle);
    engine_.Reporter().ChannelChanged(3);
    if (engine_.Encoding(3)) fr.SendIdTagInfo(engine_.CurrentTitle);
}

void TTitleWatch::MyTitleChanged(const std::string& title) {
    // A title that names no song (an unreadable or unmatched file) starts no file.
    if (title.empty()) return;
    // The song's length in milliseconds. With n = 180000 and TickMs 5000, the end is 185000; n of
    // 0 or less gives 0, meaning no timed end.
    const int64_t n = titles::DurMSecOf(title);
    // Only channels 1 and 2 are checked. Each needs START_NEW_FILE, an enabled stop button and a
    // running recording.
    for (int ch = 1; ch <= 2; ++ch) {
        TF_FrDisp& f = engine_.Fr(ch);
        if (!engine_.Settings()[ch].StartNewFile || !f.SB_Stop_Enabled || !f.IsRecording()) continue;
        // The new file takes over at this moment; no sample is lost or doubled.
        // When it cannot be opened, the running file goes on.
        f.SwitchFile(-1, false);
        f.StartNewFileEndTC = n > 0 ? engine_.Clock().TickMs() + static_cast<uint64_t>(n) : 0;
    }
}

void TTitleWatch::Timer1Step(uint64_t passCt) {
    // With no active monitor, the watch is retried on passes 20, 40, 60 and so on; the stamp check
    // waits until a monitor runs.
    if (!FFolderMon || !FFolderMon->IsActive()) {
        if (passCt % 20 == 0) StartFileChangedNotifications();
        return;
    }
    if (AbsPathForTagFile.empty()) return;
    // Changes made by another machine on a network share reach no inotify
    // watch: a changed stamp raises the same notification.
    const titles::TagFileStamp s = titles::StampOfPath(AbsPathForTagFile);
    // An invalid stamp never counts as a change, but it is still stored as the last stamp.
    const bool moved = s.Valid && s != lastStat_;
    lastStat_ = s;
    // Skipped when the stamp equals the one IdTag holds, so a version already read through the
    // monitor is not read a second time.
    if (moved && s != engine_.Fr(3).IdTag.Stamp()) {
        const size_t slash = AbsPathForTagFile.rfind('/');
        MyFolderChanged(*FFolderMon, TFolderItemInfo{AbsPathForTagFile.substr(slash + 1), TFolderAction::faModified});
    }
}

} // namespace mirel::rec
