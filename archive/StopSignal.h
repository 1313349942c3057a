// SIGTERM/SIGINT as a value the archiver's loops ask: the signals are blocked
// at start and taken with sigtimedwait, so waiting and noticing a stop are one
// call.
//
// Threads: constructed on the main thread before any other thread starts (so
// every thread inherits the blocked signals); Stopped and WaitFor may be
// called from any thread. Whichever thread takes the signal sets the flag
// the others read, so every waiter sees the stop within its own wait.
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>

namespace mirel::archive {

class StopSignal {
public:
    // Blocks SIGTERM and SIGINT for the process (call before any thread starts).
    StopSignal();
    // True once a stop signal has come (takes a pending one without waiting).
    bool Stopped();
    // Waits up to d; true when a stop signal came.
    bool WaitFor(std::chrono::milliseconds d);
    // The signals, for a child to unblock after fork.
    const sigset_t& Set() const { return set_; }

private:
    sigset_t set_{};
    std::atomic<bool> stopped_{false};
};

} // namespace mirel::archive
