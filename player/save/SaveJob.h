// The work of a save, without widgets: a byte copy of a recording, or a
// stretch of recordings decoded and encoded afresh through an encoder
// plug-in, possibly running on into the next recording (with the gap's
// silence between them). It runs in a worker thread of its own; the dialog
// and the command line start it, watch its progress counters and may stop it.
//
// The output is written to a hidden temporary file in the target's folder and
// renamed over the target only when the whole save has succeeded; a stop or
// any failure removes the temporary file and leaves an existing target as it
// was.
#pragma once

#include "settings/InstallPaths.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mirel {
class TwaEncode;
}

namespace mirel::player {

// A recording further along the chain (after NextFN).
struct SaveSource {
    std::string FN;
    int64_t GapMs = 0; // from the end of the recording before it to its start
};

// What a save is to do. Times are in milliseconds of absolute time.
struct SaveRequest {
    bool Copy = false;          // byte copy of SelectedFN (the times are not used)
    std::string SelectedFN;     // the recording the stretch starts in
    std::string NextFN;         // the recording that continues it; empty when none does
    int64_t GapMs = 0;          // from the end of SelectedFN to the start of NextFN
    std::vector<SaveSource> More; // recordings continuing NextFN, in order (the web clips' longer chains)
    int64_t StartMs = 0;        // start of the stretch, from the start of SelectedFN
    int64_t DurationMs = 0;     // length of the stretch
    int OutPropId = 0;          // catalogue row of the output format
    std::string Target;         // the file to make
    // When >= 0 (encoding only): the encoded bytes are written to this file
    // as the encoder produces them, instead of to a temporary file renamed to
    // Target (Target then only names the output in messages). The job owns
    // it and closes it at its end; the plug-in's final fix-up of the file's
    // head (which needs a named, seekable file) is left out.
    int StreamFd = -1;
    bool Overwrite = true;      // false: a target that appears meanwhile is not replaced
    std::string PluginFile;     // the output format's encoder plug-in (EncoderPluginFor)
    std::string TempDir;        // the plug-in's own temporary files go below it (empty: /tmp/)
    // Lines for the error log (the plug-in's own messages); none: dropped.
    std::function<void(const std::string&)> Log;
};

// The encoder plug-in of the catalogue format outPropId in plugins; empty
// when the Id is unknown or its family has no plug-in file.
std::string EncoderPluginFor(const PluginSet& plugins, int outPropId);

// Silence put between two recordings for a gap (ms): gaps under a second are
// our own gapless splits (the stamps are whole seconds) and get none; a gap of
// one to three seconds is filled with exactly that much.
int64_t GapSilenceMs(int64_t gapMs);

enum class SaveStatus {
    Done,        // the target holds the whole result
    Stopped,     // stopped by the user; nothing left behind
    InputError,  // a source cannot be opened, read or positioned, or its rate is too low
    OutputError, // the target cannot be made or written, or is one of the sources
    EncoderError // the plug-in is missing or failed
};

struct SaveResult {
    SaveStatus Status = SaveStatus::Done;
    std::string Text; // empty for Done and Stopped; else the message for the user
};

// True when target names one of the sources: the same file, through a
// symbolic or hard link, or a path with "." and ".." parts.
bool TargetIsSource(const std::string& target, const std::string& selectedFN, const std::string& nextFN);

class SaveJob {
public:
    SaveJob();
    // Stops a running save and waits for its worker.
    ~SaveJob();
    SaveJob(const SaveJob&) = delete;
    SaveJob& operator=(const SaveJob&) = delete;

    // Called once in the worker thread when the save has ended, after the
    // temporary file has been renamed or removed. Set before Start.
    std::function<void(const SaveResult&)> OnFinished;

    // Starts the worker. Thread: the owner's (the dialog's UI thread or the
    // command line's main thread). The encoder host is created here, so that
    // any message of its own is shown by this thread. False when a save runs
    // already.
    bool Start(const SaveRequest& request);
    // Any thread: asks the worker to stop at its next block.
    void Stop() { UserBreak.store(true); }
    // Owner's thread: waits for the worker to end.
    void Wait();
    // Any thread.
    bool Running() const { return running_.load(); }

    // Any thread. Progress of the running save: bytes of decoded audio (or,
    // copying, of the file) done so far, and of the whole.
    int64_t DoneBytes() const { return done_.load(std::memory_order_relaxed); }
    int64_t TotalBytes() const { return total_.load(std::memory_order_relaxed); }
    // Owner's thread, after the end (OnFinished or Wait).
    SaveResult Result() const { return result_; }

    // Set by Stop (any thread); read by the worker between blocks.
    std::atomic<bool> UserBreak{false};

private:
    void Work();
    SaveResult CopyFile();
    SaveResult EncodeStretch();

    SaveRequest req_;
    std::unique_ptr<TwaEncode> host_;
    std::string hostTempDir_;
    std::thread worker_;
    std::atomic<bool> running_{false};
    std::atomic<int64_t> done_{0}, total_{0};
    SaveResult result_;
};

} // namespace mirel::player
