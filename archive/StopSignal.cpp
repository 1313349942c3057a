// The archiver's stop signals, taken synchronously.
#include "StopSignal.h"

#include <cerrno>
#include <ctime>

namespace mirel::archive {

StopSignal::StopSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr); // before any thread starts: they all inherit it
}

bool StopSignal::Stopped() {
    // A zero wait makes sigtimedwait only poll: a pending SIGTERM or SIGINT is taken and cleared,
    // otherwise it returns at once.
    return WaitFor(std::chrono::milliseconds(0));
}

bool StopSignal::WaitFor(std::chrono::milliseconds d) {
    if (stopped_) return true;
    // The deadline is fixed once, so a retry after EINTR waits only the time still left rather
    // than the whole of d again.
    const auto end = std::chrono::steady_clock::now() + d;
    for (;;) {
        auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(end - std::chrono::steady_clock::now());
        if (left.count() < 0) left = std::chrono::nanoseconds(0);
        timespec ts{static_cast<time_t>(left.count() / 1000000000),
                    static_cast<long>(left.count() % 1000000000)};
        const int s = sigtimedwait(&set_, nullptr, &ts);
        if (s == SIGTERM || s == SIGINT) {
            stopped_ = true;
            return true;
        }
        if (stopped_) return true; // another thread took it
        // An interruption by another signal retries while time remains; a timeout, or an
        // interruption with no time left, reports no stop.
        if (s < 0 && errno == EINTR && left.count() > 0) continue;
        return false;
    }
}

} // namespace mirel::archive
