// Runs the stations' copies on N worker threads at once: each worker takes
// the idle station that has been due longest, runs its steps and gives it
// back, so up to N uploads run across stations while each station has at
// most one in flight and copies its journal in order.
#pragma once

#include "Rclone.h"
#include "RcloneDaemon.h"
#include "Station.h"
#include "StopSignal.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel::archive {

class Workers {
public:
    // Threads: constructed, Start()ed, Stop()ped and destroyed on the main
    // thread; Checked may be read from any thread.
    Workers(std::vector<std::unique_ptr<Station>>& stations, StopSignal& stop, int threads);
    ~Workers() { Stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void Start();
    // Ends the workers (a running rclone is ended by the stop signal) and
    // joins them.
    void Stop();
    // True once every station has made its start-up check.
    bool Checked() const { return checked_.load() == static_cast<int>(slots_.size()); }

private:
    struct Slot {
        Station* station;
        Clock::time_point due{}; // when it may have work (the scheduler's order)
        bool busy = false;       // held by a worker
        bool checked = false;    // its start-up check is made
    };
    void Work();
    // The idle station due longest, or null with the time the next is due.
    Slot* Take(Clock::time_point now, Clock::time_point* next);

    StopSignal& stop_;
    int threads_;
    RunOnce checks_;
    Daemons daemons_; // ended after the workers (~Workers joins them first)
    std::mutex lock_; // guards slots_ and quit_
    std::condition_variable wake_;
    std::vector<Slot> slots_;
    bool quit_ = false;
    std::atomic<int> checked_{0};
    std::vector<std::thread> workers_;
};

} // namespace mirel::archive
