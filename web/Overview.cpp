#include "Overview.h"

#include "audio/DecodeStream.h"

#include <QCryptographicHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace mirel::web {

namespace {

// An entry: "MIRELOVW1\n" <source path> "\n" <size> " " <mtime ns> " " <seconds per point> " " <count> "\n" peaks.
constexpr const char* Magic = "MIRELOVW1";

bool Stamp(const std::string& path, int64_t& size, int64_t& mtimeNs) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

bool MakeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            const std::string part = folder.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

struct Header {
    std::string Source;
    int64_t Size = -1, MtimeNs = -1;
    int Seconds = 0;
    size_t Count = 0;
};

// Reads an entry's header (and, with peaks, its data); false when it is not a whole entry.
bool ReadEntry(const std::string& file, Header& h, std::vector<uint8_t>* peaks) {
    std::ifstream in(file, std::ios::binary);
    std::string magic, numbers;
    if (!std::getline(in, magic) || magic != Magic) return false;
    if (!std::getline(in, h.Source) || !std::getline(in, numbers)) return false;
    std::istringstream ns(numbers);
    if (!(ns >> h.Size >> h.MtimeNs >> h.Seconds >> h.Count) || h.Count > 100000000) return false;
    if (!peaks) return true;
    peaks->resize(h.Count);
    in.read(reinterpret_cast<char*>(peaks->data()), static_cast<std::streamsize>(h.Count));
    return static_cast<size_t>(in.gcount()) == h.Count;
}

} // namespace

std::string DefaultCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/mirel/";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache/mirel/";
}

bool ComputeOverview(const std::string& path, Overview& out) {
    audio::DecodeStream s;
    if (!s.Open(path)) return false;
    const audio::StreamInfo info = s.Info();
    if (info.freq <= 0 || info.channels <= 0) return false;
    const int64_t framesPerPoint = static_cast<int64_t>(info.freq) * OverviewSecondsPerPoint;
    out.SecondsPerPoint = OverviewSecondsPerPoint;
    out.Peaks.clear();
    std::vector<int16_t> buf(static_cast<size_t>(8192 * info.channels));
    int64_t framesInPoint = 0;
    int peak = 0;
    for (;;) {
        const int got = s.Read(buf.data(), static_cast<int>(buf.size() * sizeof(int16_t)));
        if (got <= 0) break;
        const int frames = got / (2 * info.channels);
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < info.channels; ++c) {
                const int v = std::abs(static_cast<int>(buf[static_cast<size_t>(f) * static_cast<size_t>(info.channels) + static_cast<size_t>(c)]));
                peak = std::max(peak, v);
            }
            if (++framesInPoint == framesPerPoint) {
                out.Peaks.push_back(static_cast<uint8_t>(std::min(255, peak * 255 / 32767)));
                framesInPoint = 0;
                peak = 0;
            }
        }
    }
    if (framesInPoint > 0) out.Peaks.push_back(static_cast<uint8_t>(std::min(255, peak * 255 / 32767)));
    return true;
}

OverviewCache::OverviewCache(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string OverviewCache::EntryPath(const std::string& recordingPath) const {
    const QByteArray h = QCryptographicHash::hash(QByteArray::fromStdString(recordingPath), QCryptographicHash::Sha1).toHex();
    return folder_ + "overview-" + h.toStdString() + ".bin";
}

bool OverviewCache::Get(const std::string& path, Overview& out) {
    int64_t size = 0, mtime = 0;
    if (!Stamp(path, size, mtime)) return false;
    const std::string entry = EntryPath(path);
    Header h;
    if (ReadEntry(entry, h, &out.Peaks) && h.Source == path && h.Size == size && h.MtimeNs == mtime &&
        h.Seconds == OverviewSecondsPerPoint) {
        out.SecondsPerPoint = h.Seconds;
        return true;
    }
    if (!ComputeOverview(path, out)) return false;
    // Stored under the size and time seen before decoding: a file that grew
    // meanwhile is worked out again next time.
    if (!MakeFolders(folder_)) return true;
    const std::string tmp = entry + ".tmp" + std::to_string(::getpid()) + "-" +
                            std::to_string(reinterpret_cast<uintptr_t>(&out));
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o << Magic << "\n" << path << "\n" << size << " " << mtime << " " << out.SecondsPerPoint << " "
          << out.Peaks.size() << "\n";
        o.write(reinterpret_cast<const char*>(out.Peaks.data()), static_cast<std::streamsize>(out.Peaks.size()));
        if (!o) {
            o.close();
            ::unlink(tmp.c_str());
            return true;
        }
    }
    if (::rename(tmp.c_str(), entry.c_str()) != 0) ::unlink(tmp.c_str());
    return true;
}

int OverviewCache::DropGone() {
    int dropped = 0;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder_.c_str()), &::closedir);
    if (!dir) return 0;
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name.rfind("overview-", 0) != 0) continue;
        const std::string file = folder_ + name;
        Header h;
        const bool whole = ReadEntry(file, h, nullptr);
        struct stat st {};
        const bool tmpOld = name.find(".tmp") != std::string::npos && ::stat(file.c_str(), &st) == 0 &&
                            st.st_mtime < ::time(nullptr) - 3600;
        if ((whole && ::access(h.Source.c_str(), F_OK) != 0) || (!whole && name.find(".tmp") == std::string::npos) ||
            tmpOld) {
            if (::unlink(file.c_str()) == 0) ++dropped;
        }
    }
    return dropped;
}

} // namespace mirel::web
