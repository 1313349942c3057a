// Sends alarm raises and clears to a webhook (an HTTP POST of the event's
// JSON) and by mail (SMTP), on a worker thread of its own, so that the engine
// that raises them never waits for the network. A bounded queue, retries with
// back-off, one log line per outage, and at most one mail per kind and channel
// within the hold-back time (the rest are counted and summed up in the next).
#pragma once

#include "alarms/AlarmEvent.h"
#include "alarms/NotifySettings.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirel::rec {

struct AlarmNotifierOptions {
    NotifySettings Settings;
    // Gets one line per outage, recovery, event given up and refused setting.
    // Called on the worker thread (and on the constructing one): thread-safe.
    std::function<void(const std::string&)> Log;
    // Steady milliseconds for the retries and the mail hold-back (tests set
    // their own); the real steady clock when empty. Called on the worker only.
    std::function<int64_t()> SteadyMs;
    // Waits before the second, third ... try; the event is given up after the
    // last (1 + size() tries in all).
    std::vector<int> RetryDelaysMs{5000, 30000, 120000};
    size_t QueueCapacity = 256;  // events waiting per way; when full the oldest is dropped
    int TimeoutMs = 10000;       // one transfer, connecting included
    int64_t MailHoldMs = 600000; // at most one mail per (kind, channel) within this time
};

class AlarmNotifier {
public:
    // Logs the settings' problems; starts the worker only when the webhook or
    // the mail is on. Owner thread.
    explicit AlarmNotifier(AlarmNotifierOptions opt);
    // Stops the worker within about a second, even in the middle of a
    // transfer that hangs; what has not been sent is dropped. Owner thread.
    ~AlarmNotifier();
    AlarmNotifier(const AlarmNotifier&) = delete;
    AlarmNotifier& operator=(const AlarmNotifier&) = delete;

    // True when there is somewhere to send alarms to. Any thread.
    bool Active() const { return worker_.joinable(); }

    // Queues the event for every way that is on and returns at once (it only
    // takes a lock the worker holds for a few moves, never during a
    // transfer). Any thread.
    void Post(const AlarmEvent& e);

    // Deliveries dropped because a queue was full (an event dropped for both
    // the webhook and the mail counts twice). Any thread.
    uint64_t Dropped() const { return dropped_.load(); }

    // Waits until everything posted so far has been sent, given up or held
    // back (mail within the hold-back time), at most timeoutMs; true when
    // that point came. Any thread but the worker.
    bool WaitIdle(int timeoutMs);

private:
    struct Way;
    struct Held;

    void Run();
    void Log(const std::string& line) const;
    int64_t NowMs() const;
    void Take(const AlarmEvent& e, int64_t now);
    void FlushHeld(int64_t now);
    void Queue(Way& way, std::string payload, std::string what);
    void Attempt(Way& way, int64_t now);
    int64_t NextDue() const;

    AlarmNotifierOptions opt_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> dropped_{0};

    std::mutex mu_;                // guards incoming_ and busy_
    std::condition_variable wake_; // an event came or stop
    std::condition_variable idle_; // the worker ran out of work
    std::deque<AlarmEvent> incoming_;
    bool busy_ = false; // the worker has events in hand or queued

    // Worker-only state.
    std::unique_ptr<Way> webhook_, mail_;
    std::vector<Held> held_;
    uint64_t droppedLogged_ = 0;

    std::thread worker_; // last: started when everything above exists
};

} // namespace mirel::rec
