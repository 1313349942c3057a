#include "Clip.h"

#include "save/SaveJob.h"
#include "save/SavePlan.h"
#include "settings/Catalogue.h"
#include "settings/rGlobals.h"

#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace mirel::web {

namespace {

std::mutex clipMutex; // one save job at a time

bool MakeFolders(const std::string& folder) {
    for (size_t pos = 1; pos <= folder.size(); ++pos) {
        if (pos == folder.size() || folder[pos] == '/') {
            const std::string part = folder.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
    }
    return true;
}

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

ClipResult MakeClip(const WebChannel& channel, const std::string& from, const std::string& to,
                    const std::string& format, const std::string& workDir) {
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
    if (fmt < 1 || fmt > PluginSlots || !PluginPresent[static_cast<size_t>(fmt)])
        return Refuse(503, "the encoder of format " + format + " is not installed");

    player::StretchPlan plan;
    int code = 0;
    const player::PlanError pe = player::PlanCovering(channel.Folder, channel.Prefix, fromMs, plan, &code);
    if (pe == player::PlanError::CannotOpen) return Refuse(500, "the recording cannot be decoded (" + std::to_string(code) + ")");
    if (pe != player::PlanError::None) return Refuse(404, "no recording covers the start");
    const int refusal = player::CheckStretch(plan, fromMs, durMs);
    if (refusal == 14082) return Refuse(416, "the stretch starts before the recording");
    if (refusal == 14084) return Refuse(416, "the stretch ends after the recordings");

    if (!MakeFolders(workDir)) return Refuse(500, "the service's work folder cannot be made");
    const std::string ext = player::AudioFileExtension(fmt); // with its dot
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
    if (player::TargetIsSource(req.Target, req.SelectedFN, req.NextFN)) return Refuse(500, "bad work folder");

    player::SaveResult result;
    {
        std::lock_guard<std::mutex> g(clipMutex);
        player::SaveJob job;
        if (!job.Start(req)) return Refuse(503, "the save job cannot start");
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
