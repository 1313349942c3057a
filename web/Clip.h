// A stretch of a channel's recordings as a file, made by the player's save
// job (same planning, same checks, same encoding): what /api/clip serves.
//
// Any thread; one clip is made at a time (the encoder plug-ins are shared).
#pragma once

#include "WebSettings.h"

#include <functional>
#include <string>

namespace mirel::web {

struct ClipResult {
    unsigned Status = 200;  // 200 with Fd; else the HTTP status of the refusal
    std::string Text;       // the reason, for a refusal
    int Fd = -1;            // the finished file, already unlinked (owned by the caller)
    long long Size = 0;
    std::string FileName;   // the proposed name for the download (A_20200101_123000_124500.mp3)
    std::string Extension;  // without the dot
};

// "YYYY-MM-DDThh:mm:ss" (local time) -> absolute ms; false when it is not one.
bool ParseClipTime(const std::string& text, long long& ms);

// Makes the stretch [from, to) of the channel in format (a catalogue Id) in
// workDir (the service's own folder, mode 0700), opens it and removes its
// name. Stretches longer than MaxClipMs are refused.
// cancelled (when given) is asked a few times a second while the clip waits
// for its turn and while it is made: true stops the job (the client has gone,
// the service stops) and leaves nothing behind. settings: the encoders and
// the temporary folder. checkOnly: every check, no
// encoding (a HEAD request); Fd stays -1 with Status 200.
constexpr long long MaxClipMs = 6LL * 3600 * 1000;
ClipResult MakeClip(const WebChannel& channel, const std::string& from, const std::string& to,
                    const std::string& format, const std::string& workDir, const WebSettings& settings,
                    const std::function<bool()>& cancelled = {}, bool checkOnly = false);

// Removes what a service that ended during a clip left in workDir (the clips'
// files and the save job's temporary files). Returns how many were removed.
int RemoveLeftoverClips(const std::string& workDir);

} // namespace mirel::web
