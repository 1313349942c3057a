// The recorder's now-playing titles: the watch on the network channel's tag
// file, the read of each new title, its display and its way to the stream,
// and the new files that recording channels with START_NEW_FILE start at
// each song. Part of the engine; it uses the tag-file reader and the folder
// monitor of titles/ (which know nothing of the engine).
//
// Threads: main thread only. The monitor's worker hands its changes to the
// main thread, where MyFolderChanged runs.
#pragma once

#include "titles/FolderMon.h"
#include "titles/TagFile.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mirel::rec {

class TRecEngine;

class TTitleWatch {
public:
    explicit TTitleWatch(TRecEngine& engine);
    ~TTitleWatch();
    TTitleWatch(const TTitleWatch&) = delete;
    TTitleWatch& operator=(const TTitleWatch&) = delete;

    // (Re)starts the watch from the network channel's settings (start-up,
    // after the options, and from the tick while no watch runs).
    void StartFileChangedNotifications();
    // The monitor's handler.
    void MyFolderChanged(titles::TFolderMon& Sender, const titles::TFolderItemInfo& AFolderItem);
    // A new title: new files on the recording channels that ask for them.
    void MyTitleChanged(const std::string& title);
    // The 1-second tick's part: every 20 ticks the watch is started again
    // when none runs; every tick the tag file's stamp is checked, for tag
    // files on network shares where the monitor sees nothing.
    void Timer1Step(uint64_t passCt);
    // Ends the watch for good (program exit): no restart after it.
    void Stop();

    std::unique_ptr<titles::TFolderMon> FFolderMon;
    std::string AbsPathForTagFile; // empty when no tag file is watched
    unsigned LastNotificationPassCount = 0; // notifications for the tag file so far

private:
    TRecEngine& engine_;
    titles::TagFileStamp lastStat_; // the tag file's stamp at the last tick
    bool stopped_ = false;
};

} // namespace mirel::rec
