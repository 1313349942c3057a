// One long-running `rclone rcd` per rclone program and configuration: the
// copies, checks and moves are calls to it over loopback HTTP instead of a
// new rclone process each (rclone's start costs about 0.1 s of CPU, more
// than a small recording's transfer). Its user and password are random,
// made here, and reach it through its environment only (never its command
// line, a log or a file). It dies with the archiver (PR_SET_PDEATHSIG) and
// is ended (SIGTERM, then SIGKILL) when its owner goes.
#pragma once

#include "StopSignal.h"

#include <QJsonObject>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>

namespace mirel::archive {

struct RcResult {
    bool Ok = false;      // the call succeeded (Reply holds rclone's answer)
    bool Stopped = false; // a stop signal ended the wait
    QJsonObject Reply;
    std::string Error; // why not, credentials masked
};

class RcloneDaemon {
public:
    // Threads: constructed and destroyed by the Daemons that own it; Call
    // from any thread, several at once (each call is its own connection).
    RcloneDaemon(std::string program, std::string config, StopSignal& stop)
        : program_(std::move(program)), config_(std::move(config)), stop_(stop) {}
    ~RcloneDaemon();
    RcloneDaemon(const RcloneDaemon&) = delete;
    RcloneDaemon& operator=(const RcloneDaemon&) = delete;

    // Starts it and waits (at most 15 s) until it answers; false with why.
    bool Start(std::string* why);
    // True while the child runs.
    bool Alive();
    // POST /method with params; waits for the answer or a stop signal.
    RcResult Call(const std::string& method, const QJsonObject& params);

private:
    std::string program_, config_;
    StopSignal& stop_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string auth_; // "user:password" in Base64
};

// The daemons, one per program and configuration, started on first use.
// Threads: For from any thread (the threads that call it live as long as
// the archiver: PR_SET_PDEATHSIG follows the forking thread).
class Daemons {
public:
    explicit Daemons(StopSignal& stop) : stop_(stop) {}
    // The running daemon for program and config (started or started again
    // when it died); null when it cannot run, and the caller runs rclone
    // itself. why: the reason when a start failed just now, else empty (a
    // failed start is tried again after a minute).
    RcloneDaemon* For(const std::string& program, const std::string& config, std::string* why);

private:
    StopSignal& stop_;
    std::mutex lock_;
    std::map<std::string, std::unique_ptr<RcloneDaemon>> daemons_;
    std::map<std::string, std::chrono::steady_clock::time_point> failed_; // not tried again before
};

} // namespace mirel::archive
