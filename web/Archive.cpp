#include "Archive.h"

#include "core/RecordingLength.h"
#include "core/RecordingName.h"
#include "settings/DateTime.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

namespace mirel::web {

namespace {

// A decimal number of at most 19 digits; false for anything else.
bool ParseU64(const std::string& s, uint64_t& out) {
    if (s.empty() || s.size() > 19) return false;
    uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    out = v;
    return true;
}

struct FreeDeleter {
    void operator()(char* p) const { std::free(p); }
};

// The real path of a folder with a trailing "/"; empty when it cannot be resolved.
std::string RealFolder(const std::string& folder) {
    std::unique_ptr<char, FreeDeleter> real(::realpath(folder.c_str(), nullptr));
    if (!real) return {};
    std::string r(real.get());
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

// The real path of path when it lies below realFolder; empty otherwise.
std::string RealInside(const std::string& realFolder, const std::string& path) {
    if (realFolder.empty()) return {};
    std::unique_ptr<char, FreeDeleter> real(::realpath(path.c_str(), nullptr));
    if (!real) return {};
    std::string r(real.get());
    if (r.size() <= realFolder.size() || r.compare(0, realFolder.size(), realFolder) != 0) return {};
    return r;
}

// A directory entry as the service may serve it: a regular file, or a link
// whose target is a regular file inside the folder.
bool Servable(const std::string& realFolder, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISLNK(st.st_mode)) return false;
    const std::string real = RealInside(realFolder, path);
    return !real.empty() && ::stat(real.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

bool InsideFolder(const std::string& folder, const std::string& path) {
    return Servable(RealFolder(folder), path);
}

int OpenInsideFolder(const std::string& folder, const std::string& path) {
    const std::string real = RealInside(RealFolder(folder), path);
    if (real.empty()) return -1;
    const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const WebChannel* FindChannel(const std::vector<WebChannel>& channels, int number) {
    for (const WebChannel& c : channels)
        if (c.Number == number) return &c;
    return nullptr;
}

int ParseChannelNumber(const std::string& text) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '9') return 0;
    return text[0] - '0';
}

bool ParseDate(const std::string& text, int& year, int& month, int& day) {
    return ParseIsoDate(text, year, month, day, 1900);
}

namespace {

// What tells that a folder's entries may have changed: a file added, removed
// or renamed moves the folder's modification time; another folder mounted
// or put in its place has another device or inode.
struct FolderStamp {
    dev_t Dev = 0;
    ino_t Ino = 0;
    int64_t MtimeNs = 0;
    bool operator==(const FolderStamp& o) const {
        return Dev == o.Dev && Ino == o.Ino && MtimeNs == o.MtimeNs;
    }
};

bool StampOfFolder(const std::string& folder, FolderStamp& out) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    out.Dev = st.st_dev;
    out.Ino = st.st_ino;
    out.MtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

int64_t WallNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}
int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A folder's time has the file system's granularity (2 s on some): a change
// within the same step as the one before leaves it as it was. A list is kept
// only when the folder's time lies at least this far before the reading began.
constexpr int64_t FolderTimeStepNs = 2500000000LL;
// A kept list is read again after this long whatever the folder's time says
// (a network share whose clock runs apart from ours).
constexpr int64_t KeptDayMaxAgeNs = 60000000000LL;
constexpr size_t MaxKeptDays = 256;
// At most this many recordings in all kept lists (a few MB), however many
// files a day the folders hold.
constexpr size_t MaxKeptRecordings = 50000;

struct KeptDay {
    FolderStamp Folder;
    int64_t ReadAtNs = 0; // steady clock
    std::vector<player::Recording> List;
    std::vector<size_t> Links; // entries that are links: their target is checked on each use
};

std::mutex keptMutex;
std::map<std::string, KeptDay> keptDays; // folder, prefix and date
size_t keptRecordings = 0;               // in all of keptDays
std::atomic<uint64_t> dayListReads{0};

std::vector<player::Recording> ReadChannelDay(const WebChannel& channel, int year, int month, int day,
                                              std::vector<size_t>& links) {
    ++dayListReads;
    std::vector<player::Recording> all = player::ListDay(channel.Folder, year, month, day);
    std::vector<player::Recording> out;
    std::string realFolder; // resolved once, when the day holds a candidate
    for (player::Recording& r : all) {
        if (r.Prefix != channel.Prefix) continue;
        if (realFolder.empty()) realFolder = RealFolder(channel.Folder);
        struct stat st {};
        const bool link = ::lstat(r.Path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
        if (!Servable(realFolder, r.Path)) continue;
        if (link) links.push_back(out.size());
        out.push_back(std::move(r));
    }
    return out;
}

std::string WithSlash(const std::string& folder) {
    if (folder.empty()) return "./";
    return folder.back() == '/' ? folder : folder + "/";
}

} // namespace

std::vector<player::Recording> ChannelDay(const WebChannel& channel, int year, int month, int day) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d%02d%02d", year, month, day);
    const std::string key = channel.Folder + '\0' + channel.Prefix + '\0' + date;
    FolderStamp stamp;
    const bool stamped = StampOfFolder(channel.Folder, stamp);
    std::vector<player::Recording> list;
    std::vector<size_t> links;
    bool kept = false;
    if (stamped) {
        std::lock_guard<std::mutex> g(keptMutex);
        auto it = keptDays.find(key);
        if (it != keptDays.end()) {
            if (it->second.Folder == stamp && SteadyNs() - it->second.ReadAtNs < KeptDayMaxAgeNs) {
                list = it->second.List;
                links = it->second.Links;
                kept = true;
            } else {
                keptRecordings -= it->second.List.size();
                keptDays.erase(it);
            }
        }
    }
    if (kept) {
        if (links.empty()) return list;
        // A link's target may have changed without the folder: checked again.
        const std::string realFolder = RealFolder(channel.Folder);
        std::vector<bool> drop(list.size(), false);
        for (size_t i : links)
            drop[i] = !Servable(realFolder, list[i].Path);
        std::vector<player::Recording> out;
        out.reserve(list.size());
        for (size_t i = 0; i < list.size(); ++i)
            if (!drop[i]) out.push_back(std::move(list[i]));
        return out;
    }
    const int64_t readingNs = WallNs();
    list = ReadChannelDay(channel, year, month, day, links);
    if (stamped && stamp.MtimeNs < readingNs - FolderTimeStepNs && list.size() <= MaxKeptRecordings) {
        std::lock_guard<std::mutex> g(keptMutex);
        auto same = keptDays.find(key);
        if (same != keptDays.end()) {
            keptRecordings -= same->second.List.size();
            keptDays.erase(same);
        }
        // The lists read longest ago make room.
        while (!keptDays.empty() &&
               (keptDays.size() >= MaxKeptDays || keptRecordings + list.size() > MaxKeptRecordings)) {
            auto oldest = keptDays.begin();
            for (auto it = keptDays.begin(); it != keptDays.end(); ++it)
                if (it->second.ReadAtNs < oldest->second.ReadAtNs) oldest = it;
            keptRecordings -= oldest->second.List.size();
            keptDays.erase(oldest);
        }
        keptRecordings += list.size();
        keptDays[key] = KeptDay{stamp, SteadyNs(), list, links};
    }
    return list;
}

uint64_t DayListReads() {
    return dayListReads.load();
}

std::optional<player::Recording> FindRecording(const WebChannel& channel, const std::string& name,
                                               bool withStart) {
    player::RecordingName parsed;
    if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos) return std::nullopt;
    if (!player::ParseRecordingName(name, parsed) || parsed.Prefix != channel.Prefix) return std::nullopt;
    player::Recording r;
    r.Name = name;
    r.Path = WithSlash(channel.Folder) + name;
    // Only a regular file, or a link to one inside the folder.
    if (!Servable(RealFolder(channel.Folder), r.Path)) return std::nullopt;
    r.Prefix = std::move(parsed.Prefix);
    r.Extension = std::move(parsed.Extension);
    r.Stamp = parsed.Stamp;
    if (withStart) r.Start = player::StampToUnix(r.Stamp);
    return r;
}

std::optional<player::Continuation> NextInChannel(const WebChannel& channel, const player::Recording& current,
                                                  int64_t startUnixMs, int64_t lengthMs) {
    const int64_t endMs = startUnixMs + std::max<int64_t>(lengthMs, 0);
    // The local dates that end - 3 s .. end + 3 s touches (one or two).
    std::vector<std::array<int, 3>> days;
    for (const int64_t edge :
         {endMs - player::ContinuationToleranceMs, endMs + player::ContinuationToleranceMs}) {
        const time_t t = static_cast<time_t>(edge >= 0 ? edge / 1000 : (edge - 999) / 1000);
        struct tm lt {};
        localtime_r(&t, &lt);
        const std::array<int, 3> d{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday};
        if (days.empty() || days.back() != d) days.push_back(d);
    }
    std::optional<player::Continuation> found;
    int64_t foundGap = 0;
    for (const std::array<int, 3>& d : days) {
        std::vector<player::Recording> list = ChannelDay(channel, d[0], d[1], d[2]);
        int64_t start = 0;
        const int i = player::FindContinuation(list, current, startUnixMs, lengthMs, &start);
        if (i < 0) continue;
        const int64_t gap = start > endMs ? start - endMs : endMs - start;
        if (!found || gap < foundGap) {
            found = player::Continuation{std::move(list[static_cast<size_t>(i)]), start};
            foundGap = gap;
        }
    }
    return found;
}

namespace {

struct KeptLength {
    int64_t Size = -1, MtimeNs = -1, LengthMs = -1;
};
std::mutex lengthMutex;
std::map<std::string, KeptLength> keptLengths;
constexpr size_t MaxKeptLengths = 50000;

} // namespace

int64_t CachedLengthMs(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return -1;
    const int64_t mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    {
        std::lock_guard<std::mutex> g(lengthMutex);
        auto it = keptLengths.find(path);
        if (it != keptLengths.end() && it->second.Size == st.st_size && it->second.MtimeNs == mtime)
            return it->second.LengthMs;
    }
    const int64_t length = player::RecordingLengthMs(path);
    std::lock_guard<std::mutex> g(lengthMutex);
    if (keptLengths.size() >= MaxKeptLengths) keptLengths.clear();
    keptLengths[path] = KeptLength{st.st_size, mtime, length};
    return length;
}

std::string AudioContentType(const std::string& extension) {
    std::string e = extension;
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return std::tolower(c); });
    if (e == "mp3" || e == "mp2" || e == "mpa") return "audio/mpeg";
    if (e == "ogg" || e == "oga") return "audio/ogg";
    if (e == "wav") return "audio/wav";
    if (e == "flac") return "audio/flac";
    if (e == "aac") return "audio/aac";
    if (e == "m4a") return "audio/mp4";
    if (e == "wma") return "audio/x-ms-wma";
    return "application/octet-stream";
}

