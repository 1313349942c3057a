#include "settings/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace mirel {

namespace {
// Far below the manager's datagram limit; a status line is read by a person.
constexpr size_t StatusMax = 400;
} // namespace

ServiceNotify::ServiceNotify() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket && *socket;
    uint64_t usec = 0;
    // Positive only when WATCHDOG_USEC is set and WATCHDOG_PID (if set) is ours.
    if (active_ && sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

bool ServiceNotify::Send(const std::string& state) const {
    if (!active_) return false;
    return sd_notify(0, state.c_str()) > 0;
}

bool ServiceNotify::Ready() {
    return Send("READY=1");
}

bool ServiceNotify::Watchdog() {
    return Send("WATCHDOG=1");
}

bool ServiceNotify::Stopping() {
    return Send("STOPPING=1");
}

bool ServiceNotify::Status(std::string_view text) {
    return Send("STATUS=" + OneLine(text));
}

std::string ServiceNotify::OneLine(std::string_view text) {
    std::string line;
    line.reserve(std::min(text.size(), StatusMax));
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        line.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    if (line.size() > StatusMax) {
        size_t cut = StatusMax;
        // Back to the first byte of a UTF-8 sequence.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line.resize(cut);
    }
    return line;
}

} // namespace mirel
