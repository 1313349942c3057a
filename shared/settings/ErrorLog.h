// The error log: one line per event, "date<TAB>time<TAB>text", appended to a
// text file with one write per line (lines of several processes never mix),
// a header line first in a new file. Passed by reference to whatever logs.
//
// Threads: Write, SetTime and SetEcho may be called from any thread (never
// from a real-time path: Write opens the file and formats a line); the file
// and header are set before the log is shared.
#pragma once

#include "settings/DateTime.h"

#include <atomic>
#include <mutex>
#include <string>

namespace mirel {

class ErrorLog {
public:
    // A log without a file: lines go to stderr only while echoing.
    ErrorLog() = default;
    explicit ErrorLog(std::string file, std::string header = {});
    ErrorLog(const ErrorLog&) = delete;
    ErrorLog& operator=(const ErrorLog&) = delete;

    // Before the log is shared.
    void SetFile(std::string file) { file_ = std::move(file); }
    void SetHeader(std::string header) { header_ = std::move(header); }
    const std::string& File() const { return file_; }

    // Lines also go to stderr (headless runs).
    void SetEcho(bool on) { echo_ = on; }
    bool Echo() const { return echo_.load(); }
    // The time lines are stamped with: the owner's clock at its last tick
    // (so a replay logs at the audio's time); 0, the wall clock.
    void SetTime(TDateTime now) { time_ = now; }
    TDateTime Time() const { return time_.load(); }

    // One line; never throws. A line the file cannot take goes to stderr with
    // the reason.
    void Write(const std::string& text) const noexcept;
    // Empty when the file can be opened for appending, else the reason.
    std::string Problem() const;

private:
    std::string file_, header_;
    std::atomic<bool> echo_{false};
    std::atomic<TDateTime> time_{0.0};
    mutable std::mutex lock_;
};

} // namespace mirel
