// The last cleared alarms from the tail of the alarm journal.
#include "AlarmHistory.h"

#include "alarms/AlarmEvent.h"
#include "settings/DateTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

namespace mirel::web {

namespace {

constexpr uint64_t FirstTailBytes = 256 * 1024; // a few thousand lines: enough for 50 clears as a rule
constexpr uint64_t MaxTailBytes = 64ull << 20;  // a journal with fewer clears than that is read no further

// Closes a descriptor at the end of a scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

AlarmHistory::AlarmHistory(std::string journalPath, size_t keep)
    : path_(std::move(journalPath)), keep_(keep) {}

const std::vector<ClearedAlarm>& AlarmHistory::Update() {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cleared_.clear();
        dev_ = ino_ = size_ = 0;
        mtimeNs_ = -1;
        return cleared_;
    }
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (static_cast<uint64_t>(st.st_dev) == dev_ && static_cast<uint64_t>(st.st_ino) == ino_ &&
        size == size_ && mtime == mtimeNs_)
        return cleared_;
    dev_ = static_cast<uint64_t>(st.st_dev);
    ino_ = static_cast<uint64_t>(st.st_ino);
    size_ = size;
    mtimeNs_ = mtime;
    cleared_ = ReadTail(size);
    return cleared_;
}

std::vector<ClearedAlarm> AlarmHistory::ReadTail(uint64_t size) const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    Fd f{fd};
    // The tail grows until it holds enough clears or is the whole file.
    for (uint64_t want = FirstTailBytes;; want *= 4) {
        const uint64_t from = size > want ? size - want : 0;
        std::string text(static_cast<size_t>(size - from), '\0');
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n =
                ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        // Whole lines only: the first one may be cut by the tail's start, the
        // last one torn by a write in progress.
        size_t start = 0;
        if (from > 0) {
            const size_t nl = text.find('\n');
            start = nl == std::string::npos ? text.size() : nl + 1;
        }
        std::map<std::string, rec::AlarmEvent> raised; // id -> its raise
        std::vector<ClearedAlarm> all;
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::optional<rec::AlarmEvent> e =
                rec::AlarmEventFromJson(std::string_view(text).substr(start, nl - start));
            if (!e) continue;
            if (e->Raised) {
                raised[e->Id] = std::move(*e);
                continue;
            }
            ClearedAlarm c{rec::AlarmKindName(e->Kind), e->Channel, e->Text, {},
                           IsoWithOffset(e->When),      e->Id};
            const auto r = raised.find(e->Id);
            if (r != raised.end()) {
                c.Raised = IsoWithOffset(r->second.When);
                if (!r->second.Text.empty()) c.Text = r->second.Text;
                raised.erase(r);
            }
            all.push_back(std::move(c));
        }
        if (all.size() >= keep_ || from == 0 || want >= MaxTailBytes) {
            std::vector<ClearedAlarm> out;
            for (auto it = all.rbegin(); it != all.rend() && out.size() < keep_; ++it)
                out.push_back(std::move(*it));
            return out;
        }
    }
}

} // namespace mirel::web
