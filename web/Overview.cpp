/*
 * Builds, caches and serves waveform overviews of recordings. ComputeOverview decodes a file into
 * one peak byte per OverviewSecondsPerPoint seconds, and can go on from peaks already known.
 * OverviewCache keeps each overview as a file in a cache folder, named by the SHA-1 of the
 * recording's path and stamped with the size and modification time it was built from.
 * OverviewWorker answers from that cache and queues missing or stale overviews for one or two
 * low-priority threads. Its queue, waiting set, failure map and sweep and stop flags are shared
 * under mutex_, and a failure is remembered until the file's stamp changes.
 */
#include "Overview.h"

#include "audio/DecodeStream.h"
#include "settings/FileUtil.h"

#include <QCryptographicHash>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace mirel::web {

namespace {

// An entry: "MIRELOVW1\n" <source path> "\n" <size> " " <mtime ns> " " <seconds per point> " " <count> "\n"
// peaks.
constexpr const char* Magic = "MIRELOVW1";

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

// E.g. 10 s and 5 ns give 10,000,000,005 ns. Only regular files count, so a folder or a missing
// path gives false.
bool FileStamp(const std::string& path, int64_t& size, int64_t& mtimeNs) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = st.st_size;
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return true;
}

// XDG_CACHE_HOME counts only when it is absolute; otherwise HOME's .cache is used, or /tmp's when
// HOME is unset or empty. The result always ends with a slash.
std::string DefaultCacheFolder() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && *xdg == '/') return std::string(xdg) + "/mirel/";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.cache/mirel/";
}

bool ComputeOverview(const std::string& path, Overview& out, const std::function<bool()>& stop) {
    audio::DecodeStream s;
    if (!s.Open(path)) return false;
    const audio::StreamInfo info = s.Info();
    if (info.freq <= 0 || info.channels <= 0) return false;
    // One point covers the sample rate times OverviewSecondsPerPoint frames.
    const int64_t framesPerPoint = static_cast<int64_t>(info.freq) * OverviewSecondsPerPoint;
    // Go on after the points already known (a file being recorded has grown):
    // the position is exact to the sample or the frame.
    if (!out.Peaks.empty() &&
        (out.SecondsPerPoint != OverviewSecondsPerPoint ||
         !s.SetPosition(static_cast<int64_t>(out.Peaks.size()) * framesPerPoint * s.FrameBytes()))) {
        // Peaks built with another point length, or a failed seek past them, restart from the
        // file's beginning.
        out.Peaks.clear();
        if (!s.SetPosition(0)) return false;
    }
    out.SecondsPerPoint = OverviewSecondsPerPoint;
    std::vector<int16_t> buf(static_cast<size_t>(8192 * info.channels));
    int64_t framesInPoint = 0;
    int peak = 0;
    for (;;) {
        // The stop check comes once per buffer; on stop, out keeps the points found so far and
        // false is returned.
        if (stop && stop()) return false;
        const int got = s.Read(buf.data(), static_cast<int>(buf.size() * sizeof(int16_t)));
        if (got <= 0) break;
        // Read counts bytes, so 16-bit samples make a frame 2 · channels bytes.
        const int frames = got / (2 * info.channels);
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < info.channels; ++c) {
                const int v = std::abs(
                    static_cast<int>(buf[static_cast<size_t>(f) * static_cast<size_t>(info.channels) +
                                         static_cast<size_t>(c)]));
                // The point's peak is the largest absolute sample over all its frames and
                // channels.
                peak = std::max(peak, v);
            }
            if (++framesInPoint == framesPerPoint) {
                // 0..32767 is scaled to 0..255: 32767 gives 255, 16384 gives 127, and -32768
                // (absolute 32768) is capped at 255.
                out.Peaks.push_back(static_cast<uint8_t>(std::min(255, peak * 255 / 32767)));
                framesInPoint = 0;
                peak = 0;
            }
        }
    }
    // The last, shorter point is kept too; this is why Run drops it before going on with a grown
    // file.
    if (framesInPoint > 0) out.Peaks.push_back(static_cast<uint8_t>(std::min(255, peak * 255 / 32767)));
    return true;
}

// An empty folder stays empty, so entries are then named relative to the working directory.
OverviewCache::OverviewCache(std::string folder) : folder_(std::move(folder)) {
    if (!folder_.empty() && folder_.back() != '/') folder_ += '/';
}

