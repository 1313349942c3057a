// Tells the service manager (systemd, through libsystemd's sd_notify) how a
// program stands: ready, still alive (the watchdog), stopping, and a one-line
// status that `systemctl status` shows. Outside a Type=notify service (no
// NOTIFY_SOCKET in the environment) every call does nothing and says nothing.
//
// Threads: any thread (each call sends one datagram of its own); the programs
// call it from their main thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace mirel {

class ServiceNotify {
public:
    // Reads NOTIFY_SOCKET and the watchdog's settings (WATCHDOG_USEC, and
    // WATCHDOG_PID when set) once; the environment is left as it is.
    ServiceNotify();

    // A service manager listens.
    bool Active() const { return active_; }
    // How often the manager expects Watchdog() at the latest; zero when no
    // watchdog is set for this process. Beat at half of it.
    std::chrono::microseconds WatchdogInterval() const { return watchdog_; }

    // Each returns false when nothing was sent (no manager, or the send failed).
    bool Ready();
    bool Watchdog();
    bool Stopping();
    // One line: control characters become spaces (a line feed would start
    // another assignment) and a long text is cut at a character's boundary.
    bool Status(std::string_view text);

    // The text Status() sends after "STATUS=".
    static std::string OneLine(std::string_view text);

private:
    bool Send(const std::string& state) const;

    bool active_ = false;
    std::chrono::microseconds watchdog_{0};
};

} // namespace mirel
