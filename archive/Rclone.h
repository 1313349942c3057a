// Runs rclone as a child process with an argument list (never a shell),
// collects what it prints, and ends it when a stop signal comes. The child
// dies with the archiver (PR_SET_PDEATHSIG), so a killed archiver leaves no
// upload running on. Main thread only.
#pragma once

#include "StopSignal.h"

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

private:
    std::string program_, config_;
    StopSignal& stop_;
};

// A remote path as it may be shown or stored: passwords in URLs and the
// parameters of a connection string (":s3,secret_access_key=...:bucket")
// are replaced by "***".
std::string MaskRemote(const std::string& text);
// REMOTE joined with a file name: "offsite:a/" + "x" -> "offsite:a/x",
// "offsite:" + "x" -> "offsite:x", "offsite:a" + "x" -> "offsite:a/x".
std::string RemoteJoin(const std::string& remote, const std::string& name);

} // namespace mirel::archive
