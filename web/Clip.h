// A stretch of a channel's recordings as a file, made by the player's save
// job (same planning, same checks, same encoding): what /api/clip serves.
//
// A stretch may run over any number of consecutive recordings (the player's
// next-recording rule, up to MaxClipMs). Any thread; two clips are made at a
// time (each has its own coder: the plug-ins keep no state outside it), a
// third waits for a turn.
#pragma once

#include "WebSettings.h"

#include <functional>
#include <memory>
#include <string>

namespace mirel::web {

class ClipStream;

struct ClipResult {
    unsigned Status = 200;  // 200 with Fd; else the HTTP status of the refusal
    std::string Text;       // the reason, for a refusal
    int Fd = -1;            // the finished file, already unlinked (owned by the caller)
    long long Size = 0;
    std::string FileName;   // the proposed name for the download (A_20200101_123000_124500.mp3)
    std::string Extension;  // without the dot
    std::shared_ptr<ClipStream> Stream; // StartClip: the clip as it is made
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

// Like MakeClip, but the clip is read while it is made: the save job writes
// into a file of workDir that has no name (nothing is ever left behind), and
// Stream follows it. Returns once the first bytes are there or the job has
// ended: a failure before the first byte is a refusal as in MakeClip; a
// failure after it ends the stream early. The file's head is as the coder
// wrote it first (no final fix-up of sizes or tags).
ClipResult StartClip(const WebChannel& channel, const std::string& from, const std::string& to,
                     const std::string& format, const std::string& workDir, const WebSettings& settings,
                     const std::function<bool()>& cancelled = {});

// Whether a clip in format (a catalogue Id) may be sent while it is made: its
// file head needs no fix-up at the end (MP3, MP2, OGG, AAC). WAV and FLAC
// write their lengths into the head when done, WMA its index: those are sent
// finished (MakeClip), or a player would read a wrong length.
bool ClipStreamsWhileMade(const std::string& format);

// A clip being made (StartClip). Its owner (the thread that started it, e.g.
// the connection's thread of libmicrohttpd) reads it; the destructor stops a
// running job and waits for it.
class ClipStream {
public:
    ~ClipStream();
    ClipStream(const ClipStream&) = delete;
    ClipStream& operator=(const ClipStream&) = delete;

    // Owner's thread: up to max bytes of the clip, waiting (in short steps,
    // asking cancelled) until some are there; 0 at the end of the clip, -1
    // when it failed (Failure() says why) or was cancelled (the job is stopped).
    long Read(char* buf, unsigned long max);
    // Any thread: the job still runs.
    bool Making() const;
    // Owner's thread, after Read gave -1.
    const std::string& Failure() const { return failure_; }

private:
    friend ClipResult StartClip(const WebChannel&, const std::string&, const std::string&, const std::string&,
                                const std::string&, const WebSettings&, const std::function<bool()>&);
    struct Impl;
    explicit ClipStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    std::string failure_;
};

// Removes what a service that ended during a clip left in workDir (the clips'
// files and the save job's temporary files). Returns how many were removed.
int RemoveLeftoverClips(const std::string& workDir);

} // namespace mirel::web
