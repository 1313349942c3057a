// A stretch of a channel's recordings as a file, made by the player's save
// job (same planning, same checks, same encoding): what /api/clip serves.
//
// Any thread; one clip is made at a time (the encoder plug-ins are shared).
#pragma once

#include "WebSettings.h"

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
constexpr long long MaxClipMs = 6LL * 3600 * 1000;
ClipResult MakeClip(const WebChannel& channel, const std::string& from, const std::string& to,
                    const std::string& format, const std::string& workDir);

} // namespace mirel::web
