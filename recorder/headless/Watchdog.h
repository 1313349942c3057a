// The recorder under a service manager: READY=1 once the start-up is over and
// what it started records, WATCHDOG=1 only while both the main loop and the
// audio delivery move on (a hung recorder is then restarted), STATUS= with a
// one-line summary, STOPPING=1 at the end. Nothing runs (no timer, no line)
// when no manager listens.
//
// Threads: main thread only (its timer is the main loop's proof of life; the
// probes read the engine's main-thread fields and its atomic frame count).
#pragma once

#include "settings/ServiceNotify.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace mirel::rec {

// What the status line says about the recorder.
struct ServiceFacts {
    bool Recording[2] = {false, false}; // channels 1 and 2
    bool StreamStarted = false;         // channel 3 runs (on air or trying)
    bool StreamOnAir = false;           // channel 3 is connected
    bool InputRunning = true;           // false: the input is lost and being retried
    int ActiveAlarms = -1;              // -1: no count offered (the line leaves it out)
};

// "recording: 1 2 | stream: on air | input: ok | alarms: 0"
inline std::string ServiceStatusLine(const ServiceFacts& f) {
    std::string s = "recording:";
    if (!f.Recording[0] && !f.Recording[1]) s += " none";
    for (int n = 0; n < 2; ++n)
        if (f.Recording[n]) s += " " + std::to_string(n + 1);
    s += f.StreamOnAir     ? " | stream: on air"
         : f.StreamStarted ? " | stream: off air (retrying)"
                           : " | stream: off";
    s += f.InputRunning ? " | input: ok" : " | input: lost (retrying)";
    if (f.ActiveAlarms >= 0) s += " | alarms: " + std::to_string(f.ActiveAlarms);
    return s;
}

// What the watchdog asks the program (each called on the main thread).
struct WatchdogProbes {
    std::function<uint64_t()> Delivered;         // frames the delivery thread has handed on so far
    std::function<bool()> InputRunning;          // false: no delivery thread is expected to move
    std::function<bool()> StartedUp;             // the start-up pass is over and what it started records
    std::function<ServiceFacts()> Facts;         // for the status line
    std::function<void(const std::string&)> Say; // a line in the program's log
};

class ServiceWatchdog {
public:
    // readyLimit: READY=1 is sent at the latest this long after Start(), even
    // when a channel has not begun (its error is in the log; the status line
    // shows it does not record): a service that never becomes ready would be
    // killed and started again by the manager, which does not make a full
    // disk any emptier.
    ServiceWatchdog(ServiceNotify& notify, WatchdogProbes probes,
                    std::chrono::milliseconds readyLimit = std::chrono::seconds(20))
        : notify_(notify), probes_(std::move(probes)), readyLimit_(readyLimit) {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Step(); });
    }

    // Called once READY=1 has been sent.
    std::function<void()> OnReady;

    // The engine runs: look for the end of the start-up (every 100 ms), then
    // beat every half watchdog interval (every 5 s without a watchdog, for the
    // status line).
    void Start() {
        if (!notify_.Active()) return;
        started_ = std::chrono::steady_clock::now();
        notify_.Status("starting");
        timer_.start(100);
    }

    // STOPPING=1: every recording is being closed.
    void Stop() {
        timer_.stop();
        if (stopping_ || !notify_.Active()) return;
        stopping_ = true;
        notify_.Stopping();
        notify_.Status("stopping: closing every recording");
    }

    bool IsReady() const { return ready_; }

    // One beat: the status line, and WATCHDOG=1 when the delivery has moved
    // since the last beat or no delivery is expected. True when it was sent.
    bool Beat() {
        SendStatus();
        const uint64_t delivered = probes_.Delivered();
        const bool moved = delivered != lastDelivered_ || !probes_.InputRunning();
        lastDelivered_ = delivered;
        if (!moved) {
            if (!stalled_ && probes_.Say)
                probes_.Say("The audio delivery has not moved since the last check: the service manager's "
                            "watchdog is not told that the recorder is alive");
            stalled_ = true;
            return false;
        }
        if (stalled_ && probes_.Say) probes_.Say("The audio delivery is no longer stuck");
        stalled_ = false;
        return notify_.Watchdog();
    }

private:
    void Step() {
        if (!ready_) {
            const bool late = std::chrono::steady_clock::now() - started_ >= readyLimit_;
            const bool startedUp = probes_.StartedUp();
            if (!startedUp && !late) return;
            if (!startedUp && probes_.Say)
                probes_.Say(
                    "Ready for the service manager although not every channel the plan runs now records");
            BecomeReady();
            return;
        }
        if (notify_.WatchdogInterval().count() > 0)
            Beat();
        else
            SendStatus();
    }

    void BecomeReady() {
        ready_ = true;
        SendStatus();
        notify_.Ready();
        lastDelivered_ = probes_.Delivered();
        const auto half =
            std::chrono::duration_cast<std::chrono::milliseconds>(notify_.WatchdogInterval()) / 2;
        const auto period = half.count() > 0 ? std::max(half, std::chrono::milliseconds(10))
                                             : std::chrono::milliseconds(5000);
        if (half.count() > 0) notify_.Watchdog();
        timer_.start(period);
        if (OnReady) OnReady();
    }

    void SendStatus() {
        const std::string line = ServiceStatusLine(probes_.Facts());
        if (line == lastStatus_) return;
        lastStatus_ = line;
        notify_.Status(line);
    }

    ServiceNotify& notify_;
    WatchdogProbes probes_;
    std::chrono::milliseconds readyLimit_;
    QTimer timer_;
    std::chrono::steady_clock::time_point started_{};
    uint64_t lastDelivered_ = 0;
    bool ready_ = false, stopping_ = false, stalled_ = false;
    std::string lastStatus_;
};

} // namespace mirel::rec