std::string OverviewCache::EntryPath(const std::string& recordingPath) const {
    const QByteArray h =
        QCryptographicHash::hash(QByteArray::fromStdString(recordingPath), QCryptographicHash::Sha1).toHex();
    // The name depends only on the path; Load also compares the path stored in the entry, so two
    // paths with one hash do not share an overview.
    return folder_ + "overview-" + h.toStdString() + ".bin";
}

bool OverviewCache::Load(const std::string& path, Overview& out, bool* current, int64_t* storedAt,
                         int64_t* storedSize) const {
    const std::string entry = EntryPath(path);
    Header h;
    // An entry of another path or another point length counts as absent.
    if (!ReadEntry(entry, h, &out.Peaks) || h.Source != path || h.Seconds != OverviewSecondsPerPoint)
        return false;
    out.SecondsPerPoint = h.Seconds;
    int64_t size = 0, mtime = 0;
    // current only when the recording still exists with exactly the stored size and modification
    // time.
    if (current) *current = FileStamp(path, size, mtime) && h.Size == size && h.MtimeNs == mtime;
    if (storedSize) *storedSize = h.Size;
    if (storedAt) {
        struct stat st {};
        *storedAt = ::stat(entry.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
    }
    return true;
}

bool OverviewCache::Store(const std::string& path, int64_t size, int64_t mtime, const Overview& o) const {
    if (!ForceDirectories(folder_, 0700)) return false;
    const std::string entry = EntryPath(path);
    // The temporary name differs per process and per Overview object, so concurrent stores do not
    // share a file; the rename then replaces the entry in one step, and a reader sees the old or
    // the new whole entry.
    const std::string tmp =
        entry + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(&o));
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f << Magic << "\n"
          << path << "\n"
          << size << " " << mtime << " " << o.SecondsPerPoint << " " << o.Peaks.size() << "\n";
        f.write(reinterpret_cast<const char*>(o.Peaks.data()), static_cast<std::streamsize>(o.Peaks.size()));
        // A failed write removes the temporary file and leaves any older entry in place.
        if (!f) {
            f.close();
            ::unlink(tmp.c_str());
            return false;
        }
    }
    if (::rename(tmp.c_str(), entry.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool OverviewCache::Get(const std::string& path, Overview& out) {
    int64_t size = 0, mtime = 0;
    if (!FileStamp(path, size, mtime)) return false;
    bool current = false;
    if (Load(path, out, &current) && current) return true;
    // A stale entry is not continued here; the whole file is decoded again.
    out = Overview{}; // from the start
    if (!ComputeOverview(path, out)) return false;
    // Stored under the size and time seen before decoding: a file that grew
    // meanwhile is worked out again next time.
    Store(path, size, mtime, out);
    return true;
}

// Removes whole entries whose recording is gone, damaged files that are not temporary, and
// temporary files older than an hour; younger temporary files may belong to a store in progress.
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
        if ((whole && ::access(h.Source.c_str(), F_OK) != 0) ||
            (!whole && name.find(".tmp") == std::string::npos) || tmpOld) {
            if (::unlink(file.c_str()) == 0) ++dropped;
        }
    }
    return dropped;
}

OverviewWorker::OverviewWorker(OverviewCache& cache, int threads, Decoder decode)
    : cache_(cache), decode_(std::move(decode)) {
    if (!decode_)
        decode_ = [](const std::string& p, Overview& o, const std::function<bool()>& s) {
            return ComputeOverview(p, o, s);
        };
    // One or two threads, whatever is asked.
    const int n = std::clamp(threads, 1, 2);
    for (int i = 0; i < n; ++i)
        threads_.emplace_back([this] { Run(); });
}

OverviewWorker::~OverviewWorker() {
    Stop();
}

void OverviewWorker::Stop() {
    // The atomic flag is set first so that a decode in progress sees it through its stop callback;
    // stop_ under the mutex wakes the idle threads.
    stopping_ = true;
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        if (t.joinable()) t.join();
}

