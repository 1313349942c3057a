// The worker threads and their choice of station.
#include "Workers.h"

#include <algorithm>

namespace mirel::archive {

Workers::Workers(std::vector<std::unique_ptr<Station>>& stations, StopSignal& stop, int threads)
    : stop_(stop), threads_(std::max(1, threads)), daemons_(stop) {
    for (auto& s : stations) {
        s->UseDaemons(&daemons_);
        slots_.push_back(Slot{s.get()});
    }
}

void Workers::Start() {
    // No more workers than stations: one station is never held by two.
    const int n = static_cast<int>(
        std::min(static_cast<size_t>(std::max(threads_, 1)), std::max<size_t>(1, slots_.size())));
    for (int i = 0; i < n; ++i)
        workers_.emplace_back([this] { Work(); });
}

void Workers::Stop() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
    workers_.clear();
}

Workers::Slot* Workers::Take(Clock::time_point now, Clock::time_point* next) {
    Slot* best = nullptr;
    *next = now + std::chrono::seconds(1);
    for (Slot& s : slots_) {
        if (s.busy) continue;
        if (s.due > now) {
            *next = std::min(*next, s.due);
            continue;
        }
        if (!best || s.due < best->due) best = &s;
    }
    if (best) best->busy = true;
    return best;
}

void Workers::Work() {
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        if (quit_ || stop_.Stopped()) return;
        Clock::time_point next;
        Slot* slot = Take(Clock::now(), &next);
        if (!slot) {
            // Woken by a station given back, Stop, or the next due time; a
            // stop signal is seen within 200 ms.
            wake_.wait_until(lk, std::min(next, Clock::now() + std::chrono::milliseconds(200)));
            continue;
        }
        Station& st = *slot->station;
        const bool first = !slot->checked;
        lk.unlock();
        // One step at a time, then the station goes back in line behind
        // those due before it (one busy station does not hold a worker).
        bool worked = false;
        if (first) {
            st.CheckAtStart(checks_);
            worked = true;
        } else {
            worked = st.Step(Clock::now());
        }
        const Clock::time_point due = worked ? Clock::now() : st.NextDue();
        lk.lock();
        if (first) {
            slot->checked = true;
            ++checked_;
        }
        slot->due = due;
        slot->busy = false;
        wake_.notify_all();
    }
}

} // namespace mirel::archive
