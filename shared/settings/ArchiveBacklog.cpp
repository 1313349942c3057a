// The off-site copies' backlog from the station's journals and the
// archiver's error log.
#include "settings/ArchiveBacklog.h"

#include "settings/DateTime.h"
#include "settings/FileUtil.h"
#include "settings/FinishedJournal.h"
#include "settings/IniFile.h"
#include "settings/TextUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace mirel {

namespace {

constexpr int64_t SampleRate = 44100; // the recordings' frames per second
constexpr const char* ErrorLogName = "MirelArchiveErr.txt";
constexpr int64_t SweepEveryNs = 10'000'000'000; // waiting files are looked for at least this often
constexpr std::string_view FailureMark = " not copied to ";
constexpr size_t MaxLine = 1 << 20; // a longer "line" is not the archiver's: skipped

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Closes a descriptor at the end of a scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

ArchiveBacklog::ArchiveBacklog(const std::string& settingsDir) : dir_(PathWithDelimiter(settingsDir)) {}

ArchiveBacklog::Marks ArchiveBacklog::MarksOf(const std::string& path) {
    Marks m;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return m;
    m.Exists = true;
    m.Dev = static_cast<uint64_t>(st.st_dev);
    m.Ino = static_cast<uint64_t>(st.st_ino);
    m.Size = static_cast<uint64_t>(st.st_size);
    m.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return m;
}

void ArchiveBacklog::ReadRemoteSetting() {
    const Marks m = MarksOf(dir_ + "MirelRec.ini");
    if (m == ini_) return;
    ini_ = m;
    remote_ =
        m.Exists && !TrimWhite(ReadProfileString(dir_ + "MirelRec.ini", "ARCHIVE", "REMOTE", "")).empty();
}

void ArchiveBacklog::ReadArchived(const Marks& m) {
    // Appended once per copy: read whole again when it has changed.
    archived_ = m;
    done_.clear();
    for (const ArchivedRecording& a : mirel::ReadArchived(dir_ + ArchiveJournalName))
        done_.insert(a.File);
    for (auto it = waiting_.begin(); it != waiting_.end();)
        it = done_.count(it->first) ? waiting_.erase(it) : std::next(it);
}

void ArchiveBacklog::ReadFinished(const Marks& m) {
    if (m.Dev != finished_.Dev || m.Ino != finished_.Ino || m.Size < finishedOffset_) {
        waiting_.clear(); // replaced or shortened: from its start again
        finishedOffset_ = 0;
    }
    finished_ = m;
    if (!m.Exists || m.Size == finishedOffset_) return;
    for (FinishedRecording& r :
         mirel::ReadFinished(dir_ + FinishedJournalName, finishedOffset_, &finishedOffset_))
        if (!done_.count(r.File) && !waiting_.count(r.File)) {
            int64_t start = 0;
            const int64_t end = IsoToUnix(r.StartIso, start) ? start + r.LengthSamples / SampleRate : 0;
            waiting_.emplace(std::move(r.File), Waiting{seq_++, std::move(r.StartIso), end});
        }
}

void ArchiveBacklog::ReadErrors(const Marks& m) {
    if (m.Dev != errors_.Dev || m.Ino != errors_.Ino || m.Size < errorsOffset_) {
        errorsOffset_ = 0; // a new log: its failures counted from zero (a counter reset)
        state_.Failures = 0;
        state_.LastError.clear();
    }
    errors_ = m;
    if (!m.Exists || m.Size == errorsOffset_) return;
    const int fd = ::open((dir_ + ErrorLogName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    Fd f{fd};
    ForNewLines(fd, errorsOffset_, m.Size, MaxLine, [this](std::string_view line) {
        // "date<TAB>time<TAB>text"; the header line has no stamp.
        const size_t t1 = line.find('\t');
        const size_t t2 = t1 == std::string_view::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos) return;
        line.remove_prefix(t2 + 1);
        if (line.find(FailureMark) != std::string_view::npos) ++state_.Failures;
        state_.LastError = std::string(line);
    });
}

void ArchiveBacklog::Sum() {
    state_.BacklogFiles = state_.BacklogBytes = 0;
    state_.Oldest.clear();
    state_.OldestEndUnix = 0;
    uint64_t oldest = UINT64_MAX;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        struct stat st {};
        if (::stat(it->first.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            it = waiting_.erase(it); // gone before it was copied: the archiver leaves it out too
            continue;
        }
        ++state_.BacklogFiles;
        state_.BacklogBytes += st.st_size;
        if (it->second.Seq < oldest) {
            oldest = it->second.Seq;
            state_.Oldest = it->second.Start;
            state_.OldestEndUnix = it->second.EndUnix;
        }
        ++it;
    }
}

const ArchiveState& ArchiveBacklog::Update() {
    ReadRemoteSetting();
    const Marks archived = MarksOf(dir_ + ArchiveJournalName);
    state_.Configured = remote_ || archived.Exists;
    if (!state_.Configured) {
        // Nothing is archived here: no backlog to keep (a finished journal
        // of many days is not held in memory for nothing).
        state_ = ArchiveState{};
        waiting_.clear();
        done_.clear();
        archived_ = finished_ = errors_ = Marks{};
        finishedOffset_ = errorsOffset_ = 0;
        return state_;
    }
    bool changed = false;
    if (!(archived == archived_)) {
        ReadArchived(archived);
        changed = true;
    }
    const Marks finished = MarksOf(dir_ + FinishedJournalName);
    if (!(finished == finished_)) {
        ReadFinished(finished);
        changed = true;
    }
    const Marks errors = MarksOf(dir_ + ErrorLogName);
    if (!(errors == errors_)) ReadErrors(errors);
    const int64_t now = SteadyNs();
    if (changed || now - lastSumNs_ >= SweepEveryNs) {
        Sum();
        lastSumNs_ = now;
    }
    // An error the archiver wrote before its latest confirmed copy is over.
    if (archived_.Exists && errors_.MtimeNs < archived_.MtimeNs) state_.LastError.clear();
    return state_;
}

} // namespace mirel
