// Appends lines to the day logs of the recording channels: per channel
// (folder + prefix) the file <prefix><yyyymmdd>.jsonl beside its recordings,
// the day being the local date of the line's event (so a line stamped
// 23:59:59 goes into that day's file, one stamped 00:00:00 into the next).
// Each line is handed to the kernel with one write() on a file opened with
// O_APPEND, so a process killed at any moment loses at most the line being
// written, and two writers never interleave within a line.
//
// Threads: SetChannel / ClearChannel on the main thread; Append and the line
// helpers from the main thread and from the loudness worker (a mutex guards
// the channel table). Never from the delivery or capture thread.
#pragma once

#include "settings/DateTime.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::rec {

class DayLogWriter {
public:
    // Channel n (1, 2) writes into folder (with or without its trailing "/")
    // with the recordings' prefix ("A_").
    void SetChannel(int channel, const std::string& folder, const std::string& prefix);
    void ClearChannel(int channel);
    std::vector<int> Channels() const;
    // The day log file that a line of channel's at time t goes to; empty
    // when the channel has no folder.
    std::string PathFor(int channel, TDateTime t) const;

    // Appends line (a JSON object without newline) to channel's log of t's
    // day. False when the channel is unknown or the write failed (counted).
    bool Append(int channel, TDateTime t, std::string_view line);
    uint64_t Failures() const { return failures_.load(); }
    std::string LastError() const; // the last failure's path and reason

private:
    struct Place {
        std::string Folder, Prefix;
    };
    mutable std::mutex mu_;
    std::map<int, Place> channels_;
    std::atomic<uint64_t> failures_{0};
    std::string lastError_;
};

} // namespace mirel::rec
