#include "settings/Cleanup.h"

#include "settings/FinishedJournal.h"
#include "settings/IniFile.h"
#include "settings/RecSettings.h"
#include "settings/RuntimeDir.h"
#include "settings/TextUtil.h"

#include <dirent.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace mirel {

namespace {

std::atomic<int> Running{0};
// A file in use is known by its name as registered and by its device and
// inode, so that another spelling of its folder ("R//", "R/./", a symlink)
// still finds it.
struct InUseFile {
    std::string Path;
    FolderId Id;
};
std::mutex InUseLock;
std::vector<InUseFile> InUse;

bool AllDigits(const std::string& s, size_t from, size_t count) {
    if (from + count > s.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// The recordings an archive journal confirms: a file counts as archived when
// its name matches and it is the same file (device and inode, or the same
// normal path), so neither another spelling of the folder nor a reused inode
// misleads.
class ArchivedSet {
public:
    explicit ArchivedSet(const std::string& journal) {
        for (const ArchivedRecording& a : ReadArchived(journal)) {
            const size_t slash = a.File.find_last_of('/');
            files_.push_back({a.File.substr(slash == std::string::npos ? 0 : slash + 1), IdentityOf(a.File),
                              LexicallyNormal(a.File)});
        }
    }
    bool Has(const std::string& name, const std::string& full) const {
        const FolderId id = IdentityOf(full);
        const std::string normal = LexicallyNormal(full);
        for (const Entry& e : files_)
            if (e.Name == name && ((id.Valid && e.Id == id) || e.Normal == normal)) return true;
        return false;
    }

private:
    struct Entry {
        std::string Name;
        FolderId Id;
        std::string Normal;
    };
    std::vector<Entry> files_;
};

} // namespace

ArchiveHold ReadArchiveHold(const std::string& settingsDir) {
    ArchiveHold h;
    if (settingsDir.empty()) return h;
    const std::string dir = PathWithDelimiter(settingsDir);
    IniFile ini;
    if (!ini.Load(dir + "MirelRec.ini")) return h;
    std::string v = ini.ReadString("ARCHIVE", "KEEP_UNTIL_ARCHIVED", "0");
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.pop_back();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.erase(0, 1);
    h.Keep = v == "1";
    h.Journal = dir + ArchiveJournalName;
    return h;
}

bool IsRecordingName(const std::string& name, int* date) {
    static const char* const Extensions[] = {"mp3", "ogg", "mp2", "wav", "flac", "aac", "wma", "m4a"};
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot < 15) return false;
    const size_t d = dot - 15;
    if (!AllDigits(name, d, 8) || name[d + 8] != '_' || !AllDigits(name, d + 9, 6)) return false;
    const std::string ext = name.substr(dot + 1);
    bool known = false;
    for (const char* e : Extensions) known = known || IEquals(ext, e);
    if (!known) return false;
    if (date) *date = std::stoi(name.substr(d, 8));
    return true;
}

bool IsDayLogName(const std::string& name, std::string* prefix, int* date) {
    static const std::string Ext = ".jsonl";
    if (name.size() < 8 + Ext.size() || name.compare(name.size() - Ext.size(), Ext.size(), Ext) != 0)
        return false;
    const size_t d = name.size() - Ext.size() - 8;
    if (!AllDigits(name, d, 8)) return false;
    if (prefix) *prefix = name.substr(0, d);
    if (date) *date = std::stoi(name.substr(d, 8));
    return true;
}

void MarkFileInUse(const std::string& path) {
    InUseFile f{path, IdentityOf(path)};
    std::lock_guard<std::mutex> g(InUseLock);
    InUse.push_back(std::move(f));
}

void ReleaseFileInUse(const std::string& path) {
    std::lock_guard<std::mutex> g(InUseLock);
    for (auto it = InUse.begin(); it != InUse.end(); ++it) {
        if (it->Path == path) {
            InUse.erase(it);
            return;
        }
    }
}

bool IsFileInUse(const std::string& path) {
    const FolderId id = IdentityOf(path);
    const std::string normal = LexicallyNormal(path);
    std::lock_guard<std::mutex> g(InUseLock);
    for (const InUseFile& f : InUse)
        if ((id.Valid && f.Id == id) || f.Path == path || LexicallyNormal(f.Path) == normal) return true;
    return false;
}

int DeleteOldFiles(const std::string& path, int deletePeriod, bool onlyOneDay, TDateTime now,
                   std::atomic<double>& lastDeleteDT, const ArchiveHold& hold) {
    if (now - lastDeleteDT.load() < 1.0) return -1;
    // Period 0 disables the cleanup; a negative one (hand-edited file) would put
    // the cut-off after today; an empty folder name would mean the current folder.
    if (deletePeriod <= 0 || path.empty()) return -1;
    lastDeleteDT = now;

    const DateParts cut = DecodeDate(now - deletePeriod);
    const int c = cut.Year * 10000 + cut.Month * 100 + cut.Day;
    const std::string folder = PathWithDelimiter(path);
    const std::string dayMark = "_" + std::to_string(c) + "_";

    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    int deleted = 0;
    std::unique_ptr<ArchivedSet> archived; // read at the first candidate
    // The day logs go with their day's recordings: a log of the cut-off or an
    // earlier day is deleted only when no recording of its prefix and day is
    // left in the folder.
    std::set<std::pair<std::string, int>> keptDays;
    std::vector<std::pair<std::string, int>> dayLogs;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        int date = 0;
        std::string prefix;
        if (IsDayLogName(name, &prefix, &date)) {
            if (date <= c && (!onlyOneDay || date == c)) dayLogs.emplace_back(prefix, date);
            continue;
        }
        if (!IsRecordingName(name, &date)) continue;
        const std::pair<std::string, int> day{name.substr(0, name.find_last_of('.') - 15), date};
        // A one-day run looks only at the recordings of the cut-off day.
        const size_t dot = name.find_last_of('.');
        if (onlyOneDay && (dot < 16 || name.compare(dot - 16, dayMark.size(), dayMark) != 0)) {
            keptDays.insert(day);
            continue;
        }
        if (date > c) continue;
        const std::string full = folder + name;
        struct stat st {};
        bool keep = IsFileInUse(full) || ::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
        if (!keep && hold.Keep) {
            if (!archived) archived = std::make_unique<ArchivedSet>(hold.Journal);
            keep = !archived->Has(name, full); // not yet off-site
        }
        if (!keep && ::unlink(full.c_str()) == 0)
            ++deleted; // a file in use or protected is skipped
        else
            keptDays.insert(day);
    }
    ::closedir(dir);
    for (const auto& [prefix, date] : dayLogs) {
        if (keptDays.count({prefix, date}) != 0) continue;
        const std::string full = folder + prefix + std::to_string(date) + ".jsonl";
        struct stat st {};
        if (::lstat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(full.c_str()) == 0) ++deleted;
    }
    return deleted;
}

void tDeleteOldFilesThread::Start(const tOption& opt, std::shared_ptr<std::atomic<double>> lastDeleteDT,
                                  bool onlyOneDay, TDateTime now, ArchiveHold hold) {
    if (!lastDeleteDT) return;
    const std::string path = opt.Path;
    const int period = opt.DeletePeriod;
    if (now == 0.0) now = Now();
    ++Running;
    try {
        std::thread([path, period, onlyOneDay, now, last = std::move(lastDeleteDT), hold = std::move(hold)] {
            try {
                DeleteOldFiles(path, period, onlyOneDay, now, *last, hold);
            } catch (...) {
                // any other error ends the run silently
            }
            --Running;
        }).detach();
    } catch (...) {
        --Running; // no thread could be made: no run
    }
}

void StartCleanup(const tOption& opt, std::shared_ptr<std::atomic<double>> lastDeleteDT, bool onlyOneDay,
                  TDateTime now, ArchiveHold hold) {
    tDeleteOldFilesThread::Start(opt, std::move(lastDeleteDT), onlyOneDay, now, std::move(hold));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int RunningCleanups() { return Running.load(); }

bool WaitForCleanups(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (Running.load() > 0) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace mirel
