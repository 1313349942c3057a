#include "Clip.h"

#include "Archive.h"

#include "save/SaveJob.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"
#include "settings/FileUtil.h"
#include "settings/rGlobals.h"

#include <sodium.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace mirel::web {

namespace {

std::timed_mutex clipMutex; // one save job at a time

ClipResult Refuse(unsigned status, std::string text) {
    ClipResult r;
    r.Status = status;
    r.Text = std::move(text);
    return r;
}

} // namespace

bool ParseClipTime(const std::string& text, long long& ms) {
    if (text.size() != 19 || text[10] != 'T') return false;
    std::string local = text;
    local[10] = ' ';
    const std::optional<int64_t> v = player::ParseLocalStamp(local);
    if (!v) return false;
    ms = *v;
    return true;
}

int RemoveLeftoverClips(const std::string& workDir) {
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, DirCloser> d(::opendir(workDir.c_str()));
    if (!d) return 0;
    int removed = 0;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d.get())) {
        const std::string name(e->d_name);
        // The save job's ".clip-<hex>.<ext>.part-<pid>-<n>": left alone while
        // that process lives (another service may share the cache folder).
        if (name.rfind(".clip-", 0) == 0) {
            const size_t part = name.rfind(".part-");
            if (part == std::string::npos) continue;
            const long pid = std::strtol(name.c_str() + part + 6, nullptr, 10);
            if (pid > 0 && pid != ::getpid() && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
        } else if (name.rfind("clip-", 0) == 0) {
            // A finished clip lives for a moment between its rename and its unlink.
            struct stat st {};
            if (::fstatat(::dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_mtime > now - 60) continue;
        } else {
            continue;
        }
        if (::unlinkat(::dirfd(d.get()), e->d_name, 0) == 0) ++removed;
    }
    return removed;
}

ClipResult MakeClip(const WebChannel& channel, const std::string& from, const std::string& to,
                    const std::string& format, const std::string& workDir, const WebSettings& settings,
                    const std::function<bool()>& cancelled, bool checkOnly) {
    long long fromMs = 0, toMs = 0;
    if (!ParseClipTime(from, fromMs) || !ParseClipTime(to, toMs))
        return Refuse(400, "from and to must be YYYY-MM-DDThh:mm:ss");
    const long long durMs = toMs - fromMs;
    if (durMs <= 0) return Refuse(400, "the stretch is empty");
    if (durMs > MaxClipMs) return Refuse(400, "the stretch is longer than 6 hours");
    if (format.empty() || format.size() > 9 || format.find_first_not_of("0123456789") != std::string::npos)
        return Refuse(400, "format must be a format Id");
    const int id = std::stoi(format);
    const int row = FindOutPropInx(id);
    if (id <= 0 || row < 0) return Refuse(400, "format " + format + " is not in the catalogue");
    const int fmt = OutCatalogue[static_cast<size_t>(row)].encFormat;
    if (!settings.Plugins.Has(fmt))
        return Refuse(503, "the encoder of format " + format + " is not installed");

    player::StretchPlan plan;
    int code = 0;
    const player::PlanError pe = player::PlanCovering(channel.Folder, channel.Prefix, fromMs, plan, &code);
    if (pe == player::PlanError::CannotOpen) return Refuse(500, "the recording cannot be decoded (" + std::to_string(code) + ")");
    if (pe != player::PlanError::None) return Refuse(404, "no recording covers the start");
    const int refusal = player::CheckStretch(plan, fromMs, durMs);
    if (refusal == 14082) return Refuse(416, "the stretch starts before the recording");
    if (refusal == 14084) return Refuse(416, "the stretch ends after the recordings");
    // The folder's own files only: a link named like a recording that leads out of it is none.
    if (!InsideFolder(channel.Folder, plan.Selected.Path) || (plan.Next && !InsideFolder(channel.Folder, plan.Next->Path)))
        return Refuse(404, "no recording covers the start");

    const std::string ext = player::AudioFileExtension(fmt); // with its dot
    if (checkOnly) {
        ClipResult r;
        const std::string proposed = player::ProposedStretchName(plan, fromMs, durMs, ext);
        r.FileName = proposed.substr(proposed.find_last_of('/') + 1);
        r.Extension = ext.size() > 1 ? ext.substr(1) : std::string();
        return r;
    }

    if (!ForceDirectories(workDir, 0700)) return Refuse(500, "the service's work folder cannot be made");
    unsigned char raw[12];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    const std::string target = workDir + "clip-" + hex + ext;

    player::SaveRequest req;
    req.SelectedFN = plan.Selected.Path;
    req.NextFN = plan.Next ? plan.Next->Path : std::string();
    req.GapMs = plan.GapMs;
    req.StartMs = plan.OffsetOf(fromMs);
    req.DurationMs = durMs;
    req.OutPropId = id;
    req.Target = target;
    req.Overwrite = false;
    req.PluginFile = settings.Plugins.PathOf(fmt);
    req.TempDir = settings.TempDir;
    req.Log = [](const std::string& line) { std::fprintf(stderr, "MirelWeb: %s\n", line.c_str()); };
    if (player::TargetIsSource(req.Target, req.SelectedFN, req.NextFN)) return Refuse(500, "bad work folder");

    player::SaveResult result;
    {
        const auto step = std::chrono::milliseconds(100);
        std::unique_lock<std::timed_mutex> g(clipMutex, std::defer_lock);
        while (!g.try_lock_for(step))
            if (cancelled && cancelled()) return Refuse(503, "the clip was cancelled");
        player::SaveJob job;
        if (!job.Start(req)) return Refuse(503, "the save job cannot start");
        while (job.Running()) {
            if (cancelled && cancelled()) job.Stop(); // the job removes its unfinished file
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        job.Wait();
        result = job.Result();
    }
    if (result.Status != player::SaveStatus::Done) {
        ::unlink(target.c_str());
        return Refuse(500, result.Text.empty() ? "the stretch could not be made" : result.Text);
    }
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    ::unlink(target.c_str()); // the open file stays readable; nothing is left behind
    if (fd < 0) return Refuse(500, "the stretch could not be read back");
    struct stat st {};
    ::fstat(fd, &st);
    ClipResult r;
    r.Fd = fd;
    r.Size = st.st_size;
    const std::string proposed = player::ProposedStretchName(plan, fromMs, durMs, ext);
    r.FileName = proposed.substr(proposed.find_last_of('/') + 1);
    r.Extension = ext.size() > 1 ? ext.substr(1) : std::string();
    return r;
}

} // namespace mirel::web
