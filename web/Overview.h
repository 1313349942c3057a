// The level overview of a recording: the peak of every few seconds, worked
// out once per file and kept in the service's cache folder
// ($XDG_CACHE_HOME/mirel/, never beside the recordings). A file that has
// grown or changed since is worked out again; entries whose recording is
// gone are dropped.
//
// Any thread; entries are written to a temporary name and renamed, so two
// requests for one file at once both see a whole entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mirel::web {

constexpr int OverviewSecondsPerPoint = 2;

struct Overview {
    int SecondsPerPoint = OverviewSecondsPerPoint;
    std::vector<uint8_t> Peaks; // 0..255: the louder channel's peak over each stretch
};

// $XDG_CACHE_HOME/mirel/ (default ~/.cache/mirel/), with a trailing "/".
std::string DefaultCacheFolder();

// The peaks of the file, decoded from the start (no cache). False when it
// cannot be decoded.
bool ComputeOverview(const std::string& path, Overview& out);

class OverviewCache {
public:
    explicit OverviewCache(std::string folder); // created with mode 0700 when needed
    // The overview of the recording at path: from the cache when the file's
    // size and modification time still match, else worked out and stored.
    bool Get(const std::string& path, Overview& out);
    // Removes the entries whose recording no longer exists. Returns how many.
    int DropGone();
    const std::string& Folder() const { return folder_; }
    std::string EntryPath(const std::string& recordingPath) const;

private:
    std::string folder_;
};

} // namespace mirel::web