ByteRange ParseRange(const char* header, uint64_t size) {
    ByteRange whole;
    if (!header) return whole;
    std::string h(header);
    // Spaces around the numbers are allowed.
    h.erase(std::remove_if(h.begin(), h.end(), [](char c) { return c == ' ' || c == '\t'; }), h.end());
    // The unit is a token: compared without regard to case ("Bytes=" too).
    if (h.size() < 6) return whole;
    for (size_t i = 0; i < 5; ++i)
        h[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(h[i])));
    if (h.compare(0, 6, "bytes=") != 0) return whole;
    const std::string spec = h.substr(6);
    if (spec.find(',') != std::string::npos) return whole;
    const size_t dash = spec.find('-');
    if (dash == std::string::npos) return whole;
    const std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
    ByteRange r;
    r.What = ByteRange::Part;
    if (a.empty()) { // the last n bytes
        uint64_t n = 0;
        if (!ParseU64(b, n)) return whole;
        if (n == 0 || size == 0) return ByteRange{ByteRange::Unsatisfiable};
        r.First = n >= size ? 0 : size - n;
        r.Last = size - 1;
        return r;
    }
    uint64_t first = 0;
    if (!ParseU64(a, first)) return whole;
    uint64_t last = size == 0 ? 0 : size - 1;
    if (!b.empty()) {
        uint64_t l = 0;
        if (!ParseU64(b, l) || l < first) return whole;
        last = std::min(l, last);
    }
    if (first >= size) return ByteRange{ByteRange::Unsatisfiable};
    r.First = first;
    r.Last = last;
    return r;
}

} // namespace mirel::web
