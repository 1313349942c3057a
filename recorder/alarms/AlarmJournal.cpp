// The alarm journal: appending whole lines, pruning old entries on opening,
// reading it back with the active alarms.
#include "alarms/AlarmJournal.h"

#include "settings/FileUtil.h"
#include "settings/InstallPaths.h"
#include "settings/TextUtil.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace mirel::rec {

namespace {

// Owner read-write, others read-only; applies when the file is created here or replaced by Open.
constexpr mode_t JournalMode = 0644;
// 400 days of alarms fit many times over; a larger file is not a journal.
constexpr size_t MaxJournalBytes = 256u << 20;

// Calls f for each whole line (a last line without its newline is torn).
template <typename F> void ForEachLine(const std::string& text, bool& tornTail, F f) {
    size_t pos = 0;
    tornTail = false;
    while (pos < text.size()) {
        // Example: "a\n\nb" passes "a" and an empty line, then marks "b" as torn without passing
        // it.
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            tornTail = true;
            return;
        }
        f(std::string_view(text).substr(pos, nl - pos));
        pos = nl + 1;
    }
}

} // namespace

std::string AlarmJournalPath(const InstallPaths& paths) {
    std::string dir = paths.SettingsDir;
    // A slash is added only when missing; an empty folder gives the bare name.
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir + AlarmJournalName;
}

bool AlarmJournal::Open(TDateTime now, std::string* why) {
    std::string text, reason;
    const ReadResult r = ReadRegularFile(path_, MaxJournalBytes, text, &reason);
    // No journal yet: nothing to prune, and Append creates the file.
    if (r == ReadResult::Missing) return true;
    if (r != ReadResult::Ok) {
        if (why) *why = reason;
        return false;
    }
    // TDateTime counts days, so this is the cutoff AlarmJournalKeepDays back.
    const TDateTime oldest = now - AlarmJournalKeepDays;
    std::string kept;
    kept.reserve(text.size());
    bool dropped = false, torn = false;
    ForEachLine(text, torn, [&](std::string_view line) {
        const auto e = AlarmEventFromJson(line);
        // Only lines that parse can be judged old; foreign lines are kept as they are, and only
        // the torn tail is lost in the rewrite.
        if (e && e->When < oldest) {
            dropped = true;
            return;
        }
        kept.append(line);
        kept.push_back('\n');
    });
    if (!dropped && !torn) return true;
    if (!WriteFileAtomic(path_, kept.data(), kept.size(), JournalMode, true, &reason)) {
        if (why) *why = reason;
        return false;
    }
    return true;
}

bool AlarmJournal::Append(const AlarmEvent& e, std::string* why) {
    const std::string line = AlarmEventJson(e) + "\n";
    // Opened for each line, so a file replaced by Open is picked up; O_NOFOLLOW refuses a symbolic
    // link at the path.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, JournalMode);
    if (fd < 0) {
        if (why) *why = ErrnoMessage(errno);
        return false;
    }
    // One write for the whole line: lines of several writers never mix.
    const ssize_t n = ::write(fd, line.data(), line.size());
    // Saved before close, which may change errno.
    const int err = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(line.size())) {
        if (why) *why = n < 0 ? ErrnoMessage(err) : "the line was written only in part";
        return false;
    }
    return true;
}

// Active is rebuilt by pairing each clear with the first open raise of the same Id; a clear whose
// raise was pruned only goes into Events.
AlarmJournalContents ReadAlarmJournal(const std::string& path) {
    AlarmJournalContents out;
    std::string text, reason;
    const ReadResult r = ReadRegularFile(path, MaxJournalBytes, text, &reason);
    if (r == ReadResult::Missing) return out;
    if (r != ReadResult::Ok) {
        out.Problem = reason;
        return out;
    }
    bool torn = false;
    ForEachLine(text, torn, [&](std::string_view line) {
        auto e = AlarmEventFromJson(line);
        // A line without an Id cannot be paired with its raise or clear, so it counts as skipped.
        if (!e || e->Id.empty()) {
            ++out.Skipped;
            return;
        }
        if (e->Raised) {
            out.Active.push_back(*e);
        } else {
            for (auto it = out.Active.begin(); it != out.Active.end(); ++it)
                if (it->Id == e->Id) {
                    out.Active.erase(it);
                    break;
                }
        }
        out.Events.push_back(std::move(*e));
    });
    // A torn last line counts once in Skipped.
    if (torn) ++out.Skipped;
    return out;
}

} // namespace mirel::rec
