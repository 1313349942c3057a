// The [ARCHIVE] keys of a station's MirelRec.ini, read once at start.
#pragma once

#include <string>
#include <vector>

namespace mirel::archive {

struct ArchiveSettings {
    std::string SettingsDir;  // ends with "/"
    std::string Remote;       // REMOTE: an rclone remote path, e.g. "offsite:station-a/"; empty: not archived
    std::string RcloneConfig; // RCLONE_CONFIG: rclone's configuration file; empty: rclone's own
    std::string Rclone = "rclone";  // RCLONE: the rclone program
    bool KeepUntilArchived = false; // KEEP_UNTIL_ARCHIVED (read by the recorder's cleanup)
    int RemoteDeleteDays = 0;       // REMOTE_DELETE_PERIOD: days; 0 keeps remote copies for ever
    int RetrySeconds = 60; // RETRY_SECONDS: first back-off after a failure (doubles up to 60 times it)
};

// Reads settingsDir's MirelRec.ini. A value that is not a number in range
// keeps its default and adds a line to notes; false (why set) when the file
// cannot be read.
bool ReadArchiveSettings(const std::string& settingsDir, ArchiveSettings& out,
                         std::vector<std::string>& notes, std::string* why);

} // namespace mirel::archive