// The caller holds mutex_. False when stopping or when the path already failed at this very size
// and time; true when queued now or already waiting, so no path is queued twice.
bool OverviewWorker::QueueLocked(const std::string& path, int64_t size, int64_t mtimeNs) {
    if (stop_) return false;
    auto f = failed_.find(path);
    if (f != failed_.end()) {
        if (f->second == std::make_pair(size, mtimeNs)) return false;
        failed_.erase(f); // changed since: perhaps whole now
    }
    if (!waiting_.insert(path).second) return true;
    queue_.push_back(path);
    wake_.notify_one();
    return true;
}

OverviewWorker::State OverviewWorker::Get(const std::string& path, Overview& out) {
    int64_t size = 0, mtime = 0;
    if (!FileStamp(path, size, mtime)) return State::Missing;
    bool current = false;
    int64_t storedAt = 0;
    const bool stored = cache_.Load(path, out, &current, &storedAt);
    if (stored && current) return State::Ready;
    // A stale entry found is left in out, so callers can show it while a newer one is worked out.
    if (!stored) out = Overview{};
    std::lock_guard<std::mutex> g(mutex_);
    if (waiting_.count(path)) return State::Pending;
    auto f = failed_.find(path);
    if (f != failed_.end() && f->second == std::make_pair(size, mtime)) return State::Undecodable;
    // A file still being written changes all the time: the take worked out
    // last serves for a while rather than a decode of the whole file for
    // every request.
    const int64_t now = ::time(nullptr);
    // Serves the stale entry as Ready while both the recording and the entry were written within
    // the last GrowingRecomputeS seconds.
    if (stored && now - mtime / 1000000000LL < GrowingRecomputeS && now - storedAt < GrowingRecomputeS)
        return State::Ready;
    if (stop_) return State::Pending; // the service is stopping
    return QueueLocked(path, size, mtime) ? State::Pending : State::Undecodable;
}

void OverviewWorker::Prefetch(const std::string& path) {
    int64_t size = 0, mtime = 0;
    if (!FileStamp(path, size, mtime)) return;
    Overview o;
    bool current = false;
    if (cache_.Load(path, o, &current) && current) return;
    std::lock_guard<std::mutex> g(mutex_);
    QueueLocked(path, size, mtime);
}

void OverviewWorker::DropGoneSoon() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        sweep_ = true;
    }
    wake_.notify_one();
}

void OverviewWorker::Run() {
    // Below the recorder and the requests: overviews can wait.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
    const std::function<bool()> stop = [this] { return stopping_.load(); };
    for (;;) {
        std::string path;
        {
            std::unique_lock<std::mutex> g(mutex_);
            wake_.wait(g, [this] { return stop_ || sweep_ || !queue_.empty(); });
            if (stop_) return;
            // A sweep requested is done before the next queued path.
            if (sweep_) {
                sweep_ = false;
                g.unlock();
                cache_.DropGone();
                continue;
            }
            path = std::move(queue_.front());
            queue_.pop_front();
        }
        // Stored under the size and time seen before decoding: a file that
        // grew meanwhile is worked out again when asked after a while.
        int64_t size = 0, mtime = 0;
        Overview o;
        const bool stamped = FileStamp(path, size, mtime);
        // A file being recorded that has grown since: only what is new is
        // decoded (from the last whole point on; the one after it was cut
        // short). Any other file from its start.
        bool current = false;
        int64_t storedSize = -1;
        // Only a recently modified file that has grown past the stored size is continued; its last
        // point is dropped because it may have been cut short, and ComputeOverview then seeks to
        // the end of the points kept.
        if (stamped && ::time(nullptr) - mtime / 1000000000LL < GrowingRecomputeS &&
            cache_.Load(path, o, &current, nullptr, &storedSize) && !current && storedSize < size &&
            !o.Peaks.empty())
            o.Peaks.pop_back();
        else
            o = Overview{};
        const bool ok = stamped && decode_(path, o, stop);
        if (ok) cache_.Store(path, size, mtime, o);
        std::lock_guard<std::mutex> g(mutex_);
        waiting_.erase(path);
        // A decode cut short by stopping, or a file that vanished, is not marked undecodable.
        if (!ok && stamped && !stopping_) failed_[path] = {size, mtime};
        // The failure map is emptied past 10,000 entries to bound its memory, so those files are
        // tried again.
        if (failed_.size() > 10000) failed_.clear();
    }
}

} // namespace mirel::web
