#include "settings/ErrorLog.h"

#include "settings/TextUtil.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mirel {

namespace {

// Opens the log for one append without ever waiting (a FIFO put in its
// place). -1 with the reason when it cannot be opened.
int OpenForAppend(const std::string& file, std::string& why) {
    const int fd =
        ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) why = ErrnoMessage(errno);
    return fd;
}

} // namespace

ErrorLog::ErrorLog(std::string file, std::string header)
    : file_(std::move(file)), header_(std::move(header)) {}

std::string ErrorLog::Problem() const {
    if (file_.empty()) return "no error log file";
    std::string why;
    const int fd = OpenForAppend(file_, why);
    if (fd >= 0) ::close(fd);
    return why;
}

void ErrorLog::Write(const std::string& text) const noexcept {
    try {
        double now = time_.load();
        if (now == 0.0) now = Now();
        DateParts d;
        TimeParts t;
        DecodeDateTime(now, d, t);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "%04d.%02d.%02d\t%02d:%02d:%02d\t", d.Year, d.Month, d.Day, t.Hour,
                      t.Min, t.Sec);
        std::string line = stamp;
        for (char c : text)
            line += (c == '\n' || c == '\r') ? ' ' : c;
        line += '\n';

        std::lock_guard<std::mutex> guard(lock_);
        if (file_.empty()) { // no log file set up
            if (echo_.load()) std::fputs(line.c_str(), stderr);
            return;
        }
        std::string why;
        const int fd = OpenForAppend(file_, why);
        if (fd < 0) {
            // Never lost quietly: the line goes to stderr with the reason.
            std::fputs(("MirelRec: not in the error log " + file_ + " (" + why + "): " + line).c_str(),
                       stderr);
            return;
        }
        if (echo_.load()) std::fputs(line.c_str(), stderr);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_size == 0) line = header_ + "\n" + line;
        // One write per entry: appends from other processes never split a line.
        const ssize_t w = ::write(fd, line.data(), line.size());
        (void)w;
        ::close(fd);
    } catch (...) {
        // A log line must never take the program down; it is lost instead.
    }
}

} // namespace mirel
