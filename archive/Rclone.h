// Runs rclone as a child process with an argument list (never a shell),
// collects what it prints, and ends it when a stop signal comes. The child
// dies with the archiver (PR_SET_PDEATHSIG), so a killed archiver leaves no
// upload running on.
//
// Threads: Run may be called from several threads at once (each run is its
// own child and pipes). PR_SET_PDEATHSIG follows the thread that forked the
// child, so rclone is only run from threads that live as long as the
// archiver (the main thread and the workers).
#pragma once

#include "StopSignal.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mirel::archive {

struct RunResult {
    bool Started = false; // false: the program could not be run (StartError says why)
    bool Stopped = false; // a stop signal ended it
    int ExitCode = -1;    // rclone's exit status (-1: killed by a signal)
    std::string Out, Err; // what it printed (each kept to its last 64 KiB; Out to 16 MiB)
    std::string StartError;
    bool Ok() const { return Started && !Stopped && ExitCode == 0; }
    // The last non-empty line of Err (rclone's own reason), credentials masked.
    std::string Reason() const;
};

class Rclone {
public:
    // program: the rclone program (a path or a name looked up on PATH);
    // config: --config FILE for every run when not empty.
    Rclone(std::string program, std::string config, StopSignal& stop)
        : program_(std::move(program)), config_(std::move(config)), stop_(stop) {}

    // rclone args... (with --config when set).
    RunResult Run(const std::vector<std::string>& args);
    const std::string& Program() const { return program_; }
    const std::string& Config() const { return config_; }

private:
    std::string program_, config_;
    StopSignal& stop_;
};

// Start-up checks shared by the stations: a run with the same program,
// configuration and arguments is made once and its result given to every
// station that asks (16 stations on one rclone need one "rclone version").
// Any thread; a run asked for by several threads at once is made by the
// first, the others wait for its result.
class RunOnce {
public:
    RunResult Run(Rclone& rclone, const std::vector<std::string>& args);

private:
    std::mutex lock_;
    std::map<std::string, RunResult> done_;
};

// A remote path as it may be shown or stored: passwords in URLs and the
// parameters of a connection string (":s3,secret_access_key=...:bucket")
// are replaced by "***".
std::string MaskRemote(const std::string& text);
// REMOTE joined with a file name: "offsite:a/" + "x" -> "offsite:a/x",
// "offsite:" + "x" -> "offsite:x", "offsite:a" + "x" -> "offsite:a/x".
std::string RemoteJoin(const std::string& remote, const std::string& name);

} // namespace mirel::archive
