// Deletion of a recording channel's old recordings, in short-lived threads.
#pragma once

#include "settings/DateTime.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace mirel {

struct tOption;

// Is name laid out as a recording: prefix, 8 date digits, "_", 6 time digits,
// "." and a recording extension? date receives the 8 digits as a number.
bool IsRecordingName(const std::string& name, int* date = nullptr);
// A day log's name: prefix, 8 date digits, ".jsonl" (A_20200408.jsonl).
bool IsDayLogName(const std::string& name, std::string* prefix = nullptr, int* date = nullptr);

// A recording being written is registered here while its file is open; the
// cleanup never deletes it (on Linux an open file could be unlinked under the
// recorder's feet). Called from the main thread; checked by cleanup threads.
// A file is found by its device and inode as well as by its name, so any
// spelling of its folder ("R/", "R//", "R/./", a symlink to R) finds it.
void MarkFileInUse(const std::string& path);
void ReleaseFileInUse(const std::string& path);
bool IsFileInUse(const std::string& path);

// KEEP_UNTIL_ARCHIVED: a recording the archiver has not yet confirmed in its
// journal (MirelArchive.jsonl) is never deleted. Keep off: no hold.
struct ArchiveHold {
    bool Keep = false;
    std::string Journal; // the station's MirelArchive.jsonl
};
// The hold [ARCHIVE] KEEP_UNTIL_ARCHIVED of settingsDir's MirelRec.ini asks
// for (a missing or unreadable file, or any value but 1: none).
ArchiveHold ReadArchiveHold(const std::string& settingsDir);

// One cleanup run over the folder. Applies the daily guard to lastDeleteDT,
// then deletes the recordings dated on or before the cut-off day
// (now - deletePeriod days), and the day logs of those days once no
// recording of their prefix and day is left. Only regular files laid out as recordings are
// touched; with hold.Keep, only those hold.Journal names as archived (the
// journal is read once per run; missing, it names none). Returns the number
// of files deleted, or -1 when the run did not pass its guards (daily guard,
// period 0 or negative, empty folder name).
int DeleteOldFiles(const std::string& path, int deletePeriod, bool onlyOneDay, TDateTime now,
                   std::atomic<double>& lastDeleteDT, const ArchiveHold& hold = {});

// A thread for one run; it frees itself when done. The settings the run
// needs are copied before the thread starts; lastDeleteDT (the daily guard,
// owned by the channel) is shared with it. now: the run's time (0: the wall
// clock).
class tDeleteOldFilesThread {
public:
    static void Start(const tOption& opt, std::shared_ptr<std::atomic<double>> lastDeleteDT, bool onlyOneDay,
                      TDateTime now, ArchiveHold hold = {});
};

// hold: the station's ReadArchiveHold(settings folder), read by the caller.
void StartCleanup(const tOption& opt, std::shared_ptr<std::atomic<double>> lastDeleteDT, bool onlyOneDay,
                  TDateTime now = 0, ArchiveHold hold = {});

// Runs still going (for a clean end of the program).
int RunningCleanups();
// Waits until no run is going, at most timeout; true when none is left.
bool WaitForCleanups(std::chrono::milliseconds timeout);

} // namespace mirel
