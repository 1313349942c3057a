// Appending the day log's lines (see DayLogWriter.h).
#include "daylog/DayLogWriter.h"

#include "daylog/DayLogLines.h"
#include "settings/TextUtil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace mirel::rec {

namespace {

// Closes the descriptor on every return path of Append. Copying is deleted so that one descriptor
// is never closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

} // namespace

// A trailing slash is added so that PathFor can simply concatenate. An empty folder stays empty,
// and PathFor then gives no path. Setting a channel again replaces its place.
void DayLogWriter::SetChannel(int channel, const std::string& folder, const std::string& prefix) {
    std::lock_guard lock(mu_);
    std::string f = folder;
    if (!f.empty() && f.back() != '/') f += '/';
    channels_[channel] = Place{f, prefix};
}

void DayLogWriter::ClearChannel(int channel) {
    std::lock_guard lock(mu_);
    channels_.erase(channel);
}

// Ascending channel numbers, from the map's order; a snapshot taken under the lock.
std::vector<int> DayLogWriter::Channels() const {
    std::lock_guard lock(mu_);
    std::vector<int> out;
    for (const auto& [n, p] : channels_)
        out.push_back(n);
    return out;
}

std::string DayLogWriter::PathFor(int channel, TDateTime t) const {
    std::lock_guard lock(mu_);
    auto it = channels_.find(channel);
    if (it == channels_.end() || it->second.Folder.empty()) return {};
    return it->second.Folder + DayLogFileName(it->second.Prefix, t);
}

std::string DayLogWriter::LastError() const {
    std::lock_guard lock(mu_);
    return lastError_;
}

// The lock is held only inside PathFor and when recording an error, never during open or write.
// The file is opened again for each line, so a new day's file is created by its first line.
bool DayLogWriter::Append(int channel, TDateTime t, std::string_view line) {
    const std::string path = PathFor(channel, t);
    if (path.empty()) return false;
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole += '\n';
    // O_NOFOLLOW makes open fail when the path's last component is a symlink. New files get mode
    // 0644, less the umask.
    Fd f(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    int err = 0;
    if (f.fd < 0)
        err = errno;
    else {
        // One write for the whole line; a short write (a full disk) is
        // finished if the rest fits, else the torn line is left to readers.
        size_t done = 0;
        while (done < whole.size()) {
            const ssize_t n = ::write(f.fd, whole.data() + done, whole.size() - done);
            // A write interrupted by a signal is retried from the same offset.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that returns 0 makes no progress and is reported as ENOSPC, which keeps
                // the loop from spinning.
                err = n < 0 ? errno : ENOSPC;
                break;
            }
            done += static_cast<size_t>(n);
        }
    }
    if (err == 0) return true;
    // The failure count is atomic and read without the lock. The message is kept under the mutex,
    // and each new failure replaces the previous message.
    failures_.fetch_add(1);
    std::lock_guard lock(mu_);
    lastError_ = path + ": " + ErrnoMessage(err);
    return false;
}

} // namespace mirel::rec
